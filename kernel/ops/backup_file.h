// The backup file: every flash device's whole buffer, in device order, no header.
#pragma once

namespace borvane::ops {

inline constexpr const char* kBackupFileName = "TargetGhost.Bin";

// Writes the devices' buffers into the named file (see ResolveKernelFile), replacing an
// earlier file only once the new one is complete. 0, -355 (the file cannot be created)
// or -356 (writing it failed; an earlier file is left as it was).
int SaveBackupFile(const char* name);

// Loads the named file into the devices' buffers: every block of every device marked for
// programming and each range set to the whole device. A file shorter than the devices
// fills what it holds; the rest of the buffers keeps its bytes. Reading is all that is
// done, so a read-only file loads. 0, or -355 when the file cannot be opened or is not
// a regular file.
int LoadBackupFile(const char* name);

}  // namespace borvane::ops
