/*
 * Keeps one HandsetRow per handset and shows the rows in one of two ways. With a live terminal,
 * Draw rebuilds the whole block and rewrites it in place on standard error, moving the cursor up
 * over the drawn_ lines of the previous draw. Without one, Progress and WatchState print a line
 * only when the text differs from what told_ last held for that row, and Draw prints each result
 * once. Print clears the live block before writing the station's own line to stream_, then redraws
 * the block below it. Add must come before any use of an index, because rows_ and told_ grow
 * together.
 */
#include "station_view.h"

#include <cstdio>

#include "console.h"
#include "console_platform.h"

namespace cli {

namespace {

// What a row without a terminal has told last once its result is out.
constexpr const char* kResultTold = "\x01";

// Output longer than 255 characters is cut off by snprintf.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Cuts the text to width bytes, not display columns, then drops trailing spaces so that padding
// never ends a line.
std::string Fit(std::string text, std::size_t width) {
    if (text.size() > width) text.resize(width);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

// The counts are right-aligned at width. For example, at width 40, "  3 ok 1 fail" is 13 long, so
// the room is 27, and the state is cut and padded to 27 before the counts are added. When the
// counts don't fit, the room is 0 and only the counts remain, cut to width.
std::string WatchPortLine(const HandsetRow& row, const std::string& state_text, std::size_t width) {
    const std::string counts = Format("  %d ok %d fail", row.passed, row.failed);
    const std::size_t room = width > counts.size() ? width - counts.size() : 0;
    std::string line = Fit(state_text, room);
    line.resize(room, ' ');
    return Fit(line + counts, width);
}

std::string WatchTotalLine(const WatchTotals& t, std::size_t width) {
    // Worked example: 24 passed and 1 failed in 761 s give 96.0 %, 25*3600/761 = 118.26, shown as
    // "118/h", and "run 0:12:41".
    const int ended = t.passed + t.failed;
    // Each handset runs once, so its first run is its only one.
    const std::string yield =
        ended > 0 ? Format("%.1f %%", 100.0 * t.passed / ended) : std::string("-");
    // Below one second the rate shows "-" instead of dividing by a near-zero time.
    const std::string per_hour =
        t.seconds >= 1.0 ? Format("%.0f/h", ended * 3600.0 / t.seconds) : std::string("-");
    const long s = static_cast<long>(t.seconds);
    std::string line =
        Format("total %d: %d ok %d fail  first-pass yield %s  %s  run %ld:%02ld:%02ld", ended,
               t.passed, t.failed, yield.c_str(), per_hour.c_str(), s / 3600, s / 60 % 60, s % 60);
    return Fit(line, width);
}

void StationView::WatchState(std::size_t i, const std::string& state) {
    HandsetRow& h = rows_[i];
    h.watch_state = state;
    // Without a terminal the runs' phases tell the rest.
    if (!live_ && !quiet_ && !state.empty() && state != told_[i]) {
        told_[i] = state;
        Print("[" + h.base + "] " + state);
    }
}

std::size_t StationView::Add(const std::string& base) {
    HandsetRow row;
    row.base = base;
    row.phase_started = row.counted_at = NowSeconds();
    rows_.push_back(std::move(row));
    told_.emplace_back();
    return rows_.size() - 1;
}

void StationView::Progress(std::size_t i, const WorkerLine& line) {
    HandsetRow& h = rows_[i];
    const ProgressState state = frontend::binding::DecodeProgress(line.value);
    const double now = NowSeconds();
    // A phase change restarts both clocks, while a new count moves only counted_at. StationLine
    // receives both the time in the phase and the time from the phase start to the last count.
    if (state.phase != h.state.phase) {
        h.phase_started = h.counted_at = now;
    } else if (state.count != h.state.count) {
        h.counted_at = now;
    }
    h.state = state;
    h.units = line.units;
    h.bytes = line.bytes;
    h.waited = line.waited;
    // A non-negative waited value means the worker is waiting, so the told text becomes "waiting
    // for the handset" instead of the phase word.
    const std::string phase = line.waited >= 0 ? "waiting for the handset" : PhaseWord(state.phase);
    if (!live_ && !quiet_ && phase != told_[i]) {
        told_[i] = phase;
        Print("[" + h.base + "] " + phase);
    }
}

void StationView::Print(const std::string& line) {
    // Moves the cursor up over the block on standard error and clears to the end of the screen.
    // Draw must then use force, because last_block_ still equals the block just erased.
    if (live_ && drawn_ > 0) {
        std::fprintf(stderr, "\033[%dA\033[J", drawn_);
        drawn_ = 0;
    }
    std::fprintf(stream_, "%s\n", line.c_str());
    std::fflush(stream_);
    if (live_) Draw(true);
}

void StationView::Draw(bool force) {
    if (!live_) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            // The marker in told_ makes each result print exactly once; it is set even when quiet,
            // so nothing prints later either.
            if (rows_[i].result.empty() || told_[i] == kResultTold) continue;
            told_[i] = kResultTold;
            if (!quiet_) {
                std::fprintf(stream_, "[%s] %s\n", rows_[i].base.c_str(), rows_[i].result.c_str());
                std::fflush(stream_);
            }
        }
        return;
    }
    const double now = NowSeconds();
    // Measured at each draw: the terminal may have been resized.
    const std::size_t width = TerminalLineWidth();
    std::string block;
    for (const auto& h : rows_) {
        // The per-unit size is 0 while no unit has been counted, which avoids dividing by zero.
        const double per_unit = h.units > 0 ? h.bytes / h.units : 0.0;
        std::string line;
        if (watch_ && !h.watch_state.empty()) {
            line =
                WatchPortLine(h, Format("%-12s %s", h.base.c_str(), h.watch_state.c_str()), width);
        } else {
            line = StationLine(h.base, h.state, h.units, per_unit,
                               {now - h.phase_started, h.counted_at - h.phase_started}, h.waited,
                               h.result, width);
            if (watch_) line = WatchPortLine(h, line, width);
        }
        // Each line starts with a carriage return and a clear-line sequence, so a shorter line
        // leaves no remnants of the previous draw.
        block += "\r\033[K" + line + "\n";
    }
    if (watch_) block += "\r\033[K" + WatchTotalLine(totals_, width) + "\n";
    // What the station is doing beyond its ports, on a line of its own.
    if (watch_ && !totals_.note.empty()) block += "\r\033[K" + Fit(totals_.note, width) + "\n";
    // An unchanged block is not rewritten unless forced.
    if (!force && block == last_block_) return;
    last_block_ = block;
    if (drawn_ > 0) std::fprintf(stderr, "\033[%dA", drawn_);
    std::fputs(block.c_str(), stderr);
    std::fflush(stderr);
    // This is how many lines the next Draw or Print moves up over.
    drawn_ = static_cast<int>(rows_.size()) + (watch_ ? 1 : 0) + (totals_.note.empty() ? 0 : 1);
}

}  // namespace cli
