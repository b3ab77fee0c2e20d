#include "file_replace.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "binary_file.h"

#include "path_rules.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace borvane::platform {

int CreateFileBeside(const std::string& final_path, std::string* temp_path) {
    // O_EXCL with a name of our own rather than mkstemp, so the file gets the usual
    // permissions (0666 less the umask) that a plain create would give it.
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(::getpid()), attempt);
        *temp_path = final_path + suffix;
        fd = ::open(temp_path->c_str(), kCreateNew, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) temp_path->clear();
    return fd;
}

#if defined(_WIN32)

namespace {

// The few Win32 errors a replacement meets, as the errno values the callers print.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        default: return EIO;
    }
}

}  // namespace

int SyncFile(int fd) {
    return _commit(fd) == 0 ? 0 : errno;
}

int ReplaceFileWith(const char* temp_path, const char* final_path, bool durable) {
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    if (MoveFileExA(temp_path, final_path, flags)) return 0;
    return ErrnoOf(GetLastError());
}

#else

namespace {

// Makes the rename itself durable; a folder that cannot be opened or synced (some file
// systems refuse) does not undo a rename that has already happened.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

int SyncFile(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

int ReplaceFileWith(const char* temp_path, const char* final_path, bool durable) {
    if (::rename(temp_path, final_path) != 0) return errno;
    if (durable) SyncFolder(FolderOf(final_path));
    return 0;
}

#endif

}  // namespace borvane::platform
