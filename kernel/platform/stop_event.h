// A process-wide signal that a stop was requested, in a form the platform's waits can
// watch beside a port: an eventfd for poll() on Linux, a manual-reset event for
// WaitForMultipleObjects on Windows.
#pragma once

#include <cstdint>

namespace borvane::platform {

#if defined(_WIN32)
using StopWaitable = void*;  // a HANDLE
#else
using StopWaitable = int;  // a descriptor
#endif

// The waitable, created on first use and valid for the life of the process; signalled
// from Signal until Reset.
StopWaitable StopEventWaitable();
void SignalStopEvent();
void ResetStopEvent();

}  // namespace borvane::platform
