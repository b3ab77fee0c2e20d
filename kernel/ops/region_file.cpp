#include "ops/region_file.h"

#include "ops/device_range.h"
#include "ops/kernel_file.h"
#include "ops/replacing_file.h"
#include "state/kernel_state.h"

namespace borvane::ops {

bool WriteRegionFile(const char* name) {
    char path[kPathSize];
    if (!ResolveKernelFile(name, path, sizeof path)) return false;
    ReplacingFile file(path);
    if (!file.IsOpen()) return false;
    const KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < k.DeviceCount && di < kMaxDevices; ++di) {
        const FlashDevice& d = k.Device[di];
        Span range;
        if (!RangeOf(d, range)) continue;
        if (!file.Write(d.ImageBuffer.get() + (range.start - d.PhyStartAddr), range.length)) {
            return false;
        }
    }
    return file.Commit();
}

}  // namespace borvane::ops
