/*
 * Runs the handset simulator as a piped child and tracks it until it is reaped. Start launches it
 * with standard output and error in pipes, gathers its standard error into captured_ while it
 * waits up to 5 s for the first line of standard output, which becomes port_, and after that
 * passes standard error straight on to this process's standard error. Running, WaitEnd and Stop
 * each ask waitpid without blocking, and every ending they see goes through Reap, which keeps the
 * status and clears pid_ and g_sim_pid. Stop sends SIGTERM, then SIGKILL after 5 s, and closes the
 * pipes only once the child is reaped; the destructor calls Stop.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "child_process.h"

namespace cli {

// Set with pid_ by Start and cleared by Reap; volatile so that EndSimulatorNow, run from a signal
// handler, reads the stored value.
volatile pid_t g_sim_pid = -1;

void EndSimulatorNow() {
    // One read into a local, so that the test and the kill see the same pid; the test keeps out -1
    // and 0, which kill would take as every process or this process group.
    const pid_t sim = g_sim_pid;
    if (sim > 0) kill(sim, SIGTERM);
}

namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 5000;
// Stripped by OneLine from the start of each captured line; sizeof kPrefix - 1 is its length
// without the terminating NUL.
constexpr char kPrefix[] = "handset-sim: ";

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    // Leaves -1 behind, so a second call, as CloseFds makes after DrainStderr closed the pipe at
    // its end, does nothing.
    fd = -1;
}

// Goes on after partial writes and retries on EINTR; an error or a zero-byte write just ends it,
// so lost output never fails a start or a stop.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The simulator's lines on one line, without the prefix each of them has.
std::string OneLine(const std::string& text) {
    std::string joined;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // rfind with position 0 tests only the start: "handset-sim: bad file\nhandset-sim:
        // exiting\n" becomes "bad file; exiting", with empty lines dropped.
        if (line.rfind(kPrefix, 0) == 0) line.erase(0, sizeof kPrefix - 1);
        if (line.empty()) continue;
        if (!joined.empty()) joined += "; ";
        joined += line;
    }
    return joined;
}

}  // namespace

SimProcess::~SimProcess() {
    // Ends and reaps a simulator still running and closes its pipes when the object goes.
    Stop();
}

bool SimProcess::Start(const std::string& program, const std::vector<std::string>& args,
                       std::string* error) {
    // pid_ is -1 again after Reap, so a simulator that has ended can be started anew.
    if (pid_ > 0) {
        *error = "handset-sim is already running";
        return false;
    }
    // SIGTERM makes the simulator save its flash and end, as Stop would.
    const PipedChild child =
        StartPipedChild(program, args, ErrorOutput::kOwnPipe, /*channel=*/false, error);
    if (child.pid < 0) return false;
    pid_ = child.pid;
    // Set at once, so that the signal handler can reach the simulator while its port is still
    // awaited.
    g_sim_pid = child.pid;
    stdout_fd_ = child.out_fd;
    stderr_fd_ = child.err_fd;
    // Non-blocking so that DrainStderr's read loop stops with an error when the pipe is empty
    // instead of waiting; standard output stays blocking and is read only after poll reports it.
    fcntl(stderr_fd_, F_SETFL, fcntl(stderr_fd_, F_GETFL) | O_NONBLOCK);
    // Everything Stop, ended_by_signal and EndText look at is reset, so nothing from an earlier
    // run carries over.
    port_.clear();
    captured_.clear();
    capturing_ = true;
    ended_ = false;
    wait_status_ = -1;
    killed_ = false;

    // Ends a start that failed: *error says why, in the simulator's own words if it
    // left any.
    auto fail = [&](const std::string& why) {
        // Stop first: it ends the child and drains its standard error into captured_ (capturing_
        // is still true), so the text below has all it said.
        Stop();
        const std::string said = OneLine(captured_);
        captured_.clear();
        *error = said.empty() ? why : "handset-sim could not start: " + said;
        return false;
    };

    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // Reads may bring part of a line or several lines; only the text up to the first newline is
    // used.
    while (line.find('\n') == std::string::npos) {
        // The time left is worked out again on every pass, so EINTR and wake-ups for standard
        // error never stretch the 5 s.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return fail("handset-sim printed no port within 5 s");
        pollfd p[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
        // Once DrainStderr has closed standard error at its end, only standard output is polled.
        const int r = poll(p, stderr_fd_ >= 0 ? 2 : 1, static_cast<int>(left));
        if (r <= 0) continue;
        // Standard error is emptied first, so the child cannot block on a full pipe while it is
        // waited for.
        if (stderr_fd_ >= 0 && p[1].revents != 0) DrainStderr();
        if (p[0].revents == 0) continue;
        char buffer[256];
        const ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // It ended: wait for it so that its status and all it said are at hand.
            WaitEnd(kStopTimeoutMs);
            return fail("handset-sim ended before it printed its port" +
                        (ended_ ? ", " + Ending() : std::string()));
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    // Trailing carriage returns and spaces go: "/dev/pts/7 \r\n" gives "/dev/pts/7"; anything
    // after the first newline is dropped.
    port_ = line.substr(0, line.find('\n'));
    while (!port_.empty() && (port_.back() == '\r' || port_.back() == ' ')) port_.pop_back();
    if (port_.empty()) return fail("handset-sim printed an empty port");
    capturing_ = false;
    // From here on standard error is passed straight through; what was held back during the start
    // is written out now so none of it is lost.
    WriteAll(STDERR_FILENO, captured_);
    captured_.clear();
    return true;
}

// Reads until the non-blocking pipe is empty or ends; at its end the descriptor is closed and set
// to -1, which stops this loop and makes later calls do nothing.
void SimProcess::DrainStderr() {
    char buffer[4096];
    while (stderr_fd_ >= 0) {
        const ssize_t n = read(stderr_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // nothing more for now
        if (n == 0) {
            CloseFd(stderr_fd_);
            return;
        }
        const std::string text(buffer, static_cast<std::size_t>(n));
        if (capturing_) {
            captured_ += text;
        } else {
            WriteAll(STDERR_FILENO, text);
        }
    }
}

void SimProcess::Reap(int status) {
    // The one place an ending is recorded; with pid_ at -1, Running, WaitEnd and Stop treat the
    // simulator as gone, and status -1 marks how it ended as unknown.
    ended_ = true;
    wait_status_ = status;
    pid_ = -1;
    g_sim_pid = -1;
}

// Waits for the simulator to end, taking in its standard error meanwhile so that it
// never blocks on a full pipe. False when it still runs at the deadline.
bool SimProcess::WaitEnd(int timeout_ms) {
    // waitpid is asked without blocking and the 10 ms poll on standard error serves as the pause
    // between tries, waking early to drain output when some arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            Reap(status);
            break;
        }
        if (r < 0 && errno != EINTR) {
            Reap(-1);  // reaped elsewhere: how it ended is unknown
            break;
        }
        // Checked after waitpid, so even a timeout of 0 tries once; false leaves pid_ set.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (stderr_fd_ >= 0) {
            pollfd p{stderr_fd_, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) DrainStderr();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Picks up what the simulator wrote just before it ended.
    DrainStderr();
    return true;
}

bool SimProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    // 0 means still running; EINTR is taken as running too and the next call asks again; any other
    // answer reaps.
    if (r == 0 || (r < 0 && errno == EINTR)) return true;
    Reap(r == pid_ ? status : -1);
    DrainStderr();
    return false;
}

int SimProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // When even SIGKILL and 2 s more do not reap it, pid_ stays set and the pipes below stay
        // open.
        if (!WaitEnd(kStopTimeoutMs)) {
            kill(pid_, SIGKILL);
            killed_ = true;
            WaitEnd(2000);
        }
    }
    // A simulator that cannot be reaped is left; its pipes go all the same.
    if (pid_ <= 0) CloseFds();
    // ended_ false covers a simulator never started; once it has ended, pid_ stays -1 and these
    // fields stay as they are, so every later call gives the same: exit(3) gives 3, a signal or a
    // kill gives -1.
    if (!ended_ || wait_status_ == -1 || killed_ || !WIFEXITED(wait_status_)) return -1;
    return WEXITSTATUS(wait_status_);
}

void SimProcess::CloseFds() {
    // Drains first, so the last output is passed on before the pipe closes.
    DrainStderr();
    CloseFd(stderr_fd_);
    CloseFd(stdout_fd_);
}

int SimProcess::ended_by_signal() const {
    // The status macros mean something only for a status waitpid gave, hence the -1 test.
    if (!ended_ || wait_status_ == -1 || !WIFSIGNALED(wait_status_)) return 0;
    return WTERMSIG(wait_status_);
}

// How it ended, to follow "ended": "by signal 11 (Segmentation fault)", "with exit status 1".
std::string SimProcess::Ending() const {
    if (wait_status_ == -1) return "in a way that could not be learnt";
    if (const int signal = ended_by_signal(); signal != 0) {
        // strsignal may give null, and then only the number is shown.
        const char* name = strsignal(signal);
        return "by signal " + std::to_string(signal) +
               (name != nullptr ? " (" + std::string(name) + ")" : std::string());
    }
    return "with exit status " + std::to_string(WEXITSTATUS(wait_status_));
}

std::string SimProcess::EndText() const {
    if (!ended_) return {};
    // Tested before the status, which after SIGKILL would read as an ending by signal 9.
    if (killed_) return "handset-sim did not end within 5 s of SIGTERM and was killed";
    if (wait_status_ != -1 && WIFEXITED(wait_status_) && WEXITSTATUS(wait_status_) == 0) return {};
    return "handset-sim ended " + Ending();
}

}  // namespace cli
