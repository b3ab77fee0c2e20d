/*
 * Writes a file through a temporary beside it that Commit renames over the path. The first failure
 * is kept in error_ and makes later writes refuse; the destructor closes the temporary and removes
 * it unless Commit renamed it.
 */
#include "replacing_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

ReplacingOutput::ReplacingOutput(std::string path) : path_(std::move(path)) {
    temp_ = path_ + ".XXXXXX";
    // mkstemp replaces the six X in temp_ in place, so temp_ then holds the temporary's actual
    // name.
    fd_ = mkstemp(temp_.data());
    if (fd_ < 0) {
        Fail("cannot create a file beside");
        return;
    }
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);  // as an ordinary new file, not mkstemp's private mode
}

ReplacingOutput::~ReplacingOutput() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

void ReplacingOutput::Fail(const char* what) {
    // Keeps the first error only; errno must still be that of the call that failed.
    if (error_.empty()) error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
}

bool ReplacingOutput::Write(const void* data, std::size_t length) {
    if (fd_ < 0 || !error_.empty()) return false;
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(fd_, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is given for the message.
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
    // fd_ is -1 when the temporary could not be made or Commit already ran; the stored result
    // comes back again.
    if (fd_ < 0) return error_;
    if (error_.empty() && sync && fsync(fd_) != 0) Fail("cannot write");
    if (close(fd_) != 0) Fail("cannot write");
    fd_ = -1;
    // The rename happens only when every write, the fsync and the close succeeded; otherwise the
    // path keeps what it held.
    if (error_.empty() && std::rename(temp_.c_str(), path_.c_str()) != 0) Fail("cannot create");
    committed_ = error_.empty();
    return error_;
}

}  // namespace cli
