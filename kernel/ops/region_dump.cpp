// Reading a chosen address range of the handset into "TargetRegionImg.bin" or the
// caller's file.
#include <algorithm>
#include <memory>

#include "borvane.h"
#include "image/block_plan.h"
#include "ops/device_range.h"
#include "ops/flash_readback.h"
#include "ops/kernel_file.h"
#include "ops/region_file.h"
#include "state/kernel_state.h"

using namespace borvane;

namespace {

constexpr const char* kRegionFileName = "TargetRegionImg.bin";

// The requested region is cut to the device that holds its address: a region running
// past the device's end stops there, and one outside every device reads nothing, so no
// read ever lands outside a buffer.
void SetRequestedRange(uint32_t address, uint32_t length) {
    const uint32_t di = std::min<uint32_t>(image::FindDevice(address), kMaxDevices - 1);
    FlashDevice& d = Kernel().Device[di];
    const uint64_t device_end = uint64_t{d.PhyStartAddr} + ops::DeviceExtent(d);
    if (address < d.PhyStartAddr || address >= device_end) {
        d.LowestAddr = kNoAddress;
        d.ImageLen = 0;
        return;
    }
    d.LowestAddr = address;
    d.ImageLen = static_cast<uint32_t>(std::min<uint64_t>(length, device_end - address));
}

// Reads the region, and the other devices' current ranges, from the handset into the
// buffers. 0 or BORVANE_READ_FAILED.
int ReadRegion(uint32_t address, uint32_t length) {
    SetProgress(BORVANE_PROGRESS_READING_BACK);
    SetRequestedRange(address, length);
    return ops::ReadRangesFromHandset(ops::ReadbackProgress::Count);
}

}  // namespace

extern "C" int MultiFile_FlashGhost_Dump(unsigned int address, unsigned int length) {
    const int rc = ReadRegion(address, length);
    if (rc != 0) return rc;
    // The file's failure is logged, not returned: this operation's callers take 0 as
    // "read", whatever became of the file.
    ops::WriteRegionFile(kRegionFileName);
    return 0;
}

extern "C" int MultiFile_FlashGhost_DumpExtended(unsigned int address, unsigned int length,
                                                 const char* path) {
    // Created first, so a path that cannot take the file is known before the reading.
    const std::unique_ptr<ops::ReplacingFile> file = ops::CreateKernelFile(path);
    if (!file) return BORVANE_BACKUP_OPEN_FAILED;
    const int rc = ReadRegion(address, length);
    if (rc != 0) return rc;
    return ops::WriteRegionFile(*file);
}
