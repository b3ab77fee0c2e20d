#include "ops/replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "binary_file.h"
#include "file_replace.h"
#include "host/host.h"
#include "ops/kernel_file.h"

namespace borvane::ops {
ReplacingFile::ReplacingFile(const char* final_path)
    : final_path_(final_path != nullptr ? final_path : "") {
    if (final_path_.empty()) {
        error_ = ENOENT;
        return;
    }
    for (const std::string& left : platform::RemoveLeftoverTemporaries(final_path_)) {
        host::Log("-- removed %s, left behind by a process that has ended\r\n", left.c_str());
    }
    // O_EXCL with a name of our own rather than mkstemp, so the file gets the usual
    // permissions (0666 less the umask) that a plain create would give it.
    for (unsigned attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(::getpid()), attempt);
        temp_path_ = final_path_ + suffix;
        fd_ = ::open(temp_path_.c_str(), platform::kCreateNew, 0666);
        if (fd_ < 0) error_ = errno;
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temp_path_.clear();
        return;
    }
    created_ = true;
    error_ = 0;
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_path_.empty()) ::unlink(temp_path_.c_str());
}

bool ReplacingFile::Fail(int error) {
    // errno is taken at the failing call: a later call (the unlink of the temporary
    // file, say) must not turn "No space left on device" into "Success".
    error_ = error != 0 ? error : EIO;
    return false;
}

bool ReplacingFile::Write(const uint8_t* data, std::size_t length) {
    if (fd_ < 0) return Fail(error_);
    while (length > 0) {
        const ssize_t n = ::write(fd_, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        // A regular file takes no bytes only when its file system is full.
        if (n == 0) return Fail(ENOSPC);
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplacingFile::Commit() {
    if (fd_ < 0) return Fail(error_);
    // Delayed allocation reports a full disk only here, at the flush or the close.
    const int synced = platform::SyncFile(fd_);
    const int closed = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (synced != 0) return Fail(synced);
    if (closed != 0) return Fail(closed);
    if (const int moved = platform::ReplaceFileWith(temp_path_.c_str(), final_path_.c_str());
        moved != 0) {
        return Fail(moved);
    }
    committed_ = true;
    return true;
}

int ReportFileFailure(const ReplacingFile& file, int code) {
    host::FailureLog("-- cannot %s %s: %s\r\n", file.created() ? "write" : "create",
                     file.path().c_str(), std::strerror(file.error()));
    return code;
}

std::unique_ptr<ReplacingFile> CreateKernelFile(const char* name) {
    char path[kPathSize];
    if (!ResolveKernelFile(name, path, sizeof path)) {
        if (name == nullptr || name[0] == '\0') {
            host::FailureLog("-- cannot create the file: no file name given\r\n");
        } else {
            host::FailureLog("-- cannot create %s: path too long\r\n", name);
        }
        return nullptr;
    }
    auto file = std::make_unique<ReplacingFile>(path);
    if (!file->IsOpen()) {
        ReportFileFailure(*file, BORVANE_BACKUP_OPEN_FAILED);
        return nullptr;
    }
    return file;
}

}  // namespace borvane::ops
