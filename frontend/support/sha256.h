// SHA-256 (FIPS 180-2), for the integrity record written beside a backup file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace frontend::support {

class Sha256 {
public:
    Sha256();

    // Adds length bytes of data to the message; may be called any number of times.
    void Update(const void* data, std::size_t length);

    // The digest of everything added so far. The object is left finished: call Reset
    // before hashing another message.
    std::array<uint8_t, 32> Final();

    void Reset();

private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> state_{};
    std::array<uint8_t, 64> pending_{};
    std::size_t pending_length_ = 0;
    uint64_t total_length_ = 0;  // bytes
};

// Lower-case hexadecimal text of bytes ("00ff...").
std::string HexText(const uint8_t* bytes, std::size_t length);

// The SHA-256 digest of text as lower-case hexadecimal.
std::string Sha256Hex(const std::string& text);

}  // namespace frontend::support
