// The station record: one row per handset run (a flash, verify, backup, restore, dump or
// compare of one handset) in an SQLite database, written by every worker process and by
// the dialog. Each append is one transaction in WAL mode with a generous busy time-out,
// so several processes appending at once wait for each other instead of failing, and a
// crash mid-write leaves the database as it was before that write.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace records {

// The database a start directory keeps when no other is named.
inline constexpr const char* kDefaultRecordsFile = "borvane-records.sqlite";

struct FileEntry {
    std::string name;    // the path as the run used it
    uint64_t size = 0;   // bytes
    std::string sha256;  // lower-case hexadecimal; empty when the file could not be read
};

// The handset's four stamp records as hexadecimal text, in the kernel's order
// (hardware_id, software_id, time_stamp, seed); unknown ones stay empty.
using Stamps = std::array<std::optional<std::string>, 4>;

// The stamp records' names in reports and manifests, in that order.
inline constexpr std::array<const char*, 4> kStampNames = {"hardware_id", "software_id",
                                                           "time_stamp", "seed"};

struct Record {
    int64_t id = 0;       // given by the database
    std::string run_id;   // a random UUID (lower case), the run's name on every machine
    std::string station;  // the station's name (default: the host name)
    std::optional<std::string> operator_name;  // who ran it, when told
    std::optional<std::string> profile_hash;   // SHA-256 of the station profile it ran under
    std::optional<int> unit;                   // the handset's number on its port in a station run
    std::string started;                       // UTC, ISO 8601 ("2026-01-02T03:04:05Z")
    std::string ended;
    std::string host;
    std::string port;
    std::string command;  // flash, verify, backup, restore, dump, compare
    std::vector<FileEntry> files;
    std::optional<std::string> loader_version;
    Stamps stamps;
    std::optional<std::string> flash_id;
    std::string result;       // PASS, OK, FAIL, MISMATCH, INTERRUPTED, TIMEOUT, REFUSED
    int status = 0;           // the Status code, 0 when none failed
    std::string status_text;  // the Status code's text ("" when none failed)
    double seconds = 0.0;
    uint64_t bytes = 0;              // bytes moved over the link (programmed, read or compared)
    std::string tool;                // "borvane 1.2.0", "kestrin 1.2.0"
    std::vector<std::string> notes;  // what the run accepted that it would refuse by default
    bool taken = false;              // whether the line server has stored it (kept by the outbox)
};

// Which records a listing shows; empty fields select everything.
struct Filter {
    std::string since;          // records started at or after this UTC time (an ISO 8601 prefix)
    std::string port;           // exactly this port
    std::string result;         // exactly this result
    int limit = 0;              // the latest this many (0: all), listed oldest first
    bool pending_only = false;  // only records the line server has not taken yet
};

// The layout of the record file (its PRAGMA user_version). A file of an earlier layout
// (0: the first release's, without the line's fields) is brought up to this one in place,
// in one transaction, the first time a tool opens it; a file of a later layout is refused
// rather than written in a shape its own tool does not expect.
inline constexpr int kRecordLayout = 1;

// What a writer hears while another program holds the database.
struct AppendWatch {
    // Called once when the wait has lasted a second, from the waiting thread.
    std::function<void()> waiting;
    // Asked while waiting; true ends the wait and the record is not written.
    std::function<bool()> stop;
};

// Appends record to the database at path (created with its tables when missing). Waits
// for other writers rather than failing (at most a minute; watch, when given, hears of
// the wait and can end it). Empty on success, else why it failed.
std::string AppendRecord(const std::string& path, const Record& record,
                         const AppendWatch* watch = nullptr);

// Marks the records with these run ids as taken by the line server, in one transaction;
// ids the file does not hold are passed over. Empty on success, else why it failed.
std::string MarkTaken(const std::string& path, const std::vector<std::string>& run_ids);

// Reads the records the filter selects, oldest first. A database that does not exist
// holds no records (and is not created). Empty on success, else why it failed.
std::string ReadRecords(const std::string& path, const Filter& filter, std::vector<Record>* out);

// How many records ReadRecords would give for filter (without its limit), counted in the
// file without reading them: *count is 0 for a file that does not exist yet.
std::string CountRecords(const std::string& path, const Filter& filter, long long* count);

// Whether text is a UTC time a --since accepts: "YYYY-MM-DD", optionally followed by
// "THH:MM", ":SS" and "Z".
bool ValidSince(const std::string& text);

// The records as CSV (RFC 4180, CRLF line ends are not used: "\n"), a header line first.
// The files go into three columns (files, sizes, sha256), their entries joined by ';';
// the notes into one, a line each. Every field is valid UTF-8.
std::string CsvText(const std::vector<Record>& records);

// Whether text is valid UTF-8 (no stray or cut sequence, overlong form or surrogate).
bool IsValidUtf8(const std::string& text);

// The Status text a record carries for a Status code: "" for 0 (nothing failed), else
// the code's text as the front ends show it.
std::string StatusTextOf(int status);

// A new random UUID (version 4, RFC 9562) in lower case, from the system's random source.
std::string NewRunId();

// This machine's host name ("unknown" when the system does not tell).
std::string HostName();

// A file's size and SHA-256; the digest stays empty when the file cannot be read or is no
// regular file (never opened then).
FileEntry DescribeFile(const std::string& path);

}  // namespace records
