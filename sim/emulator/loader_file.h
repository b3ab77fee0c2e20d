// The loader image as the target should hold it, read from the loader S-record file the
// same way the kernel reads it: S3 records placed relative to the address on the file's
// second line, the length set by the S7 record from the last S3 record before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emulator_sim {

// The loader's bytes (Length of them), or nothing when the file cannot be read or a
// record lies outside the loader's 8192 bytes.
std::optional<std::vector<uint8_t>> ReadLoaderFile(const std::string& path);

// What the target's RAM must hold after a JTAG start: whole 32-bit words arrive with
// their bytes reversed, a loader with a partial last word arrives as it is.
std::vector<uint8_t> ExpectedLoaderInRam(std::vector<uint8_t> loader);

}  // namespace emulator_sim
