/*
 * Holds the kernel's single configuration record and its name texts as file-scope statics, reached
 * only through Kernel() and Names(). The start directory is captured once at library load. Image
 * buffers are allocated in whole 2 MiB pages with large-page advice. ClearKernelConfig resets the
 * record between sessions, and a tick pair times operations.
 */
#include "state/kernel_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "memory_advice.h"
#include "start_directory.h"

namespace borvane {
namespace {

KernelConfig g_kernel;
KernelNames g_names;

// The kernel's files are found in the directory that was current when the library was
// loaded; later changes of the process's directory (a file dialog, say) do not move them.
__attribute__((constructor)) void CaptureStartDirectory() {
    // Filled only while still empty, so the directory is recorded once.
    if (g_names.StartDirectory[0] == '\0') {
        platform::CurrentDirectory(g_names.StartDirectory, sizeof g_names.StartDirectory);
    }
}

}  // namespace

void ImageBufferRelease::operator()(uint8_t* buffer) const noexcept {
    platform::FreeAligned(buffer);
}

uint8_t* AllocateImageBuffer(uint32_t length) {
    constexpr std::size_t kLargePage = std::size_t{2} << 20;
    // Whole large pages, so that the advice covers the last bytes too.
    const std::size_t rounded = (std::size_t{length} + kLargePage - 1) & ~(kLargePage - 1);
    // A zero length returns null, the same result as an allocation failure.
    if (rounded == 0) return nullptr;
    void* buffer = platform::AllocateAligned(kLargePage, rounded);
    if (buffer != nullptr) platform::AdviseHugePages(buffer, rounded);
    return static_cast<uint8_t*>(buffer);
}

uint32_t FlashDevice::BlockCount() const {
    const uint32_t count =
        BootDevice >= 1 ? uint32_t{NumOfMainBlk} + NumOfParaBlk : uint32_t{NumOfMainBlk};
    return std::min<uint32_t>(count, kMaxBlocks);
}

KernelConfig& Kernel() {
    return g_kernel;
}
KernelNames& Names() {
    return g_names;
}

void ClearKernelConfig() {
    KernelConfig& k = g_kernel;
    k.DeviceCount = 0;
    for (FlashDevice& d : k.Device) {
        d.ImageBuffer.reset();
        d = FlashDevice{};
    }
    k.Loader.Data.reset();
    k.Loader = LoaderImage{};
    k.ImageSourcePath = nullptr;
    k.StartTick = 0;
    k.EndTick = 0;
    k.Skip = {};
    k.VerHwIdAddr = k.VerSwIdAddr = k.TimeStampIdAddr = k.SeedIdAddr = 0;
    k.TargetStamp = {};
    k.WakeUp = 0;
    k.DownloadProgress.store(BORVANE_PROGRESS_IDLE);
}

bool StartPath(const char* name, char* out, std::size_t out_size) {
    const int n = std::snprintf(out, out_size, "%s/%s", g_names.StartDirectory, name);
    // snprintf returns the full length it wanted; n >= out_size means the path was cut.
    if (n < 0 || static_cast<std::size_t>(n) >= out_size) {
        if (out_size > 0) out[0] = '\0';
        return false;
    }
    return true;
}

void StartTimer() {
    g_kernel.StartTick = host::TickCount();
}

double ElapsedSeconds() {
    g_kernel.EndTick = host::TickCount();
    // The unsigned difference wraps modulo 2^32, so a tick wrap still works: start 0xFFFFFF00 and
    // end 0x100 give 512 ms, or 0.512 s.
    return static_cast<uint32_t>(g_kernel.EndTick - g_kernel.StartTick) * 0.001;
}

}  // namespace borvane
