// The region file: for each flash device in device order the bytes of its current range,
// no header. "TargetRegionImg.bin", "MotImage.Bin" and "TargetImage.Bin" are region files.
#pragma once

#include "ops/replacing_file.h"

namespace borvane::ops {

// Writes the devices' current ranges into file and commits it. 0, or
// BORVANE_BACKUP_WRITE_FAILED (writing or committing failed) with a log line naming the path
// and the reason.
int WriteRegionFile(ReplacingFile& file);

// Creates the named file (see ResolveKernelFile) and writes it as above; an earlier file of the
// name is replaced only by a complete new one. 0, BORVANE_BACKUP_OPEN_FAILED (the file cannot
// be created) or BORVANE_BACKUP_WRITE_FAILED, each with its log line.
int WriteRegionFile(const char* name);

}  // namespace borvane::ops
