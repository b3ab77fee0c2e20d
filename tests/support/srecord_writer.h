// Test support: Motorola S-record text for test images, written one way for every test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// How the record lines are spelled.
struct SRecordStyle {
    const char* line_end = "\n";
    bool lower_hex = false;  // every hex digit after "S<type>" in lower case
};

// One record line of `type` (0..9): "S<type>", the count, the address (2 bytes for
// S0/S1/S5/S9, 3 for S2/S8, 4 for S3/S7), the data and the one's-complement checksum.
std::string SRecordLine(int type, uint32_t address, const uint8_t* data, std::size_t n,
                        const SRecordStyle& style = {});
std::string SRecordLine(int type, uint32_t address, const std::vector<uint8_t>& data,
                        const SRecordStyle& style = {});

// S3 records of at most `per_line` data bytes each for `data` placed at `address`.
std::string S3Records(uint32_t address, const uint8_t* data, std::size_t n, std::size_t per_line,
                      const SRecordStyle& style = {});
std::string S3Records(uint32_t address, const std::vector<uint8_t>& data, std::size_t per_line,
                      const SRecordStyle& style = {});

}  // namespace testsupport
