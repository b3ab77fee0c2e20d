// The debug procedure: the converted image and the same ranges read from the handset,
// written side by side into two region files for a byte-for-byte comparison.
#include "borvane.h"
#include "ops/flash_readback.h"
#include "ops/link_start.h"
#include "link/port_name.h"
#include "ops/region_file.h"
#include "ops/teardown.h"

using namespace borvane;

namespace {

constexpr int kDebugBaud = 115200;

}  // namespace

extern "C" int Debug_MainProc(const char* path, const char* port) {
    const link::PortName local = link::CopyPortName(port);
    int rc = dl_Init();
    if (rc != 0) return ops::FailStep(rc, "dl_Init()");
    rc = dl_ConvertImg(path != nullptr ? path : "");
    if (rc != 0) return ops::FailStep(rc, "dl_ConvertImg()");
    ops::WriteRegionFile("MotImage.Bin");

    rc = dl_ConvertLd();
    if (rc != 0) return ops::FailStep(rc, "dl_ConvertLd()");
    rc = ops::OpenPortAndBootRs232(local.data(), kDebugBaud, 0);
    if (rc != 0) return rc;

    // A failed read leaves the file showing where the handset stopped answering; the
    // read command has already told the person.
    ops::ReadRangesFromHandset(ops::ReadbackProgress::Leave);
    ops::WriteRegionFile("TargetImage.Bin");
    return MultiFile_End();
}
