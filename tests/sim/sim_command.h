// The handset-sim executable as a child process of a test: started with arguments, its
// first line of standard output read, waited for with what it said on standard error.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace simtest {

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
    int err = -1;  // the child's standard error, read by Wait
};

// Drops the capabilities that let root write into a folder without write permission, so
// that a read-only folder refuses root too; the bounding set holds them back across the
// exec. False when this process may not drop them.
inline bool DropFileOverride() {
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) return false;
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return true;
}

inline constexpr int kCannotDrop = 126;

inline Child Spawn(const std::vector<std::string>& args, bool without_file_override = false) {
    int out_fds[2];
    int err_fds[2];
    if (pipe(out_fds) != 0) return {};
    if (pipe(err_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fds[1], STDOUT_FILENO);
        dup2(err_fds[1], STDERR_FILENO);
        for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) close(fd);
        if (without_file_override && geteuid() == 0 && !DropFileOverride()) _exit(kCannotDrop);
        std::vector<char*> argv{const_cast<char*>(HANDSET_SIM_EXECUTABLE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_fds[1]);
    close(err_fds[1]);
    return {pid, fdopen(out_fds[0], "r"), err_fds[0]};
}

// The exit code (-1 for a death by a signal); *err receives what it wrote on stderr.
inline int Wait(Child& child, std::string* err = nullptr) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(child.err, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(child.err);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (child.out != nullptr) std::fclose(child.out);
    if (err != nullptr) *err = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line of standard output (the slave's path), without its newline.
inline std::string FirstLine(Child& child) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, child.out) == nullptr) return {};
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace simtest
