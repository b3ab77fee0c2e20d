// What a station shows while its handsets run. With a terminal on standard error: one
// line per handset, redrawn in place and as wide as the terminal. Without one: a line
// whenever a handset's phase changes and one with its result. Lines of the station's
// own (-v's log lines) go above the view.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "progress_text.h"
#include "worker_channel.h"

namespace cli {

struct HandsetRow {
    std::string base;  // the port's base name
    ProgressState state{frontend::binding::Phase::kIdle, 0};
    int units = 0;
    double bytes = 0.0;
    double waited = -1.0;
    double phase_started = 0.0;
    double counted_at = 0.0;
    std::string result;  // empty while it runs
    // With --watch: what the port shows instead of a run ("PASS, remove the handset"),
    // empty while a handset runs or the port waits; the handsets passed and failed.
    std::string watch_state;
    int passed = 0;
    int failed = 0;
};

// The station's totals with --watch, for the line under the ports.
struct WatchTotals {
    int passed = 0;
    int failed = 0;
    double seconds = 0.0;  // the station's time run
    std::string note;      // what the station is doing beyond its ports ("no new handset")
};

// "sim-1        PASS, remove the handset" and the port's counts, in width columns.
std::string WatchPortLine(const HandsetRow& row, const std::string& state_text, std::size_t width);

// "total 25: 24 ok 1 fail  first-pass yield 96.0 %  118/h  run 0:12:41", in width
// columns (the note goes on a line of its own under it).
std::string WatchTotalLine(const WatchTotals& totals, std::size_t width);

class StationView {
public:
    // live: redraw in place on standard error; stream takes the other lines.
    StationView(bool live, bool quiet, std::FILE* stream)
        : live_(live), quiet_(quiet), stream_(stream) {}

    // A handset to show, in the order of its line; its index.
    std::size_t Add(const std::string& base);
    HandsetRow& row(std::size_t i) { return rows_[i]; }

    // A progress line of handset i's worker.
    void Progress(std::size_t i, const WorkerLine& line);

    // Writes a line of the station's own above the view.
    void Print(const std::string& line);

    // With --watch: a total line under the ports, and each port's counts.
    void SetWatch(bool watch) { watch_ = watch; }
    WatchTotals& totals() { return totals_; }
    // Handset i's port now shows state (empty: back to its runs); without a terminal a
    // line says so.
    void WatchState(std::size_t i, const std::string& state);

    // Redraws the view (live: only when it changed, unless force); without a terminal,
    // tells each result once.
    void Draw(bool force);

private:
    const bool live_;
    const bool quiet_;
    std::FILE* const stream_;
    std::vector<HandsetRow> rows_;
    std::vector<std::string> told_;  // per row: the phase or result told last without a terminal
    int drawn_ = 0;                  // lines of the view on the terminal
    bool watch_ = false;
    WatchTotals totals_;
    std::string last_block_;
};

}  // namespace cli
