// The block walk and the block look-up of a flash device's map, shared by every walk of
// the kernel: skip regions, region forcing, programming, verification and read-back.
//
// A walk over [address, address + length) starts at the block that holds address and
// takes piece k as min(remaining, size of the k-th block from there). When the range
// starts inside a block, every piece therefore straddles two blocks; the callers that
// write or compare cut a piece further at the real block boundaries (marked_runs.h).
// The walk ends when the range is used up, at the end of the map, at a block of size 0,
// or at the top of the 32-bit address space.
#pragma once

#include <cstdint>

#include "state/kernel_state.h"

namespace borvane::image {

// Index of the first block of dev's map that holds address; 0 when none does. Tested in
// 64 bits, so a block that ends at the top of the address space holds its last byte.
inline uint32_t BlockIndexIn(const FlashDevice& dev, uint32_t address) {
    const uint32_t blocks = dev.BlockCount();
    for (uint32_t b = 0; b < blocks; ++b) {
        if (dev.BlockStart[b] <= address &&
            uint64_t{address} < uint64_t{dev.BlockStart[b]} + dev.BlockSize[b]) {
            return b;
        }
    }
    return 0;
}

// Size of block k of a device, 0 past the device's map (which ends every walk).
inline uint32_t BlockSizeAt(const FlashDevice& dev, uint32_t k) {
    if (k >= dev.BlockCount()) return 0;
    return dev.BlockSize[k];
}

// Walks [address, address + length) over dev's map as described above, calling
// visit(block, piece_start, piece_length) for each piece in order. visit returns false
// to stop the walk; WalkBlocks then returns false, else true.
template <typename Visit>
bool WalkBlocks(const FlashDevice& dev, uint32_t address, uint32_t length, Visit&& visit) {
    uint32_t block = BlockIndexIn(dev, address);
    uint32_t remaining = length;
    while (remaining != 0) {
        const uint32_t size = BlockSizeAt(dev, block);
        if (size == 0) break;
        const uint32_t piece = remaining < size ? remaining : size;
        if (!visit(block, address, piece)) return false;
        // Nothing lies beyond the top of the address space.
        if (uint64_t{address} + piece > kNoAddress) break;
        address += piece;
        remaining -= piece;
        ++block;
    }
    return true;
}

}  // namespace borvane::image
