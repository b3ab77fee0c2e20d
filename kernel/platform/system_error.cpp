/*
 * Turns an error code into the system's message text, trims trailing line breaks, spaces and
 * periods, and falls back to a numbered text.
 */
#include "system_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstring>
#endif

namespace borvane::platform {

std::string SystemErrorText(unsigned long code) {
#if defined(_WIN32)
    char text[512] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    // n counts the characters written and is 0 on failure, so a failed lookup leaves reason empty.
    std::string reason(text, n);
#else
    std::string reason = std::strerror(static_cast<int>(code));
#endif
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    if (reason.empty()) reason = "error " + std::to_string(code);
    return reason;
}

}  // namespace borvane::platform
