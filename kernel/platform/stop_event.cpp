#include "stop_event.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace borvane::platform {

#if defined(_WIN32)

StopWaitable StopEventWaitable() {
    // Manual reset: every wait sees the stop until it is cleared, not only the first.
    static const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
}

void SignalStopEvent() {
    SetEvent(StopEventWaitable());
}

void ResetStopEvent() {
    ResetEvent(StopEventWaitable());
}

#else

StopWaitable StopEventWaitable() {
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

void SignalStopEvent() {
    const uint64_t one = 1;
    if (write(StopEventWaitable(), &one, sizeof one) < 0) {
        // The caller's flag alone still ends every wait that checks it.
    }
}

void ResetStopEvent() {
    uint64_t value = 0;
    if (read(StopEventWaitable(), &value, sizeof value) < 0) {
        // Nothing was pending.
    }
}

#endif

}  // namespace borvane::platform
