// A production station: one command on several handsets at once. The kernel keeps one
// state per process, so the tool starts itself once per port as a worker (a single run
// with that --port) and follows each through a channel of lines: the progress as it
// changes and, at the end, the worker's JSON report. The parent draws one view of all
// handsets, keeps each handset's log in a run folder, passes a stop on to every worker
// and sums up.
#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "options.h"

namespace cli {

struct StationRun {
    const Options& options;
    std::string start_dir;           // absolute
    std::vector<std::string> files;  // the command's FILE operands, absolute
    std::string output;              // -o, absolute; empty when not given
    std::string records_file;        // absolute; empty with --no-records
    std::string started;             // UTC, ISO 8601
    // Called when a worker has reported a handset's end (its record appended), so that
    // the forwarding to the line server need not wait for its next look; may be empty.
    std::function<void()> record_appended;
};

// The stop signals the process has received.
struct StopSignals {
    const volatile sig_atomic_t& first;  // the first, 0 while none came
    const volatile sig_atomic_t& count;  // how many came
    const volatile sig_atomic_t& last;   // the latest
};

// Runs the command on every handset and returns the exit status: 0 when all passed, 1
// when any failed, 3 when any mismatched and none failed, 128 + the signal after a stop.
//
// With --watch each port takes handset after handset until --max-units handsets have
// ended, the profile's passes are reached, or the operator stops it: the first Ctrl-C
// takes no new handset and lets the running ones finish (the station then ends as if
// they had been the last: 0 when every handset passed, 1 when any failed), a second one
// or SIGTERM stops every handset now (128 + that signal).
int RunStation(const StationRun& run, const StopSignals& stop);

}  // namespace cli
