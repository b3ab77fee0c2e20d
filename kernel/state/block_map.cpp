#include "state/block_map.h"

#include <cstddef>

namespace borvane {

uint32_t DescribedBlockCount(const FlashDevice& device) {
    return device.BootDevice >= 1 ? uint32_t{device.NumOfMainBlk} + device.NumOfParaBlk
                                  : uint32_t{device.NumOfMainBlk};
}

void BuildBlockMap(FlashDevice& device) {
    struct Run {
        uint32_t count;
        uint32_t size;
    };
    const Run main{device.NumOfMainBlk, device.MainBlkSize};
    const Run para{device.NumOfParaBlk, device.ParaBlkSize};
    Run runs[2];
    std::size_t run_count = 0;
    switch (device.BootDevice) {
        case 0: runs[run_count++] = main; break;
        case 1:
            runs[run_count++] = para;
            runs[run_count++] = main;
            break;
        case 2:
            runs[run_count++] = main;
            runs[run_count++] = para;
            break;
        default: return;
    }

    // Addresses wrap in 32 bits like the handset's address space; the map is not checked
    // against PhyLen (the INI file must describe blocks that add up to the device).
    std::size_t k = 0;
    uint32_t start = device.PhyStartAddr;
    for (std::size_t r = 0; r < run_count; ++r) {
        for (uint32_t n = 0; n < runs[r].count && k < kMaxBlocks; ++n, ++k) {
            device.BlockStart[k] = start;
            device.BlockSize[k] = runs[r].size;
            start += runs[r].size;
        }
    }
}

}  // namespace borvane
