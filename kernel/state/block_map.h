// The block map of a flash device: where each erase block starts and how large it is,
// derived from the device's INI description.
#pragma once

#include <cstdint>

#include "state/kernel_state.h"

namespace borvane {

// Fills BlockStart and BlockSize from the device's block counts, sizes and BootDevice
// (0: main blocks only; 1: parameter blocks first; 2: main blocks first). Any other
// BootDevice builds no map and leaves both tables as they are. At most kMaxBlocks
// entries are written, whatever the counts say.
void BuildBlockMap(FlashDevice& device);

// The block count the INI description asks for, before the cap at kMaxBlocks.
uint32_t DescribedBlockCount(const FlashDevice& device);

}  // namespace borvane
