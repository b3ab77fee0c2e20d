// The system's own words for an error code, for messages that say why a call failed.
#pragma once

#include <string>

namespace borvane::platform {

// The text of an error code (errno on Linux, GetLastError() on Windows) without its
// closing period and line break; "error N" when the system has none.
std::string SystemErrorText(unsigned long code);

}  // namespace borvane::platform
