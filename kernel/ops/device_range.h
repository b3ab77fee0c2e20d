// A device's current range (LowestAddr, ImageLen) as the backup, verification and debug
// operations read it, and the block walk over it that the checksum lists share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/block_plan.h"
#include "state/kernel_state.h"

namespace borvane::ops {

struct Span {
    uint32_t start = 0;   // handset address
    uint32_t length = 0;  // bytes
};

// Bytes of the device the kernel can touch: its size, but never more than its buffer.
inline uint32_t DeviceExtent(const FlashDevice& d) {
    if (!d.ImageBuffer) return 0;
    return std::min(d.PhyLen, d.BufferLen);
}

// The device's range clipped to its buffer. False when the range is empty, marked
// absent (start all ones), or lies outside the device: such a device contributes
// nothing to a file, a walk or a read-back, and no byte outside its buffer is touched.
inline bool RangeOf(const FlashDevice& d, Span& out) {
    if (d.LowestAddr == kNoAddress || d.ImageLen == 0) return false;
    if (d.LowestAddr < d.PhyStartAddr) return false;
    const uint32_t extent = DeviceExtent(d);
    const uint32_t offset = d.LowestAddr - d.PhyStartAddr;
    if (offset >= extent) return false;
    out.start = d.LowestAddr;
    out.length = std::min(d.ImageLen, extent - offset);
    return true;
}

// Size of block k of a device, 0 past the device's map (which ends every walk).
inline uint32_t BlockSizeAt(const FlashDevice& d, uint32_t k) {
    if (k >= d.BlockCount() || k >= kMaxBlocks) return 0;
    return d.BlockSize[k];
}

// The loader's read limit: ranges are read back in pieces of at most this many bytes.
inline constexpr uint32_t kReadPiece = 1024;

// Visits one device's range in pieces of at most kReadPiece bytes, in address order.
// read(address, length) returns 0 to go on, or a value that ends the walk and is
// returned; 0 when every piece was visited (or the device has no range).
template <typename Read>
int ForEachReadPiece(const FlashDevice& d, Read&& read) {
    Span range;
    if (!RangeOf(d, range)) return 0;
    uint32_t address = range.start;
    uint32_t remaining = range.length;
    while (remaining != 0) {
        const uint32_t piece = std::min(remaining, kReadPiece);
        if (const int rc = read(address, piece); rc != 0) return rc;
        address += piece;
        remaining -= piece;
    }
    return 0;
}

// Walks every device's range block by block, as the checksum lists do: the first piece
// starts at the range start in the block that holds it, piece k is min(remaining,
// size of the k-th block from there), and a block of size 0 ends the device's walk.
// visit(device, block, piece start, piece length) returns false to stop the whole walk;
// WalkRanges then returns false too.
template <typename Visit>
bool WalkRanges(Visit&& visit) {
    KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < k.DeviceCount && di < kMaxDevices; ++di) {
        const FlashDevice& d = k.Device[di];
        Span range;
        if (!RangeOf(d, range)) continue;
        uint32_t address = range.start;
        uint32_t remaining = range.length;
        uint32_t block = image::MarkBlocks(address, 0, image::MarkMode::Lookup);
        while (remaining != 0) {
            const uint32_t size = BlockSizeAt(d, block);
            if (size == 0) break;
            const uint32_t piece = std::min(remaining, size);
            if (!visit(di, block, address, piece)) return false;
            address += piece;
            remaining -= piece;
            ++block;
        }
    }
    return true;
}

}  // namespace borvane::ops
