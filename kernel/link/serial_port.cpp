// The kernel's one serial link on termios and ppoll.
//
// Every wait here watches the host's stop descriptor beside the port, so a stop request
// ends a read, a write or a drain at once. A hang-up (the device goes away, or the far
// side of a pseudo-terminal closes) ends transfers at once as failures and marks the
// line down until the port is opened again.
#include "link/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "borvane.h"
#include "host/host.h"
#include "link/port_name.h"
#include "link/serial_contract.h"
#include "serial_devices.h"

namespace borvane::link {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

using contract::kErrorCaption;
using contract::kOpenFailedText;
constexpr auto kWriteLimit = std::chrono::seconds(60);

struct SerialLink {
    int fd = -1;
    termios line{};  // kept from the open so that a baud change alters only the rate
    ReadTimeouts timeouts{};
    int baud = 0;
    bool line_down = false;       // a hang-up was seen; transfers fail until the next open
    bool output_pending = false;  // a write gave up with bytes possibly still queued
};

SerialLink g_link;

// termios' constant for each rate of the contract, in the contract's order.
constexpr std::array<speed_t, contract::kStandardRates.size()> kSpeeds{
    B50,   B75,   B110,   B134,   B150,   B200,    B300,    B600,    B1200,   B1800,   B2400,
    B4800, B9600, B19200, B38400, B57600, B115200, B230400, B460800, B500000, B576000, B921600,
};

std::optional<speed_t> SpeedFor(int baud) {
    const int index = contract::RateIndex(baud);
    if (index < 0) return std::nullopt;
    return kSpeeds[static_cast<std::size_t>(index)];
}

timespec ToTimespec(Clock::duration d) {
    if (d < Clock::duration::zero()) d = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

enum class WaitResult { Ready, TimedOut, Stopped, HungUp, Failed };

// Waits for `events` on the port until `deadline`, or for a stop request.
WaitResult WaitPort(short events, Clock::time_point deadline) {
    for (;;) {
        if (host::StopRequested()) return WaitResult::Stopped;
        const auto now = Clock::now();
        if (now >= deadline) return WaitResult::TimedOut;
        std::array<pollfd, 2> fds{{{g_link.fd, events, 0}, {host::StopEventFd(), POLLIN, 0}}};
        const timespec ts = ToTimespec(deadline - now);
        const int r = ppoll(fds.data(), fds.size(), &ts, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (r == 0) continue;  // the loop re-checks the deadline against the clock
        if (fds[1].revents != 0 || host::StopRequested()) return WaitResult::Stopped;
        if (fds[0].revents & POLLNVAL) return WaitResult::Failed;
        if (fds[0].revents & (POLLHUP | POLLERR)) return WaitResult::HungUp;
        if (fds[0].revents & events) return WaitResult::Ready;
    }
}

// Sleeps up to ms, ending early on a stop request. False when stopped.
bool PauseMs(uint32_t ms) {
    return host::SleepMs(ms);
}

// Sleeps for d unless a stop is requested first. False when stopped.
bool PauseFor(Clock::duration d) {
    pollfd stop{host::StopEventFd(), POLLIN, 0};
    const timespec ts = ToTimespec(d);
    for (;;) {
        if (host::StopRequested()) return false;
        const int r = ppoll(&stop, 1, &ts, nullptr);
        if (r < 0 && errno == EINTR) continue;
        return r == 0 && !host::StopRequested();
    }
}

// A long reply that trickles in a few bytes at a time is collected in batches: after
// a small piece the reader sleeps for about the line time of what is still missing
// (keeping the last bytes for the poll, so the end is seen at once, and never near the
// interval), instead of waking for every few bytes. This keeps the host's CPU share low
// on a fast line without delaying the reply's end.
constexpr std::size_t kTricklePiece = 64;
constexpr std::size_t kTailBytes = 32;

Clock::duration BatchWait(std::size_t piece, std::size_t missing, uint32_t interval_ms) {
    if (piece >= kTricklePiece || missing <= kTailBytes || g_link.baud <= 0) {
        return Clock::duration::zero();
    }
    const auto line_time = std::chrono::nanoseconds(static_cast<int64_t>(
        (missing - kTailBytes) * 10ull * 1000000000ull / static_cast<uint64_t>(g_link.baud)));
    return std::min<Clock::duration>(line_time, Millis(interval_ms / 2));
}

// Waits until the driver's transmit queue is empty, so that a purge right after a write
// cannot discard bytes that are still on their way. Bounded by `deadline`; a device
// that cannot report its queue counts as drained.
bool WaitTransmitted(Clock::time_point deadline) {
    for (;;) {
        int queued = 0;
        if (ioctl(g_link.fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
        if (Clock::now() >= deadline) return false;
        const int baud = g_link.baud > 0 ? g_link.baud : 9600;
        const long ms = std::clamp<long>(static_cast<long>(queued) * 10000L / baud, 1L, 50L);
        if (!PauseMs(static_cast<uint32_t>(ms))) return false;
    }
}

void ClosePortDescriptor() {
    if (g_link.fd < 0) return;
    // The exclusive flag belongs to the terminal, not to our descriptor: clear it, or a
    // terminal that stays open elsewhere (the far side of a pseudo-terminal) refuses
    // the next open.
    ioctl(g_link.fd, TIOCNXCL);
    flock(g_link.fd, LOCK_UN);
    close(g_link.fd);
    g_link.fd = -1;
}

int FailOpen(const char* text, int code) {
    ClosePortDescriptor();
    host::ShowMessage(text, kErrorCaption);
    return code;
}

// "1234 minicom" for a process that has the device open, another process than this
// one when there is one; empty when none can be seen.
std::string PortHolder(const char* path) {
    const auto holders = serial_devices::PortHolders(path);
    if (holders.empty()) return {};
    return std::to_string(holders.front().pid) + " " + holders.front().command;
}

// A hint for a device the user may not open: the group that may, when one may.
std::string PermissionHint(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    std::array<char, 4096> buffer{};
    if (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return {};
    }
    return std::string(" (is the user in the ") + found->gr_name + " group?)";
}

// The port's open failure: the fixed text, then the device and the system's reason.
int FailOpenWithReason(const char* path, const std::string& reason) {
    const std::string text = std::string(kOpenFailedText) + " " + path + ": " + reason;
    return FailOpen(text.c_str(), BORVANE_OPEN_PORT_FAILED);
}

int FailOpenBusy(const char* path) {
    std::string reason = std::strerror(EBUSY);
    const std::string holder = PortHolder(path);
    if (!holder.empty()) reason += " (in use by process " + holder + ")";
    return FailOpenWithReason(path, reason);
}

// A front end that has just heard the handset over its own descriptor of this port, and
// keeps that descriptor open across this open to hand the line over as it is, marks it
// with a shared open-file lock. The line is then up, at the boot ROM's speed and in use:
// the pause that lets a freshly opened line settle serves nothing.
bool LineHandedOverLive(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_RDLCK;
}

int FailOpenErrno(const char* path, int error) {
    switch (error) {
        case EBUSY: return FailOpenBusy(path);
        case EISDIR: return FailOpenWithReason(path, "not a terminal");
        case EACCES:
        case EPERM: return FailOpenWithReason(path, std::strerror(error) + PermissionHint(path));
        default: return FailOpenWithReason(path, std::strerror(error));
    }
}

}  // namespace

int OpenComPort(const char* port, int baud) {
    CloseComPort();
    g_link.line_down = false;
    g_link.output_pending = false;

    char path[64];
    PortDevicePath(port, path, sizeof path);
    if (path[0] == '\0') {
        return FailOpen((std::string(kOpenFailedText) + contract::kNoPortNameText).c_str(),
                        BORVANE_OPEN_PORT_FAILED);
    }
    g_link.fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (g_link.fd < 0) return FailOpenErrno(path, errno);
    // A file or a device that is no terminal has no line to configure.
    if (!isatty(g_link.fd)) {
        close(g_link.fd);
        g_link.fd = -1;
        return FailOpenWithReason(path, "not a terminal");
    }
    // The lock keeps a second program off the port even when it runs as root, which
    // the terminal's own exclusive flag does not.
    if (flock(g_link.fd, LOCK_EX | LOCK_NB) != 0) {
        // The holder's exclusive flag is theirs: close without touching it. Our own
        // descriptor goes first, so the search for the holder does not find it.
        close(g_link.fd);
        g_link.fd = -1;
        return FailOpenBusy(path);
    }
    ioctl(g_link.fd, TIOCEXCL);

    termios line{};
    if (tcgetattr(g_link.fd, &line) != 0) {
        return FailOpen(contract::kGetStateFailedText, BORVANE_GET_PORT_STATE_FAILED);
    }

    const std::optional<speed_t> speed = SpeedFor(baud);
    if (!speed) {
        return FailOpen(contract::kSetStateFailedText, BORVANE_SET_PORT_STATE_FAILED);
    }
    cfmakeraw(&line);
    line.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (cfsetispeed(&line, *speed) != 0 || cfsetospeed(&line, *speed) != 0 ||
        tcsetattr(g_link.fd, TCSANOW, &line) != 0) {
        return FailOpen(contract::kSetStateFailedText, BORVANE_SET_PORT_STATE_FAILED);
    }
    g_link.line = line;
    g_link.baud = baud;
    g_link.timeouts = ReadTimeouts{};

    // Only what the handset sent before this session is stale. Bytes an earlier session
    // wrote (the reset that ended it) may still be on their way and must arrive.
    tcflush(g_link.fd, TCIFLUSH);
    if (!LineHandedOverLive(g_link.fd)) PauseMs(500);

    // A pseudo-terminal has no modem lines; only a device that has them can refuse.
    const int lines = TIOCM_RTS | TIOCM_DTR;
    if (ioctl(g_link.fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        return BORVANE_SET_RTS_DTR_FAILED;
    }
    return 0;
}

int CloseComPort() {
    if (g_link.fd < 0) return 0;
    ComPortPurge();
    ClosePortDescriptor();
    g_link.line_down = false;
    g_link.output_pending = false;
    return 1;
}

bool IsPortOpen() {
    return g_link.fd >= 0;
}

bool PortLineDown() {
    return g_link.fd < 0 || g_link.line_down;
}

bool ComPortWrite(const uint8_t* data, std::size_t length) {
    char text[64];
    if (g_link.fd < 0 || g_link.line_down) {
        std::snprintf(text, sizeof text, contract::kWriteFailedFormat, g_link.fd < 0 ? EBADF : EIO);
        host::ShowMessage(text, kErrorCaption);
        return false;
    }
    const auto deadline = Clock::now() + kWriteLimit;
    std::size_t done = 0;
    bool hangup_seen = false;
    while (done < length) {
        const ssize_t n = write(g_link.fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if ((n < 0 && errno != EAGAIN) || hangup_seen) {
            const int error = n < 0 && errno != EAGAIN ? errno : EIO;
            if (error == EIO || error == ENXIO || hangup_seen) g_link.line_down = true;
            std::snprintf(text, sizeof text, contract::kWriteFailedFormat, error);
            host::ShowMessage(text, kErrorCaption);
            return false;
        }
        const WaitResult w = WaitPort(POLLOUT, deadline);
        if (w == WaitResult::Ready) continue;
        if (w == WaitResult::HungUp) {
            hangup_seen = true;  // one more write reports what the device says
            continue;
        }
        g_link.output_pending = done > 0;
        host::ShowMessage(contract::kWriteWaitFailedText, kErrorCaption);
        return false;
    }
    if (!WaitTransmitted(deadline)) {
        g_link.output_pending = true;
        host::ShowMessage(contract::kWriteWaitFailedText, kErrorCaption);
        return false;
    }
    return true;
}

std::size_t ComPortRead(uint8_t* destination, std::size_t length) {
    if (g_link.fd < 0 || g_link.line_down || length == 0 || destination == nullptr) return 0;
    const ReadTimeouts t = g_link.timeouts;
    const auto start = Clock::now();
    const auto total_deadline =
        start + Millis(static_cast<uint64_t>(t.per_byte) * length + t.constant);
    std::optional<Clock::time_point> interval_deadline;
    bool hangup_seen = false;
    bool drained = false;  // the last read took all there was: poll before reading again
    std::size_t got = 0;
    while (got < length) {
        if (!drained) {
            const ssize_t n = read(g_link.fd, destination + got, length - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                // The gap between bytes is timed from the last arrival, as a UART driver
                // does.
                const auto now = Clock::now();
                interval_deadline = now + Millis(t.interval);
                const auto batch =
                    std::min(BatchWait(static_cast<std::size_t>(n), length - got, t.interval),
                             total_deadline - now);
                if (batch > std::chrono::microseconds(200)) {
                    if (!PauseFor(batch)) return 0;
                } else {
                    drained = true;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A raw terminal with no bytes waiting answers 0 or EAGAIN; only the poll
            // tells a hang-up apart.
            if ((n < 0 && errno != EAGAIN) || hangup_seen) {
                g_link.line_down = true;
                return 0;
            }
        }
        drained = false;
        auto deadline = total_deadline;
        if (interval_deadline && *interval_deadline < deadline) deadline = *interval_deadline;
        const WaitResult w = WaitPort(POLLIN, deadline);
        if (w == WaitResult::Ready) continue;
        if (w == WaitResult::TimedOut) {
            // Bytes that are already waiting arrived before this thread looked, however
            // late it was scheduled: take them rather than call the line silent.
            const ssize_t late = read(g_link.fd, destination + got, length - got);
            if (late > 0) {
                got += static_cast<std::size_t>(late);
                interval_deadline = Clock::now() + Millis(t.interval);
                continue;
            }
            break;
        }
        if (w == WaitResult::HungUp) {
            hangup_seen = true;  // one more read takes what is left, then the line is down
            continue;
        }
        return 0;  // stopped or failed
    }
    return got;
}

void ComPortPurge() {
    if (g_link.fd < 0) return;
    // Writes return only once their bytes have left the host, so the transmit side
    // holds nothing to discard unless a write gave up. On a pseudo-terminal flushing it
    // anyway would throw away bytes already handed to the far side (measured: about
    // one time in two), for example the 'R' that ends a speed change.
    tcflush(g_link.fd, g_link.output_pending ? TCIOFLUSH : TCIFLUSH);
    g_link.output_pending = false;
}

int ComPortSetBaud(int baud) {
    ComPortPurge();
    const std::optional<speed_t> speed = SpeedFor(baud);
    termios line = g_link.line;
    if (g_link.fd < 0 || !speed || cfsetispeed(&line, *speed) != 0 ||
        cfsetospeed(&line, *speed) != 0 || tcsetattr(g_link.fd, TCSANOW, &line) != 0) {
        host::ShowMessage(contract::kSetRateFailedText, kErrorCaption);
        return BORVANE_SET_PORT_STATE_FAILED;
    }
    g_link.line = line;
    g_link.baud = baud;
    return 0;
}

bool ComPortSetReadTimeout(uint32_t constant_ms) {
    if (g_link.fd < 0) {
        host::ShowMessage(contract::kSetTimeoutsFailedText, kErrorCaption);
        return false;
    }
    g_link.timeouts.constant = constant_ms;
    return true;
}

ReadTimeouts CurrentReadTimeouts() {
    return g_link.timeouts;
}

LineSettings CurrentLineSettings() {
    LineSettings s;
    if (g_link.fd < 0) return s;
    termios line{};
    if (tcgetattr(g_link.fd, &line) != 0) return s;
    s.valid = true;
    s.data_bits = (line.c_cflag & CSIZE) == CS8 ? 8 : 0;
    s.parity = (line.c_cflag & PARENB) != 0;
    s.two_stop_bits = (line.c_cflag & CSTOPB) != 0;
    s.hardware_flow = (line.c_cflag & CRTSCTS) != 0;
    s.software_flow = (line.c_iflag & (IXON | IXOFF)) != 0;
    s.raw = (line.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (line.c_oflag & OPOST) == 0;
    const speed_t speed = cfgetospeed(&line);
    for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
        if (kSpeeds[i] == speed) s.baud = contract::kStandardRates[i];
    }
    return s;
}

}  // namespace borvane::link
