// Backup and restore: the backup and region files and the exported chains that read
// the flash into them or program a backup back.
#include "ops/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "binary_file.h"
#include "borvane.h"
#include "host/host.h"
#include "image/block_plan.h"
#include "link/loader_commands.h"
#include "link/port_name.h"
#include "ops/chains.h"
#include "ops/device_range.h"
#include "ops/kernel_file.h"
#include "ops/replacing_file.h"
#include "ops/verify.h"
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
    const int fd = ::open(path, platform::kOpenRead);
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
        host::FailureLog("-- %s is %llu bytes, a backup of this handset is %llu bytes\r\n", shown,
                         static_cast<unsigned long long>(st.st_size),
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

int WriteRegionFile(ReplacingFile& file) {
    const KernelConfig& k = Kernel();
    for (uint32_t di = 0; di < DevicesInUse(); ++di) {
        const FlashDevice& d = k.Device[di];
        Span range;
        if (!RangeOf(d, range)) continue;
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

// Whole-flash backup into "TargetGhost.Bin" or the caller's file, and its restore,
// standalone and inside a multi-file sequence.
using namespace borvane;

namespace {

int ReadFlashAndSave(const char* name) {
    // The file is created before the flash is read, so a path that cannot take it is
    // known at once rather than after minutes of reading.
    const std::unique_ptr<ops::ReplacingFile> file = ops::CreateKernelFile(name);
    if (!file) return ops::FailStep(BORVANE_BACKUP_OPEN_FAILED, "SaveDumpDataInFile");
    int rc = link::ReadAllRegions();
    if (rc != 0) return ops::FailStep(rc, "dl_DumpAllFlashData()");
    rc = ops::SaveBackupFile(*file);
    if (rc != 0) return ops::FailStep(rc, "SaveDumpDataInFile");
    return 0;
}

int LoadBackup(const char* name) {
    const int rc = ops::LoadBackupFile(name);
    if (rc != 0) return ops::FailStep(rc, "ReadBinaryDataFromFile");
    return 0;
}

int InitAndConvertLoader() {
    int rc = dl_Init();
    if (rc != 0) return ops::FailStep(rc, "dl_Init()");
    rc = dl_ConvertLd();
    if (rc != 0) return ops::FailStep(rc, "dl_ConvertLd()");
    return 0;
}

}  // namespace

extern "C" int DumpTargetData(const char* port, int baud, int wakeup) {
    const link::PortName local = link::CopyPortName(port);
    int rc = InitAndConvertLoader();
    if (rc != 0) return rc;
    rc = ops::OpenPortAndBootRs232(local.data(), baud, wakeup);
    if (rc != 0) return rc;
    return ReadFlashAndSave(ops::kBackupFileName);
}

extern "C" int ReadDumpDataFromFile(void) {
    const int rc = InitAndConvertLoader();
    if (rc != 0) return rc;
    // A backup that cannot be loaded must not be mistaken for one that did: the restore
    // that follows would program whatever the buffers held.
    return LoadBackup(ops::kBackupFileName);
}

extern "C" int WriteDumpData2Target(const char* port, int baud, int wakeup) {
    const link::PortName local = link::CopyPortName(port);
    int rc = ops::OpenPortAndBootRs232(local.data(), baud, wakeup);
    if (rc != 0) return rc;
    rc = dl_ProgramFlash();
    if (rc != 0) return ops::FailStep(rc, "dl_ProgramFlash()");
    dl_ResetTarget();
    dl_CloseComPort();
    return 0;
}

extern "C" int MultiFile_FlashGhost_DumpAllData(void) {
    return ReadFlashAndSave(ops::kBackupFileName);
}

extern "C" int MultiFile_FlashGhost_WriteAllData(const char* name) {
    int rc = LoadBackup(name);
    if (rc != 0) return rc;
    rc = dl_ProgramFlash();
    if (rc != 0) return ops::FailStep(rc, "dl_ProgramFlash()");
    return 0;
}

extern "C" int MultiFile_FlashGhost_DumpAllDataExtended(const char* path) {
    return ReadFlashAndSave(path);
}

// Reading a chosen address range of the handset into "TargetRegionImg.bin" or the
// caller's file.
using namespace borvane;

namespace {

constexpr const char* kRegionFileName = "TargetRegionImg.bin";

// The requested region is cut to the device that holds its address: a region running
// past the device's end stops there, and one outside every device reads nothing, so no
// read ever lands outside a buffer.
void SetRequestedRange(uint32_t address, uint32_t length) {
    const uint32_t di = std::min<uint32_t>(image::FindDevice(address), kMaxDevices - 1);
    FlashDevice& d = Kernel().Device[di];
    const uint64_t device_end = uint64_t{d.PhyStartAddr} + ops::DeviceExtent(d);
    if (address < d.PhyStartAddr || address >= device_end) {
        d.LowestAddr = kNoAddress;
        d.ImageLen = 0;
        return;
    }
    d.LowestAddr = address;
    d.ImageLen = static_cast<uint32_t>(std::min<uint64_t>(length, device_end - address));
}

// Reads the region, and the other devices' current ranges, from the handset into the
// buffers. 0 or BORVANE_READ_FAILED.
int ReadRegion(uint32_t address, uint32_t length) {
    SetProgress(BORVANE_PROGRESS_READING_BACK);
    SetRequestedRange(address, length);
    return ops::ReadRangesFromHandset(ops::ReadbackProgress::Count);
}

}  // namespace

extern "C" int MultiFile_FlashGhost_Dump(unsigned int address, unsigned int length) {
    const int rc = ReadRegion(address, length);
    if (rc != 0) return rc;
    // The file's failure is logged, not returned: this operation's callers take 0 as
    // "read", whatever became of the file.
    ops::WriteRegionFile(kRegionFileName);
    return 0;
}

extern "C" int MultiFile_FlashGhost_DumpExtended(unsigned int address, unsigned int length,
                                                 const char* path) {
    // Created first, so a path that cannot take the file is known before the reading.
    const std::unique_ptr<ops::ReplacingFile> file = ops::CreateKernelFile(path);
    if (!file) return BORVANE_BACKUP_OPEN_FAILED;
    const int rc = ReadRegion(address, length);
    if (rc != 0) return rc;
    return ops::WriteRegionFile(*file);
}
