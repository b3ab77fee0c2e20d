/*
 * Forks and execs a program with its standard output and error on two close-on-exec pipes, then
 * polls both and appends what arrives to the result until each pipe reaches end of file. An
 * optional callback gets the child's pid on a separate thread while reading continues, and that
 * thread is joined before returning. The child is reaped during or after the loop, and its status
 * becomes exit_code; if the pipes or the fork fail, exit_code stays -1.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace clitest {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::function<void(pid_t)>& on_started,
                         bool stdout_closed) {
    ProcessResult result;
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    if (stdout_closed) {
        // The reading end is gone before the child starts, so its very first write fails.
        close(out_pipe[0]);
        // Putting /dev/null in this slot keeps a valid descriptor for poll; its first read returns
        // 0, which closes it like an ordinary end of file.
        out_pipe[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // 126 for a failed chdir and 127 for a failed exec keep the two failures apart in
        // exit_code.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Without closing the parent's write ends, the reads would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    std::thread notifier;
    if (on_started) notifier = std::thread([&] { on_started(pid); });

    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    int status = 0;
    bool exited = false;
    // A process the child left behind (a simulator it could not stop) may hold the
    // pipes open: once the child has ended, what arrives within a grace period counts.
    int grace_polls = 10;
    while (open_count > 0) {
        const int ready = poll(fds, 2, 200);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (ready == 0) {
            // Ten quiet 200 ms polls after the exit, not necessarily in a row, end the loop: about
            // two seconds.
            if (exited && --grace_polls <= 0) break;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    while (!exited && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (notifier.joinable()) notifier.join();
    // For example, SIGINT (signal 2) gives 130.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace clitest
