#include "station_view.h"

#include "console.h"
#include "console_platform.h"

namespace cli {

namespace {

// What a row without a terminal has told last once its result is out.
constexpr const char* kResultTold = "\x01";

}  // namespace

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
    if (state.phase != h.state.phase) {
        h.phase_started = h.counted_at = now;
    } else if (state.count != h.state.count) {
        h.counted_at = now;
    }
    h.state = state;
    h.units = line.units;
    h.bytes = line.bytes;
    h.waited = line.waited;
    const std::string phase = line.waited >= 0 ? "waiting for the handset" : PhaseWord(state.phase);
    if (!live_ && !quiet_ && phase != told_[i]) {
        told_[i] = phase;
        Print("[" + h.base + "] " + phase);
    }
}

void StationView::Print(const std::string& line) {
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
        const double per_unit = h.units > 0 ? h.bytes / h.units : 0.0;
        block += "\r\033[K" +
                 StationLine(h.base, h.state, h.units, per_unit,
                             {now - h.phase_started, h.counted_at - h.phase_started}, h.waited,
                             h.result, width) +
                 "\n";
    }
    if (!force && block == last_block_) return;
    last_block_ = block;
    if (drawn_ > 0) std::fprintf(stderr, "\033[%dA", drawn_);
    std::fputs(block.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = static_cast<int>(rows_.size());
}

}  // namespace cli
