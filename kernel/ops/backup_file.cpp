#include "ops/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "ops/device_range.h"
#include "ops/kernel_file.h"
#include "ops/replacing_file.h"
#include "state/kernel_state.h"

namespace borvane::ops {
namespace {

// Reads exactly length bytes; false when the file ends first or reading fails.
bool ReadExactly(int fd, uint8_t* destination, uint32_t length) {
    while (length > 0) {
        const ssize_t n = ::read(fd, destination, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        destination += n;
        length -= static_cast<uint32_t>(n);
    }
    return true;
}

// The length of a backup of this handset: every device's bytes, in device order.
uint64_t BackupLength() {
    const KernelConfig& k = Kernel();
    uint64_t total = 0;
    for (uint32_t di = 0; di < DevicesInUse(); ++di) {
        total += DeviceExtent(k.Device[di]);
    }
    return total;
}

int FailLoad(int fd, const char* name, const char* reason) {
    if (fd >= 0) ::close(fd);
    host::FailureLog("-- cannot load %s: %s\r\n", name, reason);
    return BORVANE_BACKUP_OPEN_FAILED;
}

}  // namespace

int SaveBackupFile(ReplacingFile& file) {
    const KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < DevicesInUse(); ++di) {
        const FlashDevice& d = k.Device[di];
        if (!file.Write(d.ImageBuffer.get(), DeviceExtent(d))) {
            return ReportFileFailure(file, BORVANE_BACKUP_WRITE_FAILED);
        }
    }
    return file.Commit() ? 0 : ReportFileFailure(file, BORVANE_BACKUP_WRITE_FAILED);
}

int LoadBackupFile(const char* name) {
    const char* shown = name != nullptr ? name : "";
    char path[kPathSize];
    if (!ResolveKernelFile(name, path, sizeof path)) {
        return FailLoad(-1, shown, shown[0] == '\0' ? "no file name given" : "path too long");
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FailLoad(-1, shown, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FailLoad(fd, shown, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return FailLoad(fd, shown, "not a regular file");
    // Only a whole backup of this handset may be written back: a short file would leave
    // parts of the flash, the boot core included, programmed with whatever the buffers
    // held, and a longer or other file is not a backup of this handset at all.
    const uint64_t expected = BackupLength();
    if (static_cast<uint64_t>(st.st_size) != expected || expected == 0) {
        ::close(fd);
        host::FailureLog("-- %s is %llu bytes, a backup of this handset is %llu bytes\r\n",
                         shown, static_cast<unsigned long long>(st.st_size),
                         static_cast<unsigned long long>(expected));
        return BORVANE_BACKUP_OPEN_FAILED;
    }
    KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < DevicesInUse(); ++di) {
        FlashDevice& d = k.Device[di];
        if (!ReadExactly(fd, d.ImageBuffer.get(), DeviceExtent(d))) {
            // The file shrank since its length was checked. The marks stay as they
            // were: the partly loaded buffers are not set up for programming.
            return FailLoad(fd, shown, "the file changed while it was read");
        }
    }
    ::close(fd);
    for (uint32_t di = 0; di < DevicesInUse(); ++di) {
        FlashDevice& d = k.Device[di];
        for (uint32_t b = 0; b < d.BlockCount(); ++b) d.BlockMark[b] = kMarkProgram;
        d.LowestAddr = d.PhyStartAddr;
        d.ImageLen = d.PhyLen;
    }
    return 0;
}

}  // namespace borvane::ops
