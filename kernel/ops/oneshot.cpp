// The one-shot download pairs: flexDM then DownloadRS232 / DownloadJtag, and dl_flexDM
// then dl_DownloadRS232.
#include <unistd.h>

#include <array>
#include <cstring>

#include "borvane.h"
#include "host/host.h"
#include "image/skip_regions.h"
#include "ops/link_start.h"
#include "link/port_name.h"
#include "ops/teardown.h"
#include "state/kernel_state.h"

using namespace borvane;

namespace {

constexpr int kSelectPathA = 2;
constexpr int kSelectPathB = 3;

// The path flexDM converts. The conversion keeps a pointer to it as the image's source
// until the next conversion or release, so it must outlive the call.
std::array<char, kPathSize> g_flex_path{};

void CopyPathField(const char* field) {
    if (field == nullptr) return;
    std::memcpy(g_flex_path.data(), field, g_flex_path.size());
    g_flex_path.back() = '\0';
}

// Reset, close and release; the download already succeeded, so their results are moot.
void FinishDownload() {
    dl_ResetTarget();
    dl_CloseComPort();
    dl_Exit();
}

}  // namespace

extern "C" int flexDM(const char* path_a, int all_regions, const char* path_b, int /*unused*/,
                      int selector) {
    g_flex_path.fill('\0');
    switch (selector & 0xFF) {
        case kSelectPathA: CopyPathField(path_a); break;
        case kSelectPathB: CopyPathField(path_b); break;
        default: break;  // an empty path, which the conversion refuses
    }
    // The caller's file dialog may have moved the process's directory; a relative image
    // path is meant from the start directory. If it cannot be entered, such a path fails
    // to convert with its own code; the kernel's own files go by full path anyway.
    if (::chdir(Names().StartDirectory) != 0) {
    }
    int rc = dl_Init();
    if (rc != 0) return ops::FailStep(rc, "dl_Init()");
    rc = dl_ConvertLd();
    if (rc != 0) return ops::FailStep(rc, "dl_ConvertLd()");
    rc = dl_ConvertImg(g_flex_path.data());
    if (rc != 0) return ops::FailStep(rc, "dl_ConvertImg()");
    image::ApplySkipRegions();
    if (all_regions != 0) image::ReleaseLeadingSkipRun();
    return 0;
}

extern "C" int DownloadRS232(const char* port, int baud, int wakeup) {
    const link::PortName local = link::CopyPortName(port);
    int rc = ops::OpenPortAndBootRs232(local.data(), baud, wakeup);
    if (rc != 0) return rc;
    rc = dl_CheckTargetVerStamp();
    if (rc != 0) return ops::FailStep(rc, "dl_CheckTargetVerStamp()");
    rc = dl_ProgramFlash();
    if (rc != 0) return ops::FailStep(rc, "dl_ProgramFlash()");
    FinishDownload();
    return 0;
}

extern "C" int DownloadJtag(const char* port, int baud) {
    const link::PortName local = link::CopyPortName(port);
    int rc = dl_OpenComPort(local.data(), baud);
    if (rc != 0) return ops::FailStep(rc, "dl_OpenComPort()");
    rc = dl_JtagDlLd();
    if (rc != 0) {
        // The port and the converted image stay, so the caller can retry the JTAG start.
        host::FailureLog("-- error code in dl_JtagDlLd(): %d\r\n", rc);
        return rc;
    }
    host::SleepMs(ops::kJtagLoaderSettleMs);
    rc = dl_CheckTargetVerStamp();
    if (rc != 0) return ops::FailStep(rc, "dl_CheckTargetVerStamp()");
    rc = dl_ProgramFlash();
    if (rc != 0) return ops::FailStep(rc, "dl_ProgramFlash()");
    FinishDownload();
    return 0;
}

extern "C" int dl_flexDM(const char* port, int baud, int wakeup, int flash_device_index) {
    return ops::InitAndStartLoader(port, baud, wakeup, flash_device_index,
                                   ops::LoaderStart::Rs232);
}

extern "C" int dl_DownloadRS232(const char* path, int all_regions) {
    // Each step has released the kernel on its own failure already; releasing once more
    // is harmless and keeps this chain's promise whatever the steps do.
    int rc = MultiFile_Convert(path, all_regions);
    if (rc == 0) rc = MultiFile_Dl(path);
    if (rc == 0) rc = MultiFile_FactoryCheck();
    if (rc != 0) {
        dl_Exit();
        return rc;
    }
    return MultiFile_End();
}
