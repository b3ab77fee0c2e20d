#include "image/skip_regions.h"

#include <algorithm>

#include "image/block_plan.h"
#include "state/kernel_state.h"

namespace borvane::image {

// Each region is walked from the block that holds its address, one piece per block, the
// piece being as long as that block (not the rest of the block the address falls in).
// A region that begins inside a block therefore takes out the block after each piece
// too; a region on block boundaries takes out exactly the blocks it overlaps. A region
// outside every device falls back to device 0 and its block 0, as the look-ups do.
void ApplySkipRegions() {
    KernelConfig& k = Kernel();
    for (const SkipRegion& region : k.Skip) {
        if (region.size == 0) continue;
        uint32_t address = region.address;
        uint32_t remaining = region.size;
        const FlashDevice& dev = k.Device[FindDevice(address)];
        const uint32_t count = dev.BlockCount();
        uint32_t block = MarkBlocks(address, 0, MarkMode::Lookup);
        while (remaining != 0 && block < count) {
            const uint32_t size = dev.BlockSize[block];
            if (size == 0) break;
            const uint32_t piece = std::min(remaining, size);
            MarkBlocks(address, piece, MarkMode::Skip);
            // Nothing lies beyond the top of the address space.
            if (uint64_t{address} + piece > kNoAddress) break;
            address += piece;
            remaining -= piece;
            ++block;
        }
    }
}

void ReleaseLeadingSkipRun() {
    auto& marks = Kernel().Device[0].BlockMark;
    for (std::size_t i = 0; i < marks.size() && marks[i] == kMarkSkipped; ++i) {
        marks[i] = kMarkProgram;
    }
}

}  // namespace borvane::image
