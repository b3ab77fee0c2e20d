// The port between two handsets on POSIX: raw, at the boot ROM's 115200 baud, read through
// poll() so that a wait ends on time.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial_ports.h"
#include "watch_loop.h"

namespace frontend::run {

namespace {

class PosixPortLine : public DepartureLine {
public:
    explicit PosixPortLine(std::string device) : device_(std::move(device)) {}
    ~PosixPortLine() override { Close(); }

    bool Open(std::string* error) override {
        Close();
        fd_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            *error = "cannot open " + device_ + ": " + std::strerror(errno);
            return false;
        }
        termios tio{};
        if (tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;
            cfsetspeed(&tio, B115200);
            tcsetattr(fd_, TCSANOW, &tio);
        }
        return true;
    }

    void Close() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    int Drain(int ms) override {
        if (fd_ < 0) return -1;
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, ms);
        if (ready < 0) return errno == EINTR ? 0 : -1;
        if (ready == 0) return 0;
        if ((p.revents & POLLIN) == 0) return -1;  // hung up or failed, nothing to read
        char buffer[256];
        int total = 0;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                total += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return total;
            return total > 0 ? total : -1;  // end of file or an error: the line is down
        }
    }

    // A shared open-file lock on the descriptor is the mark: it lasts until the
    // descriptor is closed, and the kernel's own descriptor of the port can see it.
    bool HoldForKernel() override {
        if (fd_ < 0) return false;
        struct flock mark {};
        mark.l_type = F_RDLCK;
        mark.l_whence = SEEK_SET;
        return fcntl(fd_, F_OFD_SETLK, &mark) == 0;
    }

    void WakeUp() override {
        if (fd_ < 0) return;
        const unsigned char byte = 0x13;
        // A byte the line does not take now is of no use later: no retry.
        [[maybe_unused]] const ssize_t n = write(fd_, &byte, 1);
    }

private:
    const std::string device_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<DepartureLine> MakePortLine(const std::string& port) {
    return std::make_unique<PosixPortLine>(ports::PortDevicePath(port));
}

}  // namespace frontend::run
