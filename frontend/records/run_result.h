// What a handset run or a borvane command came to: one word each, as the reports, the
// station record and its --result filter spell it, and the borvane tool's exit status
// for it. The dialog's record uses the same words.
#pragma once

#include <optional>
#include <string_view>

namespace records {

enum class Result {
    kPass,         // a flash: every file programmed and checked
    kOk,           // any other command that did what it was asked
    kFail,         // a step failed
    kMismatch,     // a verification found a difference
    kUsage,        // bad usage (also a dump region outside every flash device)
    kInterrupted,  // stopped by a signal: the exit status is 128 + its number
    kTimeout,      // no handset answered within the connect time-out
    kRefused,      // a restore whose backup failed its checks
};

struct ResultRow {
    Result result;
    const char* word;
    int exit_code;
};

// Every result with its word and exit status, in enum order.
inline constexpr ResultRow kResults[] = {
    {Result::kPass, "PASS", 0},       {Result::kOk, "OK", 0},
    {Result::kFail, "FAIL", 1},       {Result::kMismatch, "MISMATCH", 3},
    {Result::kUsage, "USAGE", 2},     {Result::kInterrupted, "INTERRUPTED", 130},
    {Result::kTimeout, "TIMEOUT", 1}, {Result::kRefused, "REFUSED", 1},
};

constexpr const ResultRow& ResultOf(Result r) {
    return kResults[static_cast<int>(r)];
}
constexpr const char* ResultWord(Result r) {
    return ResultOf(r).word;
}
// The exit status of a command that came to r (SIGINT's for kInterrupted).
constexpr int ExitCode(Result r) {
    return ResultOf(r).exit_code;
}

// The result a word names, exactly as written; none for any other text.
constexpr std::optional<Result> ResultNamed(std::string_view word) {
    for (const ResultRow& row : kResults) {
        if (word == row.word) return row.result;
    }
    return std::nullopt;
}

}  // namespace records
