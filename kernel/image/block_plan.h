// The block plan: device and block look-ups, marking, and the reset that prepares the
// devices for a new image. Used by conversion, skip regions, erasing, programming,
// read-back, backup and verification.
#pragma once

#include <cstdint>

namespace borvane::image {

// Whether a reset fills the image buffers with 0xFF itself, or leaves that to a
// conversion that fills each buffer as it goes, so that no byte is written twice (see
// ErasedFill in srecord_convert.cpp), and that fills what remains before it returns.
enum class BufferFill { Now, ByTheConversion };

// Prepares every device in use for a new image: all 1024 marks 0, the image buffer
// 0xFF, write cursor at the start, LowestAddr all ones, ImageLen 0.
void ResetImageBookkeeping(BufferFill fill = BufferFill::Now);

// The highest-numbered device that holds address; 0 when none does. Conversion places
// a record's bytes in this device.
uint32_t FindDevice(uint32_t address);

// The lowest-numbered device that holds address; 0 when none does. The block plan's
// marks for an address are set in this device.
uint32_t PlanDevice(uint32_t address);

enum class MarkMode : char { Program = 'U', Skip = 'S' };

// Finds the block that holds address (in PlanDevice(address); block 0 when no block
// holds it), marks it (and the one block after it when address + length runs past its
// end) by mode, and returns its index.
uint32_t MarkBlocks(uint32_t address, uint32_t length, MarkMode mode);

}  // namespace borvane::image
