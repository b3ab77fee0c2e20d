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
};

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
    std::string last_block_;
};

}  // namespace cli
