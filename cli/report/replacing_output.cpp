/*
 * Writes an output file through a temporary file beside it: the constructor removes leftovers and
 * opens the temporary file, Write appends to it, and Commit can sync it, then closes it and moves
 * it onto the target name. The first failure is kept in error_ and turns every later step into a
 * no-op. The destructor deletes the temporary file unless Commit succeeded.
 */
#include "replacing_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_replace.h"

namespace cli {

ReplacingOutput::ReplacingOutput(std::string path) : path_(std::move(path)) {
    removed_ = borvane::platform::RemoveLeftoverTemporaries(path_);
    fd_ = borvane::platform::CreateFileBeside(path_, &temp_);
    if (fd_ < 0) Fail("cannot create a file beside");
}

ReplacingOutput::~ReplacingOutput() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

void ReplacingOutput::Fail(const char* what) {
    // Only the first failure is kept, because its errno names the cause; later errors are
    // consequences of it.
    if (error_.empty()) error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
}

bool ReplacingOutput::Write(const void* data, std::size_t length) {
    if (fd_ < 0 || !error_.empty()) return false;
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(fd_, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that accepts no bytes would repeat forever, so it is turned into an I/O
            // error instead.
            if (n == 0) errno = EIO;
            Fail("cannot write");
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReplacingOutput::Commit(bool sync) {
    if (fd_ < 0) return error_;
    if (error_.empty() && sync) {
        if (const int error = borvane::platform::SyncFile(fd_); error != 0) {
            errno = error;
            Fail("cannot write");
        }
    }
    if (close(fd_) != 0) Fail("cannot write");
    fd_ = -1;
    if (error_.empty()) {
        if (const int error =
                borvane::platform::ReplaceFileWith(temp_.c_str(), path_.c_str(), sync);
            error != 0) {
            errno = error;
            Fail("cannot create");
        }
    }
    // Only a successful replace spares the temporary path from the destructor's unlink.
    committed_ = error_.empty();
    return error_;
}

}  // namespace cli
