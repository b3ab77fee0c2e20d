// What a command did, for the result line, the exit status and the JSON report.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "run_result.h"
#include "station_record.h"
#include "run_texts.h"

namespace cli {

using records::Result;

// The exit statuses the station counts by; each is its result's in records::kResults.
inline constexpr int kExitOk = records::ExitCode(Result::kOk);
inline constexpr int kExitFailure = records::ExitCode(Result::kFail);
inline constexpr int kExitMismatch = records::ExitCode(Result::kMismatch);
// A run that did what it was asked but could not be added to the station record: a
// script that keeps a record of every handset can tell it from a plain success.
inline constexpr int kExitNotRecorded = 4;

// The version of the JSON reports' layout (each report's "schema"): raised whenever a
// field changes its meaning or goes away, so that a reader can tell which layout it has.
inline constexpr int kReportSchema = 2;

struct FileReport {
    std::string name;
    int blocks = 0;
    double convert_seconds = 0.0;
    double download_seconds = 0.0;
    // Initialised here so that a brace list of the fields above stays complete.
    std::optional<uint64_t> size = std::nullopt;  // bytes, when the file could be read at the end
    std::string sha256 = {};                      // lower-case hexadecimal; empty when it could not
};

struct Outcome {
    int exit_code = kExitOk;
    int status = 0;    // the failing Status code, 0 otherwise
    std::string step;  // the kernel operation that failed
    Result result = Result::kOk;
    std::string message;  // the result line (or the mismatch's description)
    std::string reason;   // the kernel's reason for the failing step (dl_GetLastReason)
    std::vector<FileReport> files;
    std::vector<std::string> notes;  // what the person should know beside the result
    std::string hint;                // what to do next after a failure, when clear
    // Of those, what the run accepted that it refuses by default (wrong record checksums,
    // a restore forced past its checks): the station record keeps them as its notes.
    std::vector<std::string> accepted;

    // What the run knew of the link and the handset; empty, -1 or 0 when unknown.
    std::string port;
    int device_index = -1;
    std::string device_ini;  // the flash device INI file config.ini names for the index
    int baud = 0;
    std::optional<std::string> loader_version;
    records::Stamps stamps;  // as the kernel read them last
    std::string started;     // UTC, ISO 8601
    std::string ended;
    double seconds = 0.0;  // the command's run, start to end
    uint64_t bytes = 0;    // moved over the link: programmed, read back or compared
    std::optional<std::vector<std::string>> ports;  // the ports command's list
    // Whether the run went into the station record: none when no record was wanted
    // (--no-records, or a command that keeps none); record_error says why it did not.
    std::optional<bool> recorded;
    std::string record_error;

    // The result, its exit status and the result line.
    void Set(Result r, std::string text) {
        result = r;
        exit_code = records::ExitCode(r);
        message = std::move(text);
    }
};

// The JSON object printed with --json: command, result, exit code, Status code and its
// text, message, port, flash device, baud, loader version, stamp records, start and end
// times, seconds and bytes moved, per file its name, blocks and times, and the notes.
// Unknown values are null.
std::string JsonReport(const std::string& command, const Outcome& outcome);

// "2026-01-02T03:04:05Z".
using frontend::run::UtcIso8601;

}  // namespace cli
