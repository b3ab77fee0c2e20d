// A station's workers on POSIX: forked with pipes (child_process.h), read through poll,
// asked through signals, reaped with waitpid.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "child_process.h"
#include "station_process.h"

namespace cli {

namespace {

// Reads the /proc/self/exe link so that workers run the same executable as the station; on any
// error it falls back to a fixed bare program name.
std::string SelfPath() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("borvane") : exe.string();
}

// fds[0] is the worker's output and fds[1] its channel, and a closed pipe is -1, which Wait skips
// and Open reports as closed. reaped is set once waitpid has answered, so the pid is then neither
// signalled nor waited for again.
struct Worker {
    pid_t pid = -1;
    int fds[2] = {-1, -1};  // its output, its channel
    bool reaped = false;
    WorkerEnd end;
};

// Resets fd to -1, so a second call, as the destructor makes for a pipe that Wait already closed,
// does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

long CurrentProcessId() {
    return static_cast<long>(getpid());
}

struct WorkerGroup::Platform {
    std::vector<Worker> workers;
};

WorkerGroup::WorkerGroup() : platform_(std::make_unique<Platform>()) {}

// Only closes the pipe ends still open; workers are neither signalled nor waited for here.
WorkerGroup::~WorkerGroup() {
    for (auto& w : platform_->workers) {
        CloseFd(w.fds[0]);
        CloseFd(w.fds[1]);
    }
}

// The returned index names the worker in every other method, and it stays valid because workers
// are only appended. On failure it returns -1 and leaves error to StartPipedChild.
int WorkerGroup::Start(const std::vector<std::string>& args, std::string* error) {
    const PipedChild child =
        StartPipedChild(SelfPath(), args, ErrorOutput::kWithOutput, /*channel=*/true, error);
    if (child.pid < 0) return -1;
    Worker w;
    w.pid = child.pid;
    w.fds[0] = child.out_fd;
    w.fds[1] = child.channel_fd;
    platform_->workers.push_back(w);
    return static_cast<int>(platform_->workers.size() - 1);
}

// Polls every open pipe of every worker, and does one read of at most 4096 bytes per ready pipe,
// each read giving one piece. For example, with worker 0's channel already closed, two workers
// give three pollfds with owners (0,0), (1,0) and (1,1). A timeout or a poll failure returns no
// pieces.
std::vector<WorkerGroup::Piece> WorkerGroup::Wait(int timeout_ms) {
    std::vector<pollfd> fds;
    std::vector<std::pair<int, int>> owners;  // worker, pipe
    auto& workers = platform_->workers;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        for (int p = 0; p < 2; ++p) {
            if (workers[i].fds[p] < 0) continue;
            fds.push_back({workers[i].fds[p], POLLIN, 0});
            owners.push_back({static_cast<int>(i), p});
        }
    }
    std::vector<Piece> pieces;
    const int ready = poll(fds.data(), fds.size(), timeout_ms);
    for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k) {
        // A nonzero revents also covers POLLHUP and POLLERR, after which read returns 0 or fails,
        // so the pipe is closed below.
        if (fds[k].revents == 0) continue;
        const auto [i, p] = owners[k];
        int& fd = workers[i].fds[p];
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // An interrupted read leaves the pipe open for the next Wait to poll again.
        if (n < 0 && errno == EINTR) continue;
        Piece piece;
        piece.worker = i;
        piece.channel = p == 1;
        // End of file or any other read error closes this pipe for good and reports it as a closed
        // piece.
        if (n <= 0) {
            CloseFd(fd);
            piece.closed = true;
        } else {
            piece.data.assign(buffer, static_cast<std::size_t>(n));
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

bool WorkerGroup::Open(int i, bool channel) const {
    return platform_->workers[i].fds[channel ? 1 : 0] >= 0;
}

// SIGUSR1 reaches the drain handler that ListenToStation installs in the worker. No signal is sent
// once the worker is reaped, because its pid may have been reused.
void WorkerGroup::Drain(int i) {
    const Worker& w = platform_->workers[i];
    if (w.pid > 0 && !w.reaped) kill(w.pid, SIGUSR1);
}

void WorkerGroup::Stop(int i, int signal) {
    const Worker& w = platform_->workers[i];
    if (w.pid > 0 && !w.reaped) kill(w.pid, signal);
}

// Never blocks: it returns false while the worker still runs. The first successful wait stores the
// end, and later calls return that stored end without calling waitpid again.
bool WorkerGroup::Ended(int i, WorkerEnd* end) {
    Worker& w = platform_->workers[i];
    if (!w.reaped) {
        int status = 0;
        const pid_t r = waitpid(w.pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return false;
        w.reaped = true;
        // A waitpid error other than EINTR is recorded as exit status 1.
        if (r < 0) {
            w.end.exit_code = 1;
        } else if (WIFEXITED(status)) {
            w.end.exit_code = WEXITSTATUS(status);
        } else {
            w.end.signal = WTERMSIG(status);
            w.end.exit_code = 128 + w.end.signal;
        }
        w.end.text = w.end.signal != 0
                         ? "signal " + std::to_string(w.end.signal) + ", " + strsignal(w.end.signal)
                         : "exit status " + std::to_string(w.end.exit_code);
    }
    *end = w.end;
    return true;
}

// On POSIX the value is already a usable descriptor, so it is returned unchanged.
int OpenWorkerChannel(int value) {
    return value;
}

// The stop callback goes unused here because the station's kill delivers stop signals directly.
// Without on_drain, SIGUSR1 keeps its default action. sa_flags stays zero, so calls interrupted by
// the handler fail with EINTR instead of restarting.
void ListenToStation(void (*)(int), void (*on_drain)(int)) {
    if (on_drain == nullptr) return;
    struct sigaction sa {};
    sa.sa_handler = on_drain;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace cli
