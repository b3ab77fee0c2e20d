// What the tool needs of the console and of the process that differs by platform: the
// stop request from the keyboard (Ctrl-C) or the system, the terminal's width, and
// leaving at once.
#pragma once

#include <cstddef>

namespace cli {

// Installs on_stop for the requests to stop: SIGINT, SIGTERM and SIGHUP, or on Windows
// the console's Ctrl-C, Ctrl-Break, close, log-off and shut-down events (reported as
// SIGINT for Ctrl-C and Ctrl-Break, SIGTERM for the others). Where the platform has
// SIGPIPE, a write to a reader that has gone then fails with EPIPE instead of ending
// the run. on_stop may run on a thread of its own (Windows): it must only set flags,
// end a child process or leave.
void InstallStopHandlers(void (*on_stop)(int signal));

// Whether standard error is a terminal (a console on Windows), where a progress line
// can be redrawn in place.
bool StandardErrorIsTerminal();

// The columns a line on standard error may use, one less than the terminal's width so
// that the cursor never wraps; 79 when the width is unknown or implausibly small.
std::size_t TerminalLineWidth();

// Ends the process at once with code, without running exit handlers or flushing.
[[noreturn]] void LeaveNow(int code);

}  // namespace cli
