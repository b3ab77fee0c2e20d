#include "image/skip_regions.h"

#include "image/block_plan.h"
#include "image/block_walk.h"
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
        const FlashDevice& dev = k.Device[PlanDevice(region.address)];
        WalkBlocks(dev, region.address, region.size, [](uint32_t, uint32_t at, uint32_t piece) {
            MarkBlocks(at, piece, MarkMode::Skip);
            return true;
        });
    }
}

void ReleaseLeadingSkipRun() {
    auto& marks = Kernel().Device[0].BlockMark;
    for (std::size_t i = 0; i < marks.size() && marks[i] == kMarkSkipped; ++i) {
        marks[i] = kMarkProgram;
    }
}

}  // namespace borvane::image
