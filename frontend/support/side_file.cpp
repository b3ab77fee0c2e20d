#include "side_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace frontend::support {

namespace {

#if defined(_WIN32)
constexpr int kOpenSideFile = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
// O_NONBLOCK keeps the open of a FIFO put in the file's place from waiting for a writer.
constexpr int kOpenSideFile = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

std::string KindText(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "a folder";
#if defined(S_ISFIFO)
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
#endif
    return "a device";
}

std::string SizeText(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

SideFileRead ReadSideFile(const std::string& path, std::size_t limit, std::string* text,
                          std::string* error) {
    text->clear();
    const auto refuse = [&](const std::string& why) {
        *error = path + ": " + why;
        return SideFileRead::kRefused;
    };
    struct stat before {};
    if (stat(path.c_str(), &before) != 0) {
        if (errno == ENOENT) return SideFileRead::kMissing;
        return refuse(std::strerror(errno));
    }
    if (!S_ISREG(before.st_mode)) return refuse("not a regular file (" + KindText(before) + ")");
    const auto too_large = [&] {
        return refuse("larger than " + SizeText(limit) + ", more than such a file holds");
    };
    if (static_cast<unsigned long long>(before.st_size) > limit) return too_large();
    const int fd = open(path.c_str(), kOpenSideFile);
    if (fd < 0) return refuse(std::strerror(errno));
    // The name may have been given another file between the look and the open.
    struct stat opened {};
    const bool regular = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
#if defined(_WIN32)
    // Windows' stat gives no file identity (st_ino is 0): the open file is checked for its kind.
    const bool same = regular;
#else
    const bool same = regular && opened.st_dev == before.st_dev && opened.st_ino == before.st_ino;
#endif
    if (!same) {
        close(fd);
        return refuse("changed while it was being opened");
    }
#if !defined(_WIN32)
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    // Read one byte past the limit to see a file that grew after the look.
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const auto n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int cause = errno;
            close(fd);
            return refuse(std::strerror(cause));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) {
            close(fd);
            return too_large();
        }
    }
    close(fd);
    *text = std::move(bytes);
    return SideFileRead::kRead;
}

}  // namespace frontend::support
