// The processes of a station, as the platform has them: the station's side starts one
// worker per handset, reads what each writes (its output, which is its log, and its
// channel, worker_channel.h), passes requests on to it and learns how it ended; the
// worker's side opens its channel and hears the station's requests. The station's logic
// (station.cpp) sees only this.
//
// POSIX (station_process_posix.cpp): the worker's channel is its descriptor 3
// ("--worker-channel 3"); the requests are signals: SIGUSR1 to take no new handset, the
// stop signal itself (SIGINT, SIGTERM, SIGHUP) to stop now. Each worker runs in a process
// group of its own and gets SIGTERM when the station dies.
//
// Windows (station_process_win32.cpp): the worker's channel is the write end of an
// anonymous pipe it inherits, named on its command line by the handle's value
// ("--worker-channel 412"). The requests go through a second inherited pipe, the worker's
// standard input, one line each: "drain" to take no new handset, "stop N" to stop now as
// after the stop signal N (2: Ctrl-C, 15: the system's request to end); a worker whose
// standard input ends (the station has died) stops as after 15. Workers have no console
// of their own, so the operator's Ctrl-C reaches the station alone, which passes it on.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// How a worker ended.
struct WorkerEnd {
    int exit_code = -1;  // the exit status, or 128 + the signal that ended it
    int signal = 0;      // the signal that ended it (POSIX), 0 when it exited
    // In words: "exit status 1", "signal 9, Killed", on Windows "exception 0xC0000005"
    // for a process ended by an exception (its exit_code is then 1).
    std::string text;
};

// This process's id, for the run folder's name.
long CurrentProcessId();

// The workers of one station. Not thread-safe: one thread starts, reads and reaps them.
class WorkerGroup {
public:
    WorkerGroup();
    ~WorkerGroup();  // closes the station's ends of the pipes; the workers are not waited for
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Starts this program again with args (WorkerArguments: the value after
    // "--worker-channel" is replaced by the channel this platform passes). Its standard
    // output and error share one pipe, its channel another. The worker's index, or -1
    // with *error.
    int Start(const std::vector<std::string>& args, std::string* error);

    // What came from the workers while waiting: data of a worker's output or channel;
    // closed when that pipe has ended (then data is empty).
    struct Piece {
        int worker = -1;
        bool channel = false;
        std::string data;
        bool closed = false;
    };
    // Waits up to timeout_ms for any output of the workers whose pipes are open, and
    // returns what is there (each pipe's end once). Empty after the time-out.
    std::vector<Piece> Wait(int timeout_ms);

    // Whether worker i's output or channel is still open.
    bool Open(int i, bool channel) const;

    // Asks worker i to take no new handset (with --watch).
    void Drain(int i);
    // Asks worker i to stop now as after signal (SIGINT, SIGTERM, SIGHUP): it stops its
    // kernel, releases it and reports.
    void Stop(int i, int signal);

    // Whether worker i has ended; once it has, *end says how (it is reaped then).
    bool Ended(int i, WorkerEnd* end);

private:
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

// The worker's side.

// The descriptor to write the channel to, from the value after --worker-channel (a
// descriptor on POSIX, a pipe's handle on Windows); -1 when there is none.
int OpenWorkerChannel(int value);

// Makes the worker hear the station: on_stop(signal) for a request to stop now, on_drain
// for one to take no new handset (nullptr: not wanted). POSIX: the stop signals' handlers
// are the process's own (InstallStopHandlers); SIGUSR1 calls on_drain. Windows: a thread
// reads the requests from standard input. Either handler must only set flags.
void ListenToStation(void (*on_stop)(int signal), void (*on_drain)(int signal));

}  // namespace cli
