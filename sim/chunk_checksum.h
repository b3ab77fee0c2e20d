// The checksum of a data chunk of the program command: the chunk read as 16-bit words,
// low byte first, each multiplied by its index within the chunk, summed modulo 2^32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace handset_sim {

// For an odd count the high byte of the last word is the image byte that follows the
// chunk; the caller gives it as next_byte.
uint32_t ChunkChecksum(const uint8_t* data, std::size_t count, uint8_t next_byte = 0);

// Whether received is the checksum of the chunk. For an odd count the byte after the
// chunk is unknown to the handset, so any value of it is accepted.
bool ChunkChecksumMatches(const uint8_t* data, std::size_t count, uint32_t received);

}  // namespace handset_sim
