#include "state_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace handset_sim {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process id the holder wrote into the lock file; 0 when there is none (yet).
pid_t HolderPid(int fd) {
    std::array<char, 32> text{};
    const ssize_t n = pread(fd, text.data(), text.size() - 1, 0);
    if (n <= 0) return 0;
    long pid = 0;
    for (ssize_t i = 0; i < n && text[static_cast<std::size_t>(i)] != '\n'; ++i) {
        const char c = text[static_cast<std::size_t>(i)];
        if (c < '0' || c > '9' || pid > 100'000'000) return 0;
        pid = pid * 10 + (c - '0');
    }
    return static_cast<pid_t>(pid);
}

std::string CommandName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string InUseText(const std::string& state_file, int fd) {
    // The holder writes its id right after it took the lock; one that has only just
    // taken it gets a moment to do so.
    pid_t pid = HolderPid(fd);
    for (int i = 0; pid == 0 && i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid = HolderPid(fd);
    }
    std::string text = "flash state file " + state_file + " is in use by ";
    if (pid == 0) return text + "another process";
    text += "process " + std::to_string(pid);
    const std::string name = CommandName(pid);
    if (!name.empty()) text += " (" + name + ")";
    return text;
}

}  // namespace

StateFileLock::~StateFileLock() {
    Release();
}

bool StateFileLock::Acquire(const std::string& state_file, std::string* error) {
    Release();
    const std::string path = state_file + ".lock";
    // A holder that ends removes the lock file while it still holds the lock; whoever
    // opened that file just before then locks a file no one else will find, and tries
    // the new one.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            *error = "cannot create lock file " + path + ": " + std::strerror(errno);
            return false;
        }
        int locked = -1;
        do {
            locked = flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            *error = errno == EWOULDBLOCK ? InUseText(state_file, fd)
                                          : "cannot lock " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        struct stat held {};
        struct stat named {};
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && SameFile(held, named)) {
            const std::string pid = std::to_string(getpid()) + "\n";
            if (ftruncate(fd, 0) != 0 ||
                pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
                *error = "cannot write lock file " + path + ": " + std::strerror(errno);
                close(fd);
                return false;
            }
            fd_ = fd;
            path_ = path;
            return true;
        }
        close(fd);
    }
    *error = "cannot lock " + path + ": it keeps being replaced";
    return false;
}

void StateFileLock::Release() {
    if (fd_ < 0) return;
    // Removed before the lock goes, so that no one takes a lock on a file that is gone;
    // and only when it is still ours.
    struct stat held {};
    struct stat named {};
    if (fstat(fd_, &held) == 0 && stat(path_.c_str(), &named) == 0 && SameFile(held, named)) {
        unlink(path_.c_str());
    }
    close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace handset_sim
