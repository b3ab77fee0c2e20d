// A device's current range (LowestAddr, ImageLen) as the backup, verification and debug
// operations read it, and the block walk over it that the checksum lists share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/block_walk.h"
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

// Walks every device's range block by block (image::WalkBlocks), as the checksum lists
// do. visit(device, block, piece start, piece length) returns false to stop the whole
// walk; WalkRanges then returns false too.
template <typename Visit>
bool WalkRanges(Visit&& visit) {
    const KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < DevicesInUse(); ++di) {
        const FlashDevice& d = k.Device[di];
        Span range;
        if (!RangeOf(d, range)) continue;
        const bool went_on = image::WalkBlocks(d, range.start, range.length,
                                               [&](uint32_t block, uint32_t at, uint32_t piece) {
                                                   return visit(di, block, at, piece);
                                               });
        if (!went_on) return false;
    }
    return true;
}

}  // namespace borvane::ops
