// The exported chains: the release, the loader start, the multi-file sequence, the
// one-shot pairs and the progress queries.
#include "ops/chains.h"

#include <array>
#include <cstring>

#include "borvane.h"
#include "host/host.h"
#include "image/block_plan.h"
#include "image/block_walk.h"
#include "image/skip_regions.h"
#include "jtag/emulator.h"
#include "link/loader_session.h"
#include "link/port_name.h"
#include "link/serial_port.h"
#include "ops/verify.h"
#include "start_directory.h"
#include "state/kernel_state.h"

// dl_Exit: the release that every failing chain and every front end's stop runs.
extern "C" int dl_Exit(void) {
    // Buffers first, then the port and the emulator library, then the record itself.
    borvane::link::CloseComPort();
    borvane::jtag::ReleaseEmulatorLibrary();
    borvane::ClearKernelConfig();
    borvane::link::ForgetStampRecords();
    return 0;
}

namespace borvane::ops {

int FailStep(int code, const char* step) {
    // Release first: a caller that reads the log line may already start a new run.
    dl_Exit();
    host::StepFailed("-- error code in %s: %d\r\n", step, code);
    return code;
}

namespace {

int OpenPort(const char* port, int baud, int wakeup) {
    Kernel().WakeUp = wakeup;
    const int rc = dl_OpenComPort(port != nullptr ? port : "", baud);
    return rc != 0 ? FailStep(rc, "dl_OpenComPort()") : 0;
}

}  // namespace

int OpenPortAndBootRs232(const char* port, int baud, int wakeup) {
    int rc = OpenPort(port, baud, wakeup);
    if (rc != 0) return rc;
    rc = dl_Rs232DlLd();
    if (rc != 0) return FailStep(rc, "dl_Rs232DlLd()");
    return 0;
}

int InitAndStartLoader(const char* port, int baud, int wakeup, int flash_device_index,
                       LoaderStart how) {
    int rc = dl_InitExtended(flash_device_index);
    if (rc != 0) return FailStep(rc, "dl_Init()");
    rc = dl_ConvertLd();
    if (rc != 0) return FailStep(rc, "dl_ConvertLd()");
    if (how == LoaderStart::Rs232) return OpenPortAndBootRs232(port, baud, wakeup);

    rc = OpenPort(port, baud, wakeup);
    if (rc != 0) return rc;
    rc = dl_JtagDlLd();
    if (rc != 0) return FailStep(rc, "dl_JtagDlLd()");
    // A stop request ends the wait early; the next loader command then fails promptly.
    host::SleepMs(kJtagLoaderSettleMs);
    return 0;
}

void ForceRegionIntoPlan(uint32_t address, uint32_t length) {
    const FlashDevice& d = Kernel().Device[image::PlanDevice(address)];
    image::WalkBlocks(d, address, length, [](uint32_t, uint32_t at, uint32_t piece) {
        image::MarkBlocks(at, piece, image::MarkMode::Program);
        return true;
    });
}

}  // namespace borvane::ops

// The two queries a front end polls while a download runs.
extern "C" int ReportProgress(void) {
    return borvane::Progress();
}

extern "C" int ReportNumOfMotBlock(void) {
    return dl_GetConvertImgBlock();
}

// The multi-file sequence: one link set-up, then per file convert, erase, program and
// check, then reset and release.
using namespace borvane;

extern "C" int MultiFile_InitRs232(const char* port, int baud, int wakeup, int flash_device_index) {
    const link::PortName local = link::CopyPortName(port);
    return ops::InitAndStartLoader(local.data(), baud, wakeup, flash_device_index,
                                   ops::LoaderStart::Rs232);
}

extern "C" int MultiFile_InitJtag(const char* port, int baud, int wakeup, int flash_device_index) {
    const link::PortName local = link::CopyPortName(port);
    return ops::InitAndStartLoader(local.data(), baud, wakeup, flash_device_index,
                                   ops::LoaderStart::Jtag);
}

extern "C" int MultiFile_Convert(const char* path, int all_regions) {
    const int rc = dl_ConvertImg(path != nullptr ? path : "");
    if (rc != 0) return ops::FailStep(rc, "dl_ConvertImg()");
    image::ApplySkipRegions();
    if (all_regions != 0) image::ReleaseLeadingSkipRun();
    ops::BuildReferenceList();
    return 0;
}

extern "C" int MultiFile_Erase(unsigned int address, unsigned int length, int force) {
    if (force != 0 && length != 0) ops::ForceRegionIntoPlan(address, length);
    const int rc = dl_EraseFlash();
    if (rc != 0) return ops::FailStep(rc, "dl_EraseFlash()");
    return 0;
}

extern "C" int MultiFile_Dl(const char* /*path*/) {
    int rc = dl_CheckTargetVerStamp();
    if (rc != 0) return ops::FailStep(rc, "dl_CheckTargetVerStamp()");
    rc = dl_ProgramFlash();
    if (rc != 0) return ops::FailStep(rc, "dl_ProgramFlash()");
    return 0;
}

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

// The one-shot download pairs: flexDM then DownloadRS232 / DownloadJtag, and dl_flexDM
// then dl_DownloadRS232.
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
    platform::EnterDirectory(Names().StartDirectory);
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

namespace {

// The end both one-shot downloads share once the loader runs: stamp records, programming,
// then reset, close and release.
int StampProgramAndFinish() {
    int rc = dl_CheckTargetVerStamp();
    if (rc != 0) return ops::FailStep(rc, "dl_CheckTargetVerStamp()");
    rc = dl_ProgramFlash();
    if (rc != 0) return ops::FailStep(rc, "dl_ProgramFlash()");
    FinishDownload();
    return 0;
}

}  // namespace

extern "C" int DownloadRS232(const char* port, int baud, int wakeup) {
    const link::PortName local = link::CopyPortName(port);
    int rc = ops::OpenPortAndBootRs232(local.data(), baud, wakeup);
    if (rc != 0) return rc;
    return StampProgramAndFinish();
}

extern "C" int DownloadJtag(const char* port, int baud) {
    const link::PortName local = link::CopyPortName(port);
    int rc = dl_OpenComPort(local.data(), baud);
    if (rc != 0) return ops::FailStep(rc, "dl_OpenComPort()");
    rc = dl_JtagDlLd();
    if (rc != 0) {
        // The port and the converted image stay, so the caller can retry the JTAG start.
        host::StepFailed("-- error code in dl_JtagDlLd(): %d\r\n", rc);
        return rc;
    }
    host::SleepMs(ops::kJtagLoaderSettleMs);
    return StampProgramAndFinish();
}

extern "C" int dl_flexDM(const char* port, int baud, int wakeup, int flash_device_index) {
    return ops::InitAndStartLoader(port, baud, wakeup, flash_device_index, ops::LoaderStart::Rs232);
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
