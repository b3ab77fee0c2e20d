/*
 * Starts helper programs with fork and execv. StartChild puts the child in its own process group
 * and asks for SIGTERM if the parent dies. It also points stdout, stderr and an optional extra
 * descriptor on fd 3 where the caller asked, and stdin at /dev/null. StartPipedChild makes
 * close-on-exec pipes, hands their write ends to StartChild and returns the read ends in a
 * PipedChild. It then closes its own copies of the write ends so reads see end-of-file once the
 * child exits.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

// Only async-signal-safe calls between fork and exec.
void WriteText(int fd, const char* text) {
    (void)!write(fd, text, std::strlen(text));
}

}  // namespace

pid_t StartChild(const std::string& program, const std::vector<std::string>& args,
                 const ChildWiring& wiring, std::string* error) {
    // argv is built before fork so the child allocates nothing. Its pointers borrow from program
    // and args, which stay alive until execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // A parent that died before the request took effect is no longer there to
        // signal the child.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
        setpgid(0, 0);
        // dup2 leaves the new descriptor without close-on-exec, so the O_CLOEXEC pipe ends survive
        // execv. When stdout and stderr are given the same fd, both go into one pipe.
        if (wiring.stdout_fd >= 0) dup2(wiring.stdout_fd, STDOUT_FILENO);
        if (wiring.stderr_fd >= 0) dup2(wiring.stderr_fd, STDERR_FILENO);
        // dup2 of fd 3 onto itself would not clear close-on-exec, so the flag is cleared directly.
        if (wiring.extra_fd == 3) {
            fcntl(3, F_SETFD, 0);  // already in place: keep it across exec
        } else if (wiring.extra_fd >= 0) {
            dup2(wiring.extra_fd, 3);
        }
        // stdin comes from /dev/null so the child cannot read the caller's terminal.
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        execv(program.c_str(), argv.data());
        // The error text is taken right after execv, before the writes below can change errno.
        const char* why = std::strerror(errno);
        WriteText(STDERR_FILENO, "cannot run ");
        WriteText(STDERR_FILENO, program.c_str());
        WriteText(STDERR_FILENO, ": ");
        WriteText(STDERR_FILENO, why);
        WriteText(STDERR_FILENO, "\n");
        _exit(127);
    }
    setpgid(pid, pid);  // also from here: whichever runs first, the group exists
    return pid;
}

PipedChild StartPipedChild(const std::string& program, const std::vector<std::string>& args,
                           ErrorOutput err, bool channel, std::string* error) {
    // Read and write ends of the output, error and channel pipes.
    int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    const auto close_all = [&fds] {
        for (auto& pair : fds) {
            for (int& fd : pair) {
                if (fd >= 0) close(fd);
                fd = -1;
            }
        }
    };
    // The output pipe is always made, the error pipe only for ErrorOutput::kOwnPipe, and the
    // channel pipe only on request. Pipes not made stay -1, both in the wiring and in the returned
    // fields.
    const bool wanted[3] = {true, err == ErrorOutput::kOwnPipe, channel};
    for (int i = 0; i < 3; ++i) {
        if (wanted[i] && pipe2(fds[i], O_CLOEXEC) != 0) {
            *error = std::string("pipe: ") + std::strerror(errno);
            close_all();
            return {};
        }
    }
    ChildWiring wiring;
    wiring.stdout_fd = fds[0][1];
    // Without its own pipe, stderr shares the output pipe.
    wiring.stderr_fd = err == ErrorOutput::kOwnPipe ? fds[1][1] : fds[0][1];
    wiring.extra_fd = fds[2][1];
    const pid_t pid = StartChild(program, args, wiring, error);
    if (pid < 0) {
        close_all();
        return {};
    }
    PipedChild child;
    child.pid = pid;
    child.out_fd = fds[0][0];
    child.err_fd = fds[1][0];
    child.channel_fd = fds[2][0];
    for (auto& pair : fds) {
        if (pair[1] >= 0) close(pair[1]);
    }
    return child;
}

}  // namespace cli
