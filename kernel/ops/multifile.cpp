// The multi-file sequence: one link set-up, then per file convert, erase, program and
// check, then reset and release.
#include "borvane.h"
#include "image/skip_regions.h"
#include "ops/checksum_list.h"
#include "ops/link_start.h"
#include "link/port_name.h"
#include "ops/region_force.h"
#include "ops/teardown.h"

using namespace borvane;

// The port name is copied first, and the copy is what the link set-up receives.
extern "C" int MultiFile_InitRs232(const char* port, int baud, int wakeup,
                                   int flash_device_index) {
    const link::PortName local = link::CopyPortName(port);
    return ops::InitAndStartLoader(local.data(), baud, wakeup, flash_device_index,
                                   ops::LoaderStart::Rs232);
}

extern "C" int MultiFile_InitJtag(const char* port, int baud, int wakeup,
                                  int flash_device_index) {
    const link::PortName local = link::CopyPortName(port);
    return ops::InitAndStartLoader(local.data(), baud, wakeup, flash_device_index,
                                   ops::LoaderStart::Jtag);
}

extern "C" int MultiFile_Convert(const char* path, int all_regions) {
    const int rc = dl_ConvertImg(path != nullptr ? path : "");
    if (rc != 0) return ops::FailStep(rc, "dl_ConvertImg()");
    // Skip regions are applied after each conversion; a nonzero all_regions then releases the
    // leading skip run.
    image::ApplySkipRegions();
    if (all_regions != 0) image::ReleaseLeadingSkipRun();
    // Built last, so the reference tails follow the final block marks: only blocks still marked
    // for programming get tails of their own.
    ops::BuildReferenceList();
    return 0;
}

extern "C" int MultiFile_Erase(unsigned int address, unsigned int length, int force) {
    // Marked before the erase so the erase and the later programming both cover the forced blocks;
    // a zero length or zero force leaves the plan as converted.
    if (force != 0 && length != 0) ops::ForceRegionIntoPlan(address, length);
    const int rc = dl_EraseFlash();
    if (rc != 0) return ops::FailStep(rc, "dl_EraseFlash()");
    return 0;
}

// The path is not used; the version stamp is checked before anything is programmed, and either
// failure releases the kernel.
extern "C" int MultiFile_Dl(const char* /*path*/) {
    int rc = dl_CheckTargetVerStamp();
    if (rc != 0) return ops::FailStep(rc, "dl_CheckTargetVerStamp()");
    rc = dl_ProgramFlash();
    if (rc != 0) return ops::FailStep(rc, "dl_ProgramFlash()");
    return 0;
}

// On success the kernel stays held for the following steps.
extern "C" int MultiFile_QueryFlash(void) {
    const int rc = dl_QueryFlashInfo();
    if (rc != 0) return ops::FailStep(rc, "dl_QueryFlashInfo()");
    return 0;
}

extern "C" int MultiFile_End(void) {
    // The handset may already be gone; the release happens whatever the reset gives.
    dl_ResetTarget();
    dl_CloseComPort();
    dl_Exit();
    return 0;
}
