/*
 * Marks every piece of the range for programming, on the device the plan assigns to address; each
 * visit returns true, so the walk runs to the range's end.
 */
#include "ops/region_force.h"

#include "image/block_plan.h"
#include "image/block_walk.h"
#include "state/kernel_state.h"

namespace borvane::ops {

void ForceRegionIntoPlan(uint32_t address, uint32_t length) {
    const FlashDevice& d = Kernel().Device[image::PlanDevice(address)];
    image::WalkBlocks(d, address, length, [](uint32_t, uint32_t at, uint32_t piece) {
        image::MarkBlocks(at, piece, image::MarkMode::Program);
        return true;
    });
}

}  // namespace borvane::ops
