// Programming with checksummed data chunks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace borvane::link {

// Sum of j * word j over the 16-bit little-endian words of a chunk, modulo 2^32. For
// an odd length the high byte of the last word is `next` (the image byte after the
// chunk, or 0xFF at the very end of the buffer).
uint32_t ChunkChecksum(const uint8_t* data, std::size_t length, uint8_t next);

// Sends one block: header, then chunks of at most 8192 bytes, each acknowledged 'R'.
// buffer/buffer_len is the device's image buffer starting at device_start. 0,
// BORVANE_SMALL_BLOCK_TIMEOUT or BORVANE_SMALL_BLOCK_WRONG. The block's final 'T' is read by
// the caller.
int ProgramBlock(const uint8_t* buffer, uint32_t buffer_len, uint32_t device_start,
                 uint32_t address, uint32_t length, const char* flash_type, const char* program_op);

}  // namespace borvane::link
