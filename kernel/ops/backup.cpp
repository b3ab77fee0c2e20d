// Whole-flash backup into "TargetGhost.Bin" or the caller's file, and its restore,
// standalone and inside a multi-file sequence.
#include <memory>

#include "borvane.h"
#include "link/loader_commands.h"
#include "ops/backup_file.h"
#include "ops/kernel_file.h"
#include "ops/link_start.h"
#include "link/port_name.h"
#include "ops/teardown.h"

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
