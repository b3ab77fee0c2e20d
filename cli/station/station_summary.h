// The end of a station run: a table of every handset's result (or, with --json, one
// object holding every worker's report), the failing handsets' messages and the verdict.
#pragma once

#include <string>
#include <vector>

#include "json_text.h"
#include "options.h"

namespace cli {

struct HandsetEnd {
    std::string base;  // the port's base name
    int exit_code = 0;
    Json report;  // the worker's JSON report (or the one made up for it)
};

struct StationEnd {
    const Options& options;
    std::vector<HandsetEnd> handsets;
    int stop_signal = 0;     // the first stop signal, 0 when none came
    std::string run_folder;  // the handsets' logs
    std::string started;     // UTC, ISO 8601
};

// The summary's status text of a worker's report: the verification's text for a
// MISMATCH, "stopped by the operator" for an INTERRUPTED run (not the time-out the stop
// caused), "no handset answered within N s" for a TIMEOUT, else the Status text.
std::string SummaryStatusText(const Json& report, int connect_timeout);

// Prints the summary and returns the station's exit status: 0 when all passed, 1 when
// any failed, 3 when any mismatched and none failed, 128 + the signal after a stop.
int PrintStationSummary(const StationEnd& end);

}  // namespace cli
