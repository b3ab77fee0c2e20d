// The last steps of writing a file that must appear complete or not at all: flushing its
// bytes to the disk, and putting it in place of an older file under the final name.
#pragma once

#include <string>
#include <vector>

namespace borvane::platform {

// Creates a new, empty file for writing bytes beside final_path, named final_path plus a
// suffix of this process's that no other file has, with the permissions a plain new file
// gets. Returns its descriptor and sets *temp_path, or -1 with errno set.
int CreateFileBeside(const std::string& final_path, std::string* temp_path);

// Removes what CreateFileBeside left beside final_path in processes that were killed
// before they could: regular files named final_path plus ".tmp-PID-N" whose process no
// longer runs. A process that runs (or a PID the system cannot rule out) keeps its file.
// Returns the paths removed.
std::vector<std::string> RemoveLeftoverTemporaries(const std::string& final_path);

// Flushes an open file's bytes to the disk: 0, or the system's error number.
int SyncFile(int fd);

// Moves the file at temp_path to final_path, replacing a file of that name, in one step
// that leaves final_path either old or new. POSIX rename replaces by itself; Windows'
// rename refuses an existing target, so there the move asks for the replacement. With
// durable set (the caller has flushed the file's bytes with SyncFile), the new name is
// made durable before the call returns. Without it the name reaches the disk when the
// system writes it, as the file's bytes do: a name made durable ahead of its bytes would
// promise nothing, and the folder's flush costs a journal commit, milliseconds. Returns
// 0, or an errno value.
int ReplaceFileWith(const char* temp_path, const char* final_path, bool durable = true);

}  // namespace borvane::platform
