/*
 * Formats printf-style text into strings and appends record lines to a file. The file is opened
 * and closed for each line, so every line is written out before the call returns.
 */
#include "call_record.h"

#include <cstdarg>
#include <cstdio>

namespace emulator_sim {

void AppendRecord(const std::string& path, const std::string& line) {
    if (path.empty()) return;
    if (std::FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The size pass consumes args, so the second vsnprintf needs its own copy.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (needed > 0) {
        out.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), format, copy);
        out.resize(static_cast<std::size_t>(needed));
    }
    va_end(copy);
    return out;
}

}  // namespace emulator_sim
