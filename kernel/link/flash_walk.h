// Block look-up within one flash device, for the walks of erasing, programming and
// read-back.
#pragma once

#include <cstdint>

#include "state/kernel_state.h"

namespace borvane::link {

// Index of the first block of dev's map that holds address; 0 when none does.
inline uint32_t BlockIndexIn(const FlashDevice& dev, uint32_t address) {
    const uint32_t blocks = dev.BlockCount();
    for (uint32_t b = 0; b < blocks; ++b) {
        if (dev.BlockStart[b] <= address && address - dev.BlockStart[b] < dev.BlockSize[b]) {
            return b;
        }
    }
    return 0;
}

}  // namespace borvane::link
