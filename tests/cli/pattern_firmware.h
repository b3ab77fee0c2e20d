// Firmware for the command-line tests: bytes that are a function of their address, so
// that any file, dump or backup can be checked without keeping the data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/srecord_writer.h"

namespace clitest {

inline uint8_t Pattern(uint32_t address, uint32_t seed) {
    uint32_t x = address * 2654435761u + seed * 40503u;
    return static_cast<uint8_t>((x >> 13) ^ (x >> 24));
}

struct Piece {
    uint32_t address;
    uint32_t length;
};

// An S-record file whose records follow the pieces in the order given.
inline std::string Firmware(const std::vector<Piece>& pieces, uint32_t seed) {
    std::string text = testsupport::SRecordLine(0, 0, reinterpret_cast<const uint8_t*>("test"), 4);
    for (const auto& p : pieces) {
        for (uint32_t off = 0; off < p.length; off += 32) {
            uint8_t data[32];
            const uint32_t n = std::min<uint32_t>(32, p.length - off);
            for (uint32_t i = 0; i < n; ++i) data[i] = Pattern(p.address + off + i, seed);
            text += testsupport::SRecordLine(3, p.address + off, data, n);
        }
    }
    return text + testsupport::SRecordLine(7, 0, nullptr, 0);
}

}  // namespace clitest
