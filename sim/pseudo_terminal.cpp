/*
 * Gives the simulator a pseudo-terminal pair and counts the host's opens and closes of the slave
 * side through inotify. Open creates the master, finds the slave's path and opens the simulator's
 * own slave descriptor in raw mode. Only after that does it add the watch, so that own open is
 * never counted. HangUp closes the master and the own slave but keeps the watch, and it notes that
 * the next close event is the simulator's own. ReadWatchEvents then drops that event from the
 * host's count. On any failure, Open closes whatever it had opened so far before returning false.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace handset_sim {
namespace {

// Resetting to -1 lets the destructor run after HangUp or a failed Open without closing a
// descriptor number twice.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// cfmakeraw turns off echo, line editing and character translation so frame bytes pass unchanged;
// VMIN 1 with VTIME 0 makes a blocking read return as soon as one byte is there, with no
// inter-byte timer.
bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
    CloseFd(inotify_);
    CloseFd(own_slave_);
    CloseFd(master_);
}

bool PseudoTerminal::Open(std::string* error) {
    auto fail = [&](const char* what) {
        *error = std::string(what) + ": " + std::strerror(errno);
        CloseFd(inotify_);
        CloseFd(own_slave_);
        CloseFd(master_);
        return false;
    };
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return fail("posix_openpt");
    if (grantpt(master_) != 0) return fail("grantpt");
    if (unlockpt(master_) != 0) return fail("unlockpt");
    std::array<char, 256> name{};
    if (ptsname_r(master_, name.data(), name.size()) != 0) return fail("ptsname_r");
    slave_path_ = name.data();
    // Opened before the watch exists, so that only the host's opens are counted.
    own_slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (own_slave_ < 0) return fail("open slave");
    if (!MakeRaw(own_slave_)) return fail("tcsetattr slave");
    MakeRaw(master_);  // the slave's settings are the ones that count; this is best effort
    const int flags = fcntl(master_, F_GETFL);
    // The master must not block, so a read when the host has sent nothing returns at once instead
    // of stalling the simulator.
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return fail("inotify_init1");
    if (inotify_add_watch(inotify_, slave_path_.c_str(),
                          IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        return fail("inotify_add_watch");
    }
    return true;
}

void PseudoTerminal::HangUp() {
    // The watch reports the simulator's own close of the slave like any other, so one close is set
    // aside here; a second HangUp, with the descriptor already -1, sets aside nothing.
    if (own_slave_ >= 0) ++own_closes_pending_;
    CloseFd(own_slave_);
    CloseFd(master_);
}

void PseudoTerminal::DiscardUnreadByHost() {
    // The slave's input queue is shared by every descriptor of the slave, the host's too.
    if (own_slave_ >= 0) tcflush(own_slave_, TCIFLUSH);
}

PseudoTerminal::WatchEvents PseudoTerminal::ReadWatchEvents() {
    WatchEvents events;
    if (inotify_ < 0) return events;
    // The buffer is aligned for inotify_event records, although each header is still copied out
    // with memcpy before it is read.
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = read(inotify_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // On the non-blocking watch descriptor, a read with nothing queued fails with EAGAIN,
        // which ends the drain; EINTR alone is retried.
        if (n <= 0) break;
        std::size_t pos = 0;
        while (pos + sizeof(inotify_event) <= static_cast<std::size_t>(n)) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + pos, sizeof event);
            if (event.mask & IN_OPEN) ++events.opens;
            if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                // Pending own closes are used up first, so the simulator's close after a hang-up
                // never counts as the host's.
                if (own_closes_pending_ > 0) {
                    --own_closes_pending_;
                } else {
                    ++events.closes;
                }
            }
            // Each record is a fixed header followed by event.len name bytes; skipping both puts
            // pos on the next header.
            pos += sizeof(inotify_event) + event.len;
        }
    }
    return events;
}

}  // namespace handset_sim
