// The bytes of a block walk's piece that may be written.
//
// The walks over a range take piece k as min(remaining, size of the k-th block from the
// block that holds the range start). When the range starts inside a block, every piece
// straddles two blocks, and the two can carry different marks: the piece of an unmarked
// block can end in the first bytes of a marked one, and the piece of a marked block can
// run into a skipped or unmarked one. Programming the piece by its own block's mark
// alone would leave those first bytes of the marked block unwritten, and would write
// (and on a loader that erases before it writes, erase) blocks the plan keeps. So
// programming sends, and verification samples, only the runs of a piece that lie in
// blocks marked for programming; contiguous marked blocks stay one run, so a range that
// starts on a block boundary, or data that runs on through marked blocks, is sent
// exactly as the walk cuts it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "state/kernel_state.h"

namespace borvane::image {

// Calls visit(run_start, run_length, holds_own_block) for each maximal run of the piece
// [address, address + length) that lies in blocks marked 'x', cutting the piece at the
// real block boundaries from block k (the block the walk is at) on. holds_own_block is
// true for the run that contains the part of the piece inside block k. Bytes beyond the
// device's map belong to no block and are never in a run.
template <typename Visit>
void ForEachMarkedRun(const FlashDevice& dev, uint32_t block, uint32_t address, uint32_t length,
                      Visit&& visit) {
    const uint64_t end = uint64_t{address} + length;
    const uint32_t blocks = dev.BlockCount();
    uint64_t at = address;
    uint64_t run_start = 0;
    bool in_run = false;
    bool run_has_own = false;
    for (uint32_t j = block; at < end && j < blocks && dev.BlockSize[j] != 0; ++j) {
        const uint64_t block_end = uint64_t{dev.BlockStart[j]} + dev.BlockSize[j];
        if (block_end <= at) break;  // the piece does not lie in the map here
        if (dev.BlockMark[j] == kMarkProgram) {
            if (!in_run) {
                in_run = true;
                run_start = at;
                run_has_own = false;
            }
            if (j == block) run_has_own = true;
        } else if (in_run) {
            visit(static_cast<uint32_t>(run_start), static_cast<uint32_t>(at - run_start),
                  run_has_own);
            in_run = false;
        }
        at = std::min(end, block_end);
    }
    if (in_run) {
        visit(static_cast<uint32_t>(run_start), static_cast<uint32_t>(at - run_start), run_has_own);
    }
}

}  // namespace borvane::image
