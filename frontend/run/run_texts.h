// Texts of a run's ends and of its record in a log, for the front ends' displays.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace frontend::run {

// The result of a run stopped by the operator.
inline constexpr const char* kStoppedResult = "STOPPED";

// The result of a run that failed with a Status code: "FAILED: <text> (Code:<code>)".
std::string FailedResultText(int status);

// The line that opens a run's record in a log: date and time (local, "YYYY-MM-DD
// HH:MM:SS"), the port and the files in download order.
std::string RunSeparator(const std::string& date_time, const std::string& port,
                         const std::vector<std::string>& files);

// The local date and time now, "YYYY-MM-DD HH:MM:SS".
std::string NowDateTime();

// A moment as UTC in ISO 8601, "2026-01-02T03:04:05Z", as reports and records give it.
std::string UtcIso8601(std::time_t when);

// A kernel message with what the person needs to put it right added where the kernel's
// own text cannot say it: the emulator library that did not load is named with the
// start directory it was looked for in. Any other message is returned as it stands.
std::string ExplainKernelMessage(const std::string& text, const std::string& caption,
                                 const std::string& start_directory);

}  // namespace frontend::run
