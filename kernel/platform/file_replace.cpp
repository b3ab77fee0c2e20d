#include "file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "binary_file.h"

#include "path_rules.h"
#include "utf8_path.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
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

namespace {

// Whether the process pid has certainly ended: no process of that number exists.
bool ProcessEnded(long pid) {
#if defined(_WIN32)
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
#endif
}

// The PID in name when it is prefix + "PID-N" with decimal numbers, else 0.
long TemporaryOwner(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    const char* at = name.c_str() + prefix.size();
    if (*at < '0' || *at > '9') return 0;
    char* end = nullptr;
    const long pid = std::strtol(at, &end, 10);
    if (*end != '-' || end[1] < '0' || end[1] > '9') return 0;
    std::strtoul(end + 1, &end, 10);
    return *end == '\0' ? pid : 0;
}

}  // namespace

std::vector<std::string> RemoveLeftoverTemporaries(const std::string& final_path) {
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    const std::string prefix = final_path.substr(BaseNameOffset(final_path)) + ".tmp-";
    const std::string folder = FolderOf(final_path);
    std::error_code ec;
    for (fs::directory_iterator it(Utf8Path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8Text(it->path().filename());
        const long pid = TemporaryOwner(name, prefix);
        if (pid <= 0 || pid == static_cast<long>(::getpid()) || !ProcessEnded(pid)) continue;
        std::error_code kind;
        if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
        // The name as the caller wrote it, in its folder.
        const std::string path = final_path.substr(0, BaseNameOffset(final_path)) + name;
        if (::remove(path.c_str()) == 0) removed.push_back(path);
    }
    return removed;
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
