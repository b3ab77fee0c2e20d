/*
 * Writes each device's current range from its buffer, in device order, into one file and commits
 * it. Devices without a range add no bytes. The named overload creates the file through
 * CreateKernelFile first, then delegates.
 */
#include "ops/region_file.h"

#include "ops/device_range.h"
#include "ops/kernel_file.h"
#include "state/kernel_state.h"

namespace borvane::ops {

int WriteRegionFile(ReplacingFile& file) {
    const KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < DevicesInUse(); ++di) {
        const FlashDevice& d = k.Device[di];
        Span range;
        if (!RangeOf(d, range)) continue;
        // RangeOf has already clipped the range to the buffer, so this offset stays inside it.
        if (!file.Write(d.ImageBuffer.get() + (range.start - d.PhyStartAddr), range.length)) {
            return ReportFileFailure(file, BORVANE_BACKUP_WRITE_FAILED);
        }
    }
    return file.Commit() ? 0 : ReportFileFailure(file, BORVANE_BACKUP_WRITE_FAILED);
}

int WriteRegionFile(const char* name) {
    const std::unique_ptr<ReplacingFile> file = CreateKernelFile(name);
    return file ? WriteRegionFile(*file) : BORVANE_BACKUP_OPEN_FAILED;
}

}  // namespace borvane::ops
