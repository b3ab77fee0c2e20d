/*
 * Computes the program command's chunk checksum, and checks a received one even for an odd-length
 * chunk, whose last word borrows an image byte from outside the chunk.
 */
#include "chunk_checksum.h"

namespace handset_sim {

uint32_t ChunkChecksum(const uint8_t* data, std::size_t count, uint8_t next_byte) {
    uint32_t sum = 0;
    // Words round up: a count of 5 gives 3 words, and the third pairs data[4] with next_byte.
    const std::size_t words = (count + 1) / 2;
    for (std::size_t j = 0; j < words; ++j) {
        const uint32_t low = data[2 * j];
        const uint32_t high = 2 * j + 1 < count ? data[2 * j + 1] : next_byte;
        sum += static_cast<uint32_t>(j) * (low | (high << 8));
    }
    return sum;
}

bool ChunkChecksumMatches(const uint8_t* data, std::size_t count, uint32_t received) {
    const uint32_t base = ChunkChecksum(data, count, 0);
    if (count % 2 == 0) return received == base;
    const auto last_index = static_cast<uint32_t>((count - 1) / 2);
    // The base used 0 as the unknown high byte, so a correct checksum exceeds it by last_index *
    // (high << 8), modulo 2^32. All 256 values of high are tried; for a count of 3, last_index is
    // 1.
    const uint32_t difference = received - base;
    for (uint32_t high = 0; high <= 0xFF; ++high) {
        if (difference == last_index * (high << 8)) return true;
    }
    return false;
}

}  // namespace handset_sim
