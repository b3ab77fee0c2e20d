// Host services for the kernel: messages to the person, log output, the stop request
// and a monotonic clock with sleeps that a stop ends early. Every other kernel module
// reaches the person and the clock only through this file.
#pragma once

#include <cstdint>

namespace borvane::host {

// Shows a failure through the host's message handler (blocks until dismissed).
// While a stop is requested the message is logged instead, so a stopping run never
// waits for a person.
void ShowMessage(const char* text, const char* caption);

// printf-style log output, handed to the log sink as one piece.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Plain text to the log sink, unformatted.
void LogText(const char* text);

bool StopRequested();
void RequestStop();
void ClearStop();

// A descriptor that is readable while a stop is requested, so that poll() on a port can
// wait for data and for the stop at once. Valid for the life of the process.
int StopEventFd();

// Milliseconds of a monotonic clock, wrapping at 2^32 like a tick counter.
uint32_t TickCount();

// Sleeps ms milliseconds; returns false (early) when a stop is requested.
bool SleepMs(uint32_t ms);

}  // namespace borvane::host
