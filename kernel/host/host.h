// Host services for the kernel: messages to the person, log output, the stop request
// and a monotonic clock with sleeps that a stop ends early. Every other kernel module
// reaches the person and the clock only through this file.
#pragma once

#include <cstdint>

#include "format_check.h"
#include "stop_event.h"

namespace borvane::host {

// Reports a failure: log_line (if not null) to the log sink, then text (if not null)
// through the host's message handler with caption (blocks until dismissed). Every
// failure the kernel reports - a step's failure line, a link failure's line and
// message - goes through here. While a stop is requested, a failure is most likely
// the stop itself cutting a wait short, not a fault of the handset: the first one
// after the request logs "-- stopped on request\r\n" instead, later ones are dropped,
// and nothing waits for a person. ClearStop re-arms the line for the next request.
void ReportFailure(const char* log_line, const char* text, const char* caption);

// A failure shown as a message only (ReportFailure without a log line).
void ShowMessage(const char* text, const char* caption);

// A failure logged as a printf-style line only (ReportFailure without a message).
void FailureLog(const char* format, ...) BORVANE_PRINTF_LIKE(1, 2);

// printf-style log output of events and progress, handed to the log sink as one piece.
// Not for failures: those go through ReportFailure.
void Log(const char* format, ...) BORVANE_PRINTF_LIKE(1, 2);

// Plain text to the log sink, unformatted.
void LogText(const char* text);

bool StopRequested();
void RequestStop();
void ClearStop();

// What a port's wait watches beside the port to end at a stop request: a descriptor that
// is readable while a stop is requested (poll()), or on Windows an event that is
// signalled then. Valid for the life of the process.
platform::StopWaitable StopEventFd();

// Milliseconds of a monotonic clock, wrapping at 2^32 like a tick counter.
uint32_t TickCount();

// Sleeps ms milliseconds; returns false (early) when a stop is requested.
bool SleepMs(uint32_t ms);

}  // namespace borvane::host
