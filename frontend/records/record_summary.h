// The station record summed up, per port and per file set: handsets, runs, passes, fails,
// first-pass yield and the mean time of a passing run, as `borvane records --summary`
// shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station_record.h"

namespace records {

// A file of a set: its name without the folder, and its SHA-256 (empty when unknown).
struct SetFile {
    std::string name;
    std::string sha256;
};

struct SummaryRow {
    std::string port;
    std::vector<SetFile> files;  // the run's files in download order
    int handsets = 0;            // distinct handsets (see HandsetKey)
    int runs = 0;
    int passes = 0;  // runs that came to PASS (or OK)
    int fails = 0;   // every other run: FAIL, MISMATCH, TIMEOUT, INTERRUPTED, ...
    // The share of handsets whose first run in the selection passed, 0..1.
    double first_pass_yield = 0.0;
    // The mean seconds of the passing runs (a failing run ends early and says nothing of
    // the time a handset takes); 0 when none passed.
    double mean_seconds = 0.0;
};

// What tells one handset from another in a summary: its seed stamp record, which the
// handset keeps across runs. A run without one (it failed before the stamps were read),
// or with an erased one (all 0xFF or all 0x00, which every new handset has), cannot be
// told apart and counts as a handset of its own. Empty for such a run.
std::string HandsetKey(const Record& record);

// The flash runs of records (oldest first) summed up per port and file set, in the order
// each group first appears.
std::vector<SummaryRow> Summarize(const std::vector<Record>& records);

}  // namespace records
