// Runs a program as a child process and collects its exit status and output.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace clitest {

struct ProcessResult {
    int exit_code = -1;  // the exit status, or 128 + signal when a signal ended it
    std::string out;
    std::string err;
};

// Runs program with args in directory cwd. on_started (optional) is called with the
// child's pid once it runs, on this thread, while the output is still being collected.
// stdout_closed gives the child a standard output whose reader has already gone (as
// "| head" does once it has read enough): every write to it fails.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd,
                         const std::function<void(pid_t)>& on_started = nullptr,
                         bool stdout_closed = false);

}  // namespace clitest
