// Test support: data bytes derived from their position, so that a test can rebuild what
// it wrote without keeping it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// n bytes where byte i is first + i * step (mod 256).
std::vector<uint8_t> CountingBytes(std::size_t n, uint8_t first = 0, uint8_t step = 1);

}  // namespace testsupport
