// The backup and region files: writing the flash ranges to a file and loading a backup.
#pragma once

#include "ops/replacing_file.h"

// The backup file: every flash device's whole buffer, in device order, no header.
namespace borvane::ops {

inline constexpr const char* kBackupFileName = "TargetGhost.Bin";

// Writes the devices' whole buffers into file and commits it, so an earlier file of its name is
// replaced only by a complete backup. 0, or BORVANE_BACKUP_WRITE_FAILED (writing or committing
// failed; the earlier file is left as it was) with a log line naming the path and the reason.
int SaveBackupFile(ReplacingFile& file);

// Loads the named file into the devices' buffers: every block of every device marked for
// programming and each range set to the whole device. Only a file of exactly the devices'
// summed size is taken; any other length is refused before a buffer is touched, with a log line
// giving both lengths. Reading is all that is done, so a read-only file loads. 0, or
// BORVANE_BACKUP_OPEN_FAILED when the file cannot be opened, is not a regular file or has the
// wrong length.
int LoadBackupFile(const char* name);

// The region file: for each flash device in device order the bytes of its current range,
// no header. "TargetRegionImg.bin", "MotImage.Bin" and "TargetImage.Bin" are region files.

// Writes the devices' current ranges into file and commits it. 0, or
// BORVANE_BACKUP_WRITE_FAILED (writing or committing failed) with a log line naming the path
// and the reason.
int WriteRegionFile(ReplacingFile& file);

// Creates the named file (see ResolveKernelFile) and writes it as above; an earlier file of the
// name is replaced only by a complete new one. 0, BORVANE_BACKUP_OPEN_FAILED (the file cannot
// be created) or BORVANE_BACKUP_WRITE_FAILED, each with its log line.
int WriteRegionFile(const char* name);

}  // namespace borvane::ops
