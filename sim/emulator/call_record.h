// The simulator's call record: one line per call, appended to the file the board file
// names, so that a test can read the exact sequence even after the kernel unloaded the
// library.
#pragma once

#include <string>

namespace emulator_sim {

// Appends line + "\n" to path (nothing when path is empty).
void AppendRecord(const std::string& path, const std::string& line);

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace emulator_sim
