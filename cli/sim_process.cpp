/*
 * Runs the handset simulator as a child in its own process group, takes the port path from the
 * first line it prints on standard output, and stops it with SIGTERM, then SIGKILL. Start and Stop
 * share pid_, stdout_fd_ and the global g_sim_pid, which is set while a child exists. Stop clears
 * all three, and the destructor calls it, so both a failed Start and a destroyed object end the
 * child.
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

namespace cli {

volatile pid_t g_sim_pid = -1;

namespace {

constexpr int kStartTimeoutMs = 5000;

// Polls waitpid every 10 ms instead of blocking, so a child that ignores SIGTERM cannot hang the
// caller. Returns the exit code, -1 for a death by signal or a waitpid error, or -2 when
// timeout_ms passes and the child is still running.
int WaitExit(pid_t pid, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

SimProcess::~SimProcess() { Stop(); }

bool SimProcess::Start(const std::string& program, const std::vector<std::string>& args,
                       std::string* error) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        // The dup2 copy of the pipe survives exec while the O_CLOEXEC original closes. Standard
        // input becomes /dev/null, so the simulator never reads the terminal.
        dup2(pipe_fds[1], STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        // Code past execv runs only when it failed: the reason goes to stderr through plain write
        // calls, and 127 is the shell's status for a program that could not run.
        execv(program.c_str(), argv.data());
        const char* why = std::strerror(errno);
        (void)!write(STDERR_FILENO, "borvane: cannot run handset-sim: ", 33);
        (void)!write(STDERR_FILENO, why, std::strlen(why));
        (void)!write(STDERR_FILENO, "\n", 1);
        _exit(127);
    }
    setpgid(pid, pid);  // also from here: whichever runs first, the group exists
    // The parent closes its write end so that read returns end of file once the child exits,
    // instead of blocking.
    close(pipe_fds[1]);
    pid_ = pid;
    g_sim_pid = pid;
    stdout_fd_ = pipe_fds[0];

    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // Reads until a newline arrives, with each poll limited to what is left of the 5 s deadline. A
    // poll timeout loops back to the deadline check, and end of file means the child ended, so
    // Stop reaps it for its status.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            *error = "handset-sim printed no port within 5 s";
            Stop();
            return false;
        }
        pollfd p{stdout_fd_, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buffer[256];
        const ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int status = Stop();
            *error = "handset-sim ended before it printed its port (exit status " +
                     std::to_string(status) + ")";
            return false;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    port_ = line.substr(0, line.find('\n'));
    while (!port_.empty() && (port_.back() == '\r' || port_.back() == ' ')) port_.pop_back();
    if (port_.empty()) {
        Stop();
        *error = "handset-sim printed an empty port";
        return false;
    }
    return true;
}

int SimProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = WaitExit(pid_, 5000);
    if (status == -2) {
        kill(pid_, SIGKILL);
        WaitExit(pid_, 2000);
        status = -1;
    }
    pid_ = -1;
    g_sim_pid = -1;
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
        stdout_fd_ = -1;
    }
    return status;
}

}  // namespace cli
