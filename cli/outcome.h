// What a command did, for the result line, the exit status and the JSON report.
#pragma once

#include <string>
#include <vector>

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitMismatch = 3;
inline constexpr int kExitInterrupted = 130;

struct FileReport {
    std::string name;
    int blocks = 0;
    double convert_seconds = 0.0;
    double download_seconds = 0.0;
};

struct Outcome {
    int exit_code = kExitOk;
    int status = 0;              // the failing Status code, 0 otherwise
    std::string step;            // the kernel operation that failed
    std::string result = "OK";   // PASS, OK, FAIL, MISMATCH, USAGE, INTERRUPTED
    std::string message;         // the result line (or the mismatch's description)
    std::vector<FileReport> files;
};

// The JSON object printed with --json: command, result, exit code, Status code and its
// text, message, and per file its name, blocks and times.
std::string JsonReport(const std::string& command, const Outcome& outcome);

// A JSON string literal for text (quotes, backslashes and control characters escaped).
std::string JsonString(const std::string& text);

}  // namespace cli
