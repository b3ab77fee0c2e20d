// A handset-sim process serving a pseudo-terminal for the length of one command. It
// runs in its own process group, so that Ctrl-C reaches only the tool, which then stops
// the kernel first and the simulator after it (the simulator saves its flash on exit).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cli {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts program with args and reads the pseudo-terminal's path from the first line
    // of its standard output. False with *error when it cannot start or says nothing
    // within a few seconds.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               std::string* error);

    const std::string& port() const { return port_; }
    pid_t pid() const { return pid_; }

    // SIGTERM and wait (SIGKILL after 5 s). Returns the exit status, or -1 when it did
    // not end by itself or was not running.
    int Stop();

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;  // kept open while it runs, so a later line does not kill it
    std::string port_;
};

// The process id of the running simulator for the signal handler's last resort; -1
// when none runs.
extern volatile pid_t g_sim_pid;

}  // namespace cli
