#include "host/host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "borvane.h"

namespace borvane::host {
namespace {

struct Hooks {
    borvane_message_fn on_message = nullptr;
    borvane_log_fn on_log = nullptr;
    void* user = nullptr;
};

Hooks g_hooks;
std::atomic<bool> g_stop{false};
std::mutex g_stop_mutex;
std::condition_variable g_stop_cv;

// Set once the current stop request has had its one log line.
std::atomic<bool> g_stop_reported{false};

// The last failure's reason, and whether the failure under way has set it. Written on the
// thread that runs the operation, read by the front end once it has returned; the mutex
// keeps a read from another thread whole.
std::mutex g_reason_mutex;
std::string g_reason;
bool g_reason_held = false;

// One line of a message or log line: "-- " and line ends dropped, inner line breaks
// and the blanks around them made one space.
std::string OneLine(const char* text) {
    std::string line;
    const char* p = text;
    if (std::strncmp(p, "-- ", 3) == 0) p += 3;
    bool blank = false;
    for (; *p != '\0'; ++p) {
        const char c = *p;
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
            blank = !line.empty();
            continue;
        }
        if (blank) line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

// The first report of a failure gives its reason, unless a step has set it already. A
// message ends the report of a failure (the next one sets its own reason); a failure
// that only logs holds its line, as a step's detail does, until its step line.
void TakeReason(const char* text, bool is_message) {
    std::lock_guard<std::mutex> lock(g_reason_mutex);
    if (!g_reason_held && text != nullptr) g_reason = OneLine(text);
    g_reason_held = !is_message;
}

void DefaultLog(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    if (needed < 0) {
        va_end(copy);
        return {};
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        va_end(copy);
        return small;
    }
    std::string big(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    big.resize(static_cast<size_t>(needed));
    return big;
}

}  // namespace

void LogText(const char* text) {
    if (g_hooks.on_log != nullptr) {
        g_hooks.on_log(text, g_hooks.user);
    } else {
        DefaultLog(text);
    }
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    LogText(text.c_str());
}

void ReportFailure(const char* log_line, const char* text, const char* caption) {
    if (StopRequested()) {
        if (!g_stop_reported.exchange(true, std::memory_order_acq_rel)) {
            LogText("-- stopped on request\r\n");
            TakeReason("stopped on request", text != nullptr);
        }
        return;
    }
    TakeReason(text != nullptr ? text : log_line, text != nullptr);
    if (log_line != nullptr) LogText(log_line);
    if (text == nullptr) return;
    if (caption == nullptr) caption = "";
    if (g_hooks.on_message != nullptr) {
        g_hooks.on_message(text, caption, g_hooks.user);
    } else {
        std::fprintf(stderr, "%s: %s\n", caption, text);
        std::fflush(stderr);
    }
}

void ShowMessage(const char* text, const char* caption) {
    ReportFailure(nullptr, text, caption);
}

void FailureLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = Format(format, args);
    va_end(args);
    ReportFailure(line.c_str(), nullptr, nullptr);
}

void SetReason(const std::string& reason) {
    std::lock_guard<std::mutex> lock(g_reason_mutex);
    g_reason = OneLine(reason.c_str());
    g_reason_held = true;
}

void BeginStep() {
    std::lock_guard<std::mutex> lock(g_reason_mutex);
    g_reason_held = false;
}

void ClearReason() {
    std::lock_guard<std::mutex> lock(g_reason_mutex);
    g_reason.clear();
    g_reason_held = false;
}

void StepFailed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = Format(format, args);
    va_end(args);
    {
        // The step line is no reason: hold the reason while it is reported.
        std::lock_guard<std::mutex> lock(g_reason_mutex);
        g_reason_held = true;
    }
    ReportFailure(line.c_str(), nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_reason_mutex);
    g_reason_held = false;
}

std::string LastReason() {
    std::lock_guard<std::mutex> lock(g_reason_mutex);
    return g_reason;
}

bool StopRequested() {
    return g_stop.load(std::memory_order_acquire);
}

platform::StopWaitable StopEventFd() {
    return platform::StopEventWaitable();
}

void RequestStop() {
    {
        std::lock_guard<std::mutex> lock(g_stop_mutex);
        if (!g_stop.exchange(true, std::memory_order_acq_rel)) {
            g_stop_reported.store(false, std::memory_order_release);
            platform::SignalStopEvent();
        }
    }
    g_stop_cv.notify_all();
}

void ClearStop() {
    std::lock_guard<std::mutex> lock(g_stop_mutex);
    g_stop_reported.store(false, std::memory_order_release);
    if (g_stop.exchange(false, std::memory_order_acq_rel)) platform::ResetStopEvent();
}

uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool SleepMs(uint32_t ms) {
    std::unique_lock<std::mutex> lock(g_stop_mutex);
    return !g_stop_cv.wait_for(lock, std::chrono::milliseconds(ms),
                               [] { return g_stop.load(std::memory_order_acquire); });
}

}  // namespace borvane::host

extern "C" {

void dl_SetHostHooks(borvane_message_fn on_message, borvane_log_fn on_log, void* user) {
    borvane::host::g_hooks = {on_message, on_log, user};
}

void dl_RequestStop(void) {
    borvane::host::RequestStop();
}
void dl_ClearStop(void) {
    borvane::host::ClearStop();
}
int dl_StopRequested(void) {
    return borvane::host::StopRequested() ? 1 : 0;
}

int dl_GetLastReason(char* dst, int size) {
    if (dst == nullptr || size < 1) return -1;
    const std::string reason = borvane::host::LastReason();
    const std::size_t n = std::min(reason.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(dst, reason.data(), n);
    dst[n] = '\0';
    return static_cast<int>(std::min<std::size_t>(reason.size(), 0x7FFFFFFF));
}

}  // extern "C"
