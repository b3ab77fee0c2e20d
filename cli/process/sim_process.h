// A handset-sim process serving a pseudo-terminal for the length of one command. It
// runs in its own process group, so that Ctrl-C reaches only the tool, which then stops
// the kernel first and the simulator after it (the simulator saves its flash on exit).
// It gets SIGTERM when the thread that started it ends, so that a tool killed outright
// (kill -9, or SIGPIPE in `borvane ... | head`) does not leave it running to save stale
// flash over a later run's work.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cli {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();  // Stop
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts program with args and reads the pseudo-terminal's path from the first line
    // of its standard output. Call it from a thread that lives as long as the simulator
    // should (the main thread): the simulator gets SIGTERM when that thread ends. False
    // with *error when it cannot start or says nothing within a few seconds; when it
    // ended and said why on its standard error, *error carries that, e.g. "handset-sim
    // could not start: flash state file F is in use by process N (handset-sim)".
    bool Start(const std::string& program, const std::vector<std::string>& args,
               std::string* error);

    const std::string& port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Whether the simulator still runs. When it has ended (a crash, say), it is reaped
    // and ended_by_signal and EndText tell how.
    bool Running();

    // SIGTERM and wait (SIGKILL after 5 s). Returns the exit status, or -1 when it ended
    // by a signal, had to be killed or was never started; once it has ended, every call
    // returns the same. The simulator's standard error, taken over for Start, is passed
    // on to this process's standard error (the simulator writes there at its end).
    int Stop();

    // The signal that ended the simulator; 0 while it runs, when it exited by itself or
    // was never started.
    int ended_by_signal() const;
    // How the simulator ended when that deserves a warning; empty while it runs, when it
    // exited with status 0 or was never started. "handset-sim ended by signal 11
    // (Segmentation fault)", "handset-sim ended with exit status 1", "handset-sim did not
    // end within 5 s of SIGTERM and was killed".
    std::string EndText() const;

private:
    void Reap(int status);
    bool WaitEnd(int timeout_ms);
    void DrainStderr();
    void CloseFds();

    std::string Ending() const;

    pid_t pid_ = -1;
    std::string port_;
    int stdout_fd_ = -1;  // kept open while it runs, so a later line does not kill it
    int stderr_fd_ = -1;
    bool capturing_ = false;  // stderr goes into captured_ (during Start) or is passed on
    std::string captured_;
    bool ended_ = false;    // reaped (or lost: its status is unknown)
    int wait_status_ = -1;  // as waitpid gave it; -1 when unknown
    bool killed_ = false;   // by Stop's SIGKILL
};

// The process id of the running simulator for the signal handler's last resort; -1
// when none runs.
extern volatile pid_t g_sim_pid;

// The signal handler's last resort: SIGTERM to the running simulator, if one runs.
// Safe in a signal handler.
void EndSimulatorNow();

}  // namespace cli
