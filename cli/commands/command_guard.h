// The boundary of a command: no exception that leaves a command (memory running out under
// a limit, say) may end the process by an abort. It becomes the command's failure with a
// message, and the kernel is released as after any failure.
#pragma once

#include <functional>
#include <string>

#include "commands.h"

namespace cli {

// Inside a catch block: what the exception being handled means, as "out of memory while
// DOING" for std::bad_alloc, or "unexpected failure while DOING: WHAT".
std::string CaughtExceptionText(const std::string& doing);

// Runs body. When an exception leaves it, the outcome becomes a failure (exit status 1)
// with "Error: " and CaughtExceptionText("running COMMAND"), the kernel (when loaded) is
// released with dl_Exit, and false is returned.
bool RunCaught(Context& ctx, const std::function<void()>& body);

}  // namespace cli
