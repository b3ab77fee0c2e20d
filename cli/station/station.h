// A production station: one command on several handsets at once. The kernel keeps one
// state per process, so the tool starts itself once per port as a worker (a single run
// with that --port) and follows each through a channel of lines: the progress as it
// changes and, at the end, the worker's JSON report. The parent draws one view of all
// handsets, keeps each handset's log in a run folder, passes a stop on to every worker
// and sums up.
#pragma once

#include <signal.h>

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
};

// Runs the command on every handset and returns the exit status: 0 when all passed, 1
// when any failed, 3 when any mismatched and none failed, 128 + the signal after a stop.
// stop_signal is the first stop signal received, 0 while none came.
int RunStation(const StationRun& run, const volatile sig_atomic_t& stop_signal);

}  // namespace cli
