#include "ops/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ops/device_range.h"
#include "ops/kernel_file.h"
#include "ops/replacing_file.h"
#include "state/kernel_state.h"

namespace borvane::ops {
namespace {

constexpr int kBackupOpenFailed = -355;
constexpr int kBackupWriteFailed = -356;

// Reads up to length bytes, fewer at the end of the file: a short backup file fills
// what it holds and leaves the rest of the buffer as it was.
void ReadUpTo(int fd, uint8_t* destination, uint32_t length) {
    while (length > 0) {
        const ssize_t n = ::read(fd, destination, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        destination += n;
        length -= static_cast<uint32_t>(n);
    }
}

}  // namespace

int SaveBackupFile(const char* name) {
    char path[kPathSize];
    if (!ResolveKernelFile(name, path, sizeof path)) return kBackupOpenFailed;
    ReplacingFile file(path);
    if (!file.IsOpen()) return kBackupOpenFailed;
    const KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < k.DeviceCount && di < kMaxDevices; ++di) {
        const FlashDevice& d = k.Device[di];
        if (!file.Write(d.ImageBuffer.get(), DeviceExtent(d))) return kBackupWriteFailed;
    }
    return file.Commit() ? 0 : kBackupWriteFailed;
}

int LoadBackupFile(const char* name) {
    char path[kPathSize];
    if (!ResolveKernelFile(name, path, sizeof path)) return kBackupOpenFailed;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kBackupOpenFailed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kBackupOpenFailed;
    }
    KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < k.DeviceCount && di < kMaxDevices; ++di) {
        FlashDevice& d = k.Device[di];
        for (uint32_t b = 0; b < d.BlockCount(); ++b) d.BlockMark[b] = kMarkProgram;
        d.LowestAddr = d.PhyStartAddr;
        d.ImageLen = d.PhyLen;
        ReadUpTo(fd, d.ImageBuffer.get(), DeviceExtent(d));
    }
    ::close(fd);
    return 0;
}

}  // namespace borvane::ops
