// The process's current directory and the running program's own folder.
#pragma once

#include <cstddef>
#include <string>

namespace borvane::platform {

// Copies the current directory into out (out_size bytes). False, with out empty, when it
// cannot be read or does not fit.
bool CurrentDirectory(char* out, std::size_t out_size);

// The current directory, or "." when it cannot be read.
std::string CurrentDirectoryOrDot();

// Makes path the current directory; false when it cannot be entered.
bool EnterDirectory(const char* path);

// The folder of the running program's file; empty when it cannot be found.
std::string ProgramDirectory();

}  // namespace borvane::platform
