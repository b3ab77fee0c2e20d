/*
 * Builds test bytes from their positions, byte i being first plus i times step, wrapping at 256.
 */
#include "support/byte_pattern.h"

namespace testsupport {

std::vector<uint8_t> CountingBytes(std::size_t n, uint8_t first, uint8_t step) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i * step);
    return bytes;
}

}  // namespace testsupport
