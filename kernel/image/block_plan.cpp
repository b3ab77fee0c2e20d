/*
 * Keeps each device's block plan for an image: the reset clears marks, cursor and length before a
 * conversion, the two look-ups pick a device for an address, MarkBlocks records which blocks are
 * to be programmed or skipped, and the C exports sum what the conversion left. Both look-ups fall
 * back to device 0 when no device holds the address.
 */
#include "image/block_plan.h"

#include <algorithm>
#include <cstring>

#include "borvane.h"
#include "image/block_walk.h"
#include "state/kernel_state.h"

namespace borvane::image {
namespace {

// Range tests are done in 64 bits so that a device or block that ends exactly at the
// top of the 32-bit address space still holds its last bytes.
bool Holds(uint32_t start, uint32_t size, uint32_t address) {
    // With start 0xFFFF0000 and size 0x10000, start + size is 0x100000000, which would wrap to 0
    // in 32 bits and leave address 0xFFFFFFFF outside.
    return start <= address && uint64_t{address} < uint64_t{start} + size;
}

}  // namespace

void ResetImageBookkeeping(BufferFill fill) {
    KernelConfig& k = Kernel();
    for (uint32_t d = 0; d < DevicesInUse(); ++d) {
        FlashDevice& dev = k.Device[d];
        dev.BlockMark.fill(kMarkNone);
        if (dev.ImageBuffer && fill == BufferFill::Now) {
            // The fill covers the smaller of the physical length and the buffer, so it never runs
            // past either.
            const uint32_t length = std::min(dev.PhyLen, dev.BufferLen);
            std::memset(dev.ImageBuffer.get(), 0xFF, length);
        }
        dev.WriteCursor = 0;
        dev.LowestAddr = kNoAddress;
        dev.ImageLen = 0;
    }
}

uint32_t FindDevice(uint32_t address) {
    const KernelConfig& k = Kernel();
    // Counting down makes the highest-numbered device win where devices overlap; d-- > 0 stops
    // after d = 0 without an unsigned wrap.
    for (uint32_t d = DevicesInUse(); d-- > 0;) {
        if (Holds(k.Device[d].PhyStartAddr, k.Device[d].PhyLen, address)) return d;
    }
    return 0;
}

uint32_t PlanDevice(uint32_t address) {
    const KernelConfig& k = Kernel();
    for (uint32_t d = 0; d < DevicesInUse(); ++d) {
        if (Holds(k.Device[d].PhyStartAddr, k.Device[d].PhyLen, address)) return d;
    }
    return 0;
}

uint32_t MarkBlocks(uint32_t address, uint32_t length, MarkMode mode) {
    FlashDevice& dev = Kernel().Device[PlanDevice(address)];
    const uint32_t count = dev.BlockCount();
    const uint32_t block = BlockIndexIn(dev, address);
    // With a block at 0x1000 of size 0x1000, address 0x1F00 and length 0x200 end at 0x2100, past
    // 0x2000, so the next block is marked too.
    const bool runs_past =
        uint64_t{address} + length > uint64_t{dev.BlockStart[block]} + dev.BlockSize[block];
    // Only the one following block, and only when it is part of the device's map.
    const bool has_next = runs_past && block + 1 < count;
    switch (mode) {
        case MarkMode::Program:
            dev.BlockMark[block] = kMarkProgram;
            if (has_next) dev.BlockMark[block + 1] = kMarkProgram;
            break;
        case MarkMode::Skip:
            // Skip only turns Program marks into Skipped; a block with any other mark keeps it.
            if (dev.BlockMark[block] == kMarkProgram) dev.BlockMark[block] = kMarkSkipped;
            if (has_next && dev.BlockMark[block + 1] == kMarkProgram) {
                dev.BlockMark[block + 1] = kMarkSkipped;
            }
            break;
    }
    return block;
}

}  // namespace borvane::image

extern "C" BORVANE_API int dl_GetConvertImgLen(void) {
    const borvane::KernelConfig& k = borvane::Kernel();
    uint32_t total = 0;
    for (uint32_t d = 0; d < borvane::DevicesInUse(); ++d) total += k.Device[d].ImageLen;
    return static_cast<int>(total);
}

extern "C" BORVANE_API int dl_GetConvertImgBlock(void) {
    const borvane::KernelConfig& k = borvane::Kernel();
    int total = 0;
    for (uint32_t d = 0; d < borvane::DevicesInUse(); ++d) {
        const borvane::FlashDevice& dev = k.Device[d];
        // A device whose LowestAddr is still kNoAddress, as the reset leaves it, adds no blocks.
        if (dev.LowestAddr == borvane::kNoAddress) continue;
        const uint32_t count = dev.BlockCount();
        // Only the first BlockCount marks belong to the device's map, so the count stops there.
        total += static_cast<int>(std::count(dev.BlockMark.begin(), dev.BlockMark.begin() + count,
                                             borvane::kMarkProgram));
    }
    return total;
}
