// Host services for the kernel: messages to the person, log output, the stop request
// and a monotonic clock with sleeps that a stop ends early. Every other kernel module
// reaches the person and the clock only through this file.
#pragma once

#include <cstdint>
#include <string>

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

// The last failure's reason (dl_GetLastReason): the detail of the failing step, in one
// line, for a front end's error line. The first report of a failure sets it: a step that
// knows more than its message (the file and line of a refused record, the INI file and
// key of a bad layout) sets it with SetReason before it reports; otherwise ReportFailure
// takes the message text, or the log line when there is no message. Later reports of the
// same failure (the message after a detail, the chains' step lines) leave it. A message
// ends a failure's report; a failure reported by its detail or log line alone ends with
// the chain's step line (StepFailed), or when a step begins (BeginStep: the conversions
// and the JTAG start, which callers also run on their own). It survives dl_Exit;
// ClearReason (a new initialisation) empties it.
void SetReason(const std::string& reason);
void ClearReason();
void BeginStep();
// A chain's step line "-- error code in STEP: N": logged like a failure, but it carries
// no detail of its own and closes the failure, so that the next failure sets its reason.
void StepFailed(const char* format, ...) BORVANE_PRINTF_LIKE(1, 2);
std::string LastReason();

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
