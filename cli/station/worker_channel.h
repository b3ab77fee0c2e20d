// The line protocol between a station and its workers, on the descriptor the station
// gives each worker (--worker-channel FD). Lines:
//   "P PROGRESS UNITS BYTES WAITED"   the kernel's progress value, the plan, the seconds
//                                     waited for the handset (-1: not waiting)
//   "R JSON"                          the run's report, the worker's last line (with
//                                     --watch: one per handset)
//   "S STATE"                         with --watch: the port's state between handsets,
//                                     "remove" (the handset has ended and must go) or
//                                     "waiting" (it has gone: the next may come)
//   "E"                               the worker ends in order, its last line: a worker
//                                     whose channel ends without it was ended from
//                                     outside (killed, crashed), whatever its exit status
// The worker writes them (WorkerChannel), the station reads them (ParseWorkerLine).
#pragma once

#include <string>
#include <vector>

namespace cli {

// The worker's side. A channel whose reader has gone is left alone: the run goes on.
class WorkerChannel {
public:
    explicit WorkerChannel(int fd) : fd_(fd) {}
    bool open() const { return fd_ >= 0; }
    // Writes a progress line when it differs from the last one.
    void Progress(int value, int units, double bytes, double waited);
    void Report(const std::string& json);
    void State(const std::string& state);
    // The worker ends: the last line.
    void End();

private:
    void Write(const std::string& line);
    int fd_;
    std::string last_;
};

// One line as the station reads it.
struct WorkerLine {
    enum class Kind { kOther, kProgress, kReport, kState, kEnd };
    Kind kind = Kind::kOther;
    int value = 0;         // kProgress: the kernel's progress value
    int units = 0;         // the plan's units
    double bytes = 0.0;    // the plan's bytes
    double waited = -1.0;  // seconds waited for the handset, -1 when not waiting
    std::string report;    // kReport: the JSON text
    std::string state;     // kState: "remove" or "waiting"
};

// Reads a line of the protocol; kOther for anything else.
WorkerLine ParseWorkerLine(const std::string& line);

// Splits the complete lines off pending (a trailing "\r" dropped), leaving the rest.
std::vector<std::string> TakeLines(std::string& pending);

}  // namespace cli
