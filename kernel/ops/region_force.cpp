#include "ops/region_force.h"

#include <algorithm>

#include "image/block_plan.h"
#include "ops/device_range.h"
#include "state/kernel_state.h"

namespace borvane::ops {

void ForceRegionIntoPlan(uint32_t address, uint32_t length) {
    const uint32_t device = std::min<uint32_t>(image::FindDevice(address), kMaxDevices - 1);
    const FlashDevice& d = Kernel().Device[device];
    uint32_t block = image::MarkBlocks(address, 0, image::MarkMode::Lookup);
    uint32_t remaining = length;
    while (remaining != 0) {
        const uint32_t size = BlockSizeAt(d, block);
        if (size == 0) break;
        const uint32_t piece = std::min(remaining, size);
        image::MarkBlocks(address, piece, image::MarkMode::Program);
        address += piece;
        remaining -= piece;
        ++block;
    }
}

}  // namespace borvane::ops
