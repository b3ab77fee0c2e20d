/*
 * Rebuilds the loader image from an S-record file. All lines are read first, and the base address
 * comes from the second line. Each S3 record's data goes into a zero-filled 8192-byte buffer at
 * its address minus that base. An S7 record sets the length to the end of the last S3 record
 * before it. ExpectedLoaderInRam then reverses the bytes of each 32-bit word.
 */
#include "loader_file.h"

#include <algorithm>
#include <fstream>

namespace emulator_sim {
namespace {

constexpr std::size_t kLoaderCapacity = 8192;

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads a fixed-width hex field and fails on a short line or any non-hex digit.
std::optional<uint32_t> Hex(const std::string& line, std::size_t pos, std::size_t digits) {
    if (pos + digits > line.size()) return std::nullopt;
    uint32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int d = Digit(line[pos + i]);
        if (d < 0) return std::nullopt;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return value;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadLoaderFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (lines.size() < 2) return std::nullopt;
    // The base is read at the S3 address position of the second line, whatever that line's record
    // type.
    const auto base = Hex(lines[1], 4, 8);
    if (!base) return std::nullopt;

    std::vector<uint8_t> data(kLoaderCapacity, 0);
    uint32_t length = 0;
    uint32_t last_end = 0;
    for (const std::string& line : lines) {
        if (line.rfind("S7", 0) == 0) {
            // Without an S7 record the length stays 0 and the image is empty, which Target::Run
            // treats as a mismatch.
            length = last_end;
            continue;
        }
        if (line.rfind("S3", 0) != 0) continue;
        const auto count = Hex(line, 2, 2);
        const auto address = Hex(line, 4, 8);
        if (!count || !address || *count < 5) return std::nullopt;
        // The count covers 4 address bytes and 1 checksum byte, so 0x15 (21) leaves 16 data bytes.
        const uint32_t n = *count - 5;
        const uint64_t offset = static_cast<uint64_t>(*address) - *base;
        if (*address < *base || offset + n > kLoaderCapacity) return std::nullopt;
        for (uint32_t i = 0; i < n; ++i) {
            const auto byte = Hex(line, 12 + 2 * i, 2);
            if (!byte) return std::nullopt;
            data[offset + i] = static_cast<uint8_t>(*byte);
        }
        last_end = static_cast<uint32_t>(offset + n);
    }
    data.resize(length);
    return data;
}

std::vector<uint8_t> ExpectedLoaderInRam(std::vector<uint8_t> loader) {
    // A 6-byte loader is returned as it is. An 8-byte loader 01..08 becomes 04 03 02 01 08 07 06
    // 05.
    if (loader.size() % 4 != 0) return loader;
    for (std::size_t i = 0; i < loader.size(); i += 4) {
        std::reverse(loader.begin() + static_cast<std::ptrdiff_t>(i),
                     loader.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
    return loader;
}

}  // namespace emulator_sim
