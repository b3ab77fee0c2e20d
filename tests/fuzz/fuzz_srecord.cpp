// Fuzz target for the S-record conversion of a firmware image: any input, as a file,
// is converted into two small devices with skip regions, and the result must stay inside
// the data model whatever the input was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "borvane.h"
#include "fuzz_support.h"
#include "image/block_plan.h"
#include "image/skip_regions.h"
#include "state/block_map.h"
#include "state/kernel_state.h"

namespace {

using fuzzsupport::Require;

void Quiet(const char*, const char*, void*) {}
void QuietLog(const char*, void*) {}

void SetUpDevices() {
    using borvane::FlashDevice;
    borvane::ClearKernelConfig();
    auto& k = borvane::Kernel();
    k.DeviceCount = 2;
    // Device 0: four 256-byte parameter blocks, then three 1 KiB main blocks (4 KiB).
    // Device 1: two 2 KiB blocks at 0x10000.
    const struct {
        uint32_t start;
        uint16_t main;
        uint32_t main_size;
        uint16_t para;
        uint32_t para_size;
        int32_t boot;
    } specs[] = {{0x0, 3, 0x400, 4, 0x100, 1}, {0x10000, 2, 0x800, 0, 0, 0}};
    for (int i = 0; i < 2; ++i) {
        FlashDevice& d = k.Device[i];
        d.PhyStartAddr = specs[i].start;
        d.PhyLen = 0x1000;
        d.NumOfMainBlk = specs[i].main;
        d.MainBlkSize = specs[i].main_size;
        d.NumOfParaBlk = specs[i].para;
        d.ParaBlkSize = specs[i].para_size;
        d.BootDevice = specs[i].boot;
        borvane::BuildBlockMap(d);
        // Exactly PhyLen, not rounded up to large pages as the kernel's are: overruns show.
        d.ImageBuffer.reset(static_cast<uint8_t*>(std::malloc(d.PhyLen)));
        d.BufferLen = d.PhyLen;
    }
    k.Skip[0] = {0x0, 0x300};
    k.Skip[1] = {0x10400, 0x10};
}

void CheckImage(int status) {
    const auto& k = borvane::Kernel();
    Require(status == 0 || status == -318, "image status");
    Require(borvane::Progress() == (status == 0 ? -5 : -6), "progress");
    for (int i = 0; i < k.DeviceCount; ++i) {
        const borvane::FlashDevice& d = k.Device[i];
        const uint32_t count = d.BlockCount();
        for (uint32_t b = 0; b < borvane::kMaxBlocks; ++b) {
            const uint8_t m = d.BlockMark[b];
            Require(m == 0 || (b < count && (m == 'x' || m == 's')), "marks within the map");
            if (status != 0) Require(m == 0, "a rejected file leaves no marks");
        }
        if (d.LowestAddr == borvane::kNoAddress) {
            Require(d.ImageLen == 0, "an untouched device has no range");
            continue;
        }
        Require(status == 0, "a rejected file leaves no range");
        const uint64_t offset = uint64_t{d.LowestAddr} - d.PhyStartAddr;
        Require(d.LowestAddr >= d.PhyStartAddr && offset < d.PhyLen, "range starts in the device");
        Require(offset + d.ImageLen <= d.PhyLen, "range ends in the device");
        Require(d.WriteCursor <= d.PhyLen, "write cursor in the buffer");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (dl_SetHostHooks(Quiet, QuietLog, nullptr), true);
    (void)quiet;
    // dl_ConvertImg keeps the path until the next conversion: a static string outlives it.
    static std::string path;
    path = fuzzsupport::WriteScratch("image.mot", data, size);

    // Mutated records seldom keep a right checksum: most inputs are converted with wrong
    // checksums accepted, so that the placement behind the check is reached; the rest
    // go through the check, and whatever it says must leave the model intact.
    dl_SetAcceptBadChecksums(size % 4 != 0);
    SetUpDevices();
    const int status = dl_ConvertImg(path.c_str());
    CheckImage(status);
    if (status == 0) {
        borvane::image::ApplySkipRegions();
        borvane::image::ReleaseLeadingSkipRun();
        CheckImage(status);
    }
    borvane::ClearKernelConfig();
    return 0;
}
