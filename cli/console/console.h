// Everything the tool shows a person: the kernel's log lines and messages, the progress
// line on standard error, the result and the errors. The kernel's hooks call in from
// the worker thread while the main thread redraws the progress line, so every output
// goes through one lock and a log line never lands inside the progress line.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "log_text.h"
#include "progress_text.h"

namespace cli {

class Console {
public:
    // quiet: only the result and errors. json: the result is printed by the caller as a
    // JSON object on standard output, so log lines go to standard error instead.
    Console(bool quiet, bool json);

    // Host hooks of the kernel (installed through dl_SetHostHooks).
    static void OnKernelLog(const char* text, void* user);
    static void OnKernelMessage(const char* text, const char* caption, void* user);

    // What the counted phases are counted against: total units and the bytes they stand
    // for. Called from the worker whenever a new file or operation starts.
    void SetPlan(int total_units, double total_bytes);

    // One poll of the kernel's progress value (main thread, every 50 ms). waited is how
    // long the link has waited for the handset to answer, negative when it is not
    // waiting; connect_timeout is the wait's limit in seconds (0: none).
    void Tick(int progress_value, double waited = -1.0, const std::string& port = {},
              int connect_timeout = 0);
    // Removes the progress line for good (before the result is printed).
    void EndProgress();

    // A line of the tool's own (not the result): standard output, not when quiet.
    void Info(const std::string& line);
    // The result: standard output unless the result goes out as JSON.
    void Result(const std::string& line);
    // An error or a hint: standard error, always.
    void Error(const std::string& line);
    // A note beside the result: shown also when quiet ("Note: " + text); with --json on
    // standard error, as the object carries it too.
    void Note(const std::string& text);

    // The kernel's most recent whole log lines (at most 16, oldest first, without the
    // line break), also those not shown when quiet.
    std::vector<std::string> RecentLog();

    bool quiet() const { return quiet_; }
    // The plan of SetPlan, for a station's worker to report.
    int plan_units() const { return plan_units_.load(); }
    double plan_bytes() const { return plan_bytes_.load(); }
    // The units of the current plan that the data has passed (programmed or read back),
    // as the polls saw them, and the bytes they stand for; kept when a failure ends the
    // step, so that a failed run still counts what it moved.
    int moved_units() const { return moved_units_.load(); }
    double MovedBytes() const;

private:
    void ClearBarLocked();
    void DrawBarLocked();
    void WriteLocked(std::FILE* stream, const std::string& text);

    const bool quiet_;
    const bool json_;
    const bool bar_enabled_;
    std::FILE* const log_stream_;
    std::mutex mutex_;
    std::string pending_log_;  // log text not yet ended by a line break (bar mode)
    std::string bar_;          // the progress line as last drawn
    bool bar_visible_ = false;
    bool log_at_line_start_ = true;  // the kernel's "*" per block ends without a line break
    frontend::binding::StarLineBreak
        star_break_;  // a line after the kernel's "*" starts on its own
    bool ended_ = false;
    std::string recent_partial_;  // the log line being received, for RecentLog
    std::deque<std::string> recent_;

    std::atomic<int> plan_units_{0};
    std::atomic<double> plan_bytes_{0.0};
    std::atomic<int> moved_units_{0};
    Phase last_phase_ = Phase::kOther;
    int last_count_ = 0;
    double phase_started_ = 0.0;
    double counted_at_ = 0.0;  // when the count last changed
};

// Seconds of a monotonic clock.
double NowSeconds();

}  // namespace cli
