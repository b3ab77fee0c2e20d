// The last steps of writing a file that must appear complete or not at all: flushing its
// bytes to the disk, and putting it in place of an older file under the final name.
#pragma once

#include <string>

namespace borvane::platform {

// Creates a new, empty file for writing bytes beside final_path, named final_path plus a
// suffix of this process's that no other file has, with the permissions a plain new file
// gets. Returns its descriptor and sets *temp_path, or -1 with errno set.
int CreateFileBeside(const std::string& final_path, std::string* temp_path);

// Flushes an open file's bytes to the disk: 0, or the system's error number.
int SyncFile(int fd);

// Moves the file at temp_path to final_path, replacing a file of that name, in one step
// that leaves final_path either old or new, and makes the new name durable. POSIX rename
// replaces by itself; Windows' rename refuses an existing target, so there the move asks
// for the replacement and for the write to reach the disk before it returns. Returns 0,
// or an errno value.
int ReplaceFileWith(const char* temp_path, const char* final_path);

}  // namespace borvane::platform
