#include "console.h"

#include <algorithm>

#include <chrono>
#include <cstring>

#include "console_platform.h"

namespace cli {

double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

std::size_t TerminalWidth() {
    return TerminalLineWidth();
}

std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

Console::Console(bool quiet, bool json)
    : quiet_(quiet),
      json_(json),
      bar_enabled_(!quiet && StandardErrorIsTerminal()),
      log_stream_(json ? stderr : stdout) {}

void Console::OnKernelLog(const char* text, void* user) {
    auto* self = static_cast<Console*>(user);
    if (text == nullptr) return;
    std::lock_guard lock(self->mutex_);
    // Kept for the errors that name their cause only in the log (a file's system error).
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            self->recent_.push_back(TrimRight(self->recent_partial_));
            if (self->recent_.size() > 16) self->recent_.pop_front();
            self->recent_partial_.clear();
        } else if (*p != '*' || !self->recent_partial_.empty()) {
            self->recent_partial_ += *p;
        }
    }
    if (self->quiet_) return;
    if (!self->bar_enabled_) {
        // No progress line to protect: the kernel's output goes out as it comes,
        // "*" per block included; a line that follows a run of stars starts on its own.
        std::fputs(self->star_break_.Feed(text).c_str(), self->log_stream_);
        std::fflush(self->log_stream_);
        const std::size_t n = std::strlen(text);
        if (n > 0) self->log_at_line_start_ = text[n - 1] == '\n';
        return;
    }
    // With a progress line the "*" per block is what the line already shows; whole
    // lines are printed above it.
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '*' && self->pending_log_.empty()) continue;
        self->pending_log_ += *p;
        if (*p == '\n') {
            self->WriteLocked(self->log_stream_, self->pending_log_);
            self->pending_log_.clear();
        }
    }
}

void Console::OnKernelMessage(const char* text, const char* caption, void* user) {
    auto* self = static_cast<Console*>(user);
    if (self->quiet_) return;
    std::lock_guard lock(self->mutex_);
    // Nobody is there to dismiss a box: the message is shown and the kernel goes on.
    self->WriteLocked(stderr, std::string(caption != nullptr ? caption : "") + ": " +
                                  TrimRight(text != nullptr ? text : "") + "\n");
}

void Console::SetPlan(int total_units, double total_bytes) {
    plan_units_.store(total_units);
    plan_bytes_.store(total_bytes);
    moved_units_.store(0);
}

double Console::MovedBytes() const {
    const int units = plan_units_.load();
    if (units <= 0) return 0.0;
    const double bytes = plan_bytes_.load();
    return std::min(bytes, moved_units_.load() * (bytes / units));
}

void Console::Tick(int progress_value, double waited, const std::string& port,
                   int connect_timeout) {
    const ProgressState state = frontend::binding::DecodeProgress(progress_value);
    // A failing step releases the kernel, which sets its progress back to idle: the count
    // seen last is what tells how far the data got.
    if (state.phase == Phase::kProgramming || state.phase == Phase::kReadingBack)
        moved_units_.store(state.count);
    if (!bar_enabled_) return;
    const double now = NowSeconds();
    std::lock_guard lock(mutex_);
    if (ended_) return;
    if (state.phase != last_phase_) {
        last_phase_ = state.phase;
        phase_started_ = now;
        counted_at_ = now;
        last_count_ = state.count;
    } else if (state.count != last_count_) {
        last_count_ = state.count;
        counted_at_ = now;
    }
    const int units = plan_units_.load();
    const double bytes = plan_bytes_.load();
    const std::string line =
        waited >= 0
            ? WaitingLine(port, waited, connect_timeout, TerminalWidth())
            : ProgressLine(state, units, units > 0 ? bytes / units : 0.0,
                           {now - phase_started_, counted_at_ - phase_started_}, TerminalWidth());
    if (line == bar_ && bar_visible_) return;
    bar_ = line;
    DrawBarLocked();
}

void Console::EndProgress() {
    std::lock_guard lock(mutex_);
    if (!pending_log_.empty()) {
        pending_log_ += '\n';
        WriteLocked(log_stream_, pending_log_);
        pending_log_.clear();
    }
    ClearBarLocked();
    ended_ = true;
}

void Console::Info(const std::string& line) {
    if (quiet_) return;
    std::lock_guard lock(mutex_);
    WriteLocked(log_stream_, line + "\n");
}

void Console::Result(const std::string& line) {
    if (json_) return;
    std::lock_guard lock(mutex_);
    WriteLocked(stdout, line + "\n");
}

void Console::Error(const std::string& line) {
    std::lock_guard lock(mutex_);
    WriteLocked(stderr, line + "\n");
}

void Console::Note(const std::string& text) {
    std::lock_guard lock(mutex_);
    WriteLocked(log_stream_, "Note: " + text + "\n");
}

std::vector<std::string> Console::RecentLog() {
    std::lock_guard lock(mutex_);
    return {recent_.begin(), recent_.end()};
}

void Console::ClearBarLocked() {
    if (!bar_visible_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    bar_visible_ = false;
}

void Console::DrawBarLocked() {
    std::fputs("\r\033[K", stderr);
    std::fputs(bar_.c_str(), stderr);
    std::fflush(stderr);
    bar_visible_ = true;
}

void Console::WriteLocked(std::FILE* stream, const std::string& text) {
    const bool redraw = bar_visible_;
    ClearBarLocked();
    if (stream == log_stream_ && !log_at_line_start_) {
        std::fputc('\n', stream);
        log_at_line_start_ = true;
    }
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    if (redraw && !ended_) DrawBarLocked();
}

}  // namespace cli
