// borvane records: the station record's handset runs, as a table or as CSV. It reads the
// database only; a database that does not exist yet holds no records.
#include "commands.h"

#include <cstdio>
#include <ctime>

#include "outcome.h"
#include "station_record.h"

namespace cli {

namespace {

// Gives the JSON string for a present value and the bare literal null for an absent one, so an
// optional field keeps its key in every record object.
std::string OrNull(const std::optional<std::string>& text) {
    return text ? JsonString(*text) : std::string("null");
}

// Builds one record's JSON object by hand with its keys in a fixed order; files become an array of
// name, size and sha256 objects, and stamps become an object keyed by kStampNames in that order,
// where each slot is null when the record lacks it.
std::string RecordJson(const records::Record& r) {
    // Three decimals: 12.3456 seconds is written as 12.346.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    std::string out = "{\"id\": " + std::to_string(r.id);
    out += ", \"started\": " + JsonString(r.started) + ", \"ended\": " + JsonString(r.ended);
    out += ", \"host\": " + JsonString(r.host) + ", \"port\": " + JsonString(r.port);
    out += ", \"command\": " + JsonString(r.command) + ", \"files\": [";
    for (std::size_t i = 0; i < r.files.size(); ++i) {
        out += (i > 0 ? ", " : "") + std::string("{\"name\": ") + JsonString(r.files[i].name) +
               ", \"size\": " + std::to_string(r.files[i].size) +
               ", \"sha256\": " + JsonString(r.files[i].sha256) + "}";
    }
    out += "], \"loader_version\": " + OrNull(r.loader_version) + ", \"stamps\": {";
    for (std::size_t i = 0; i < kStampNames.size(); ++i) {
        out += (i > 0 ? ", " : "") + JsonString(kStampNames[i]) + ": " + OrNull(r.stamps[i]);
    }
    out += "}, \"flash_id\": " + OrNull(r.flash_id);
    out += ", \"result\": " + JsonString(r.result) + ", \"status\": " + std::to_string(r.status);
    out += ", \"seconds\": " + std::string(seconds) + ", \"bytes\": " + std::to_string(r.bytes);
    out += ", \"tool\": " + JsonString(r.tool) + "}";
    return out;
}

// Builds the short files column of the table: each file's name after its last '/', then the first
// 12 characters of its SHA-256, with entries joined by spaces; a name without '/' is kept whole,
// so "/img/Vovu.a" with hash "ab12cd34ef56..." shows as "Vovu.a ab12cd34ef56".
std::string FileNames(const records::Record& r) {
    std::string names;
    for (const auto& f : r.files) {
        const auto slash = f.name.find_last_of('/');
        names += (names.empty() ? "" : " ") +
                 (slash == std::string::npos ? f.name : f.name.substr(slash + 1)) + " " +
                 f.sha256.substr(0, 12);
    }
    return names;
}

}  // namespace

int RunRecords(const LocalRun& run) {
    const Options& o = run.options;
    const std::string& path = run.records_file;
    records::Filter filter;
    filter.since = o.since;
    // Filters by port only when --port was given; otherwise the default port held in Options would
    // narrow the listing to that one port.
    filter.port = o.port_given ? o.port : "";
    filter.result = o.result;
    // A listing shows the latest; a CSV export is everything selected unless limited.
    filter.limit = (o.csv && !o.limit_given) ? 0 : o.limit;
    std::vector<records::Record> found;
    const std::string error = records::ReadRecords(path, filter, &found);
    // A read failure goes to stderr in every form; with --json a failed outcome is also printed on
    // stdout, so a caller reading JSON still gets one object.
    if (!error.empty()) {
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        if (o.json) {
            Outcome outcome;
            outcome.Set(Result::kFail, "Error: " + error);
            outcome.started = run.started;
            outcome.ended = UtcIso8601(std::time(nullptr));
            std::printf("%s\n", JsonReport(o.command, outcome).c_str());
        }
        return kExitFailure;
    }
    // The JSON form names the file it read and holds every selected record, an empty array when
    // none matched, and always reports ok.
    if (o.json) {
        std::string out = "{\"command\": " + JsonString(o.command) +
                          ", \"result\": " + JsonString(records::ResultWord(Result::kOk)) +
                          ", \"exit_code\": " + std::to_string(kExitOk);
        out += ", \"file\": " + JsonString(path) + ", \"records\": [";
        for (std::size_t i = 0; i < found.size(); ++i) {
            out += (i > 0 ? ", " : "") + RecordJson(found[i]);
        }
        out += "]}";
        std::printf("%s\n", out.c_str());
        return kExitOk;
    }
    // CSV is written exactly as CsvText returns it, also when nothing was selected, with no "No
    // records" note.
    if (o.csv) {
        std::fputs(records::CsvText(found).c_str(), stdout);
        return kExitOk;
    }
    if (found.empty()) {
        if (!o.quiet) std::fprintf(stderr, "No records in %s.\n", path.c_str());
        return kExitOk;
    }
    // The header's field widths match the row format below, so the columns line up.
    std::printf("%-6s %-20s %-14s %-8s %-11s %7s %8s %10s  %s\n", "ID", "STARTED", "PORT",
                "COMMAND", "RESULT", "STATUS", "SECONDS", "BYTES", "FILES (SHA-256)");
    for (const auto& r : found) {
        std::printf("%-6lld %-20s %-14s %-8s %-11s %7d %8.2f %10llu  %s\n",
                    static_cast<long long>(r.id), r.started.c_str(), r.port.c_str(),
                    r.command.c_str(), r.result.c_str(), r.status, r.seconds,
                    static_cast<unsigned long long>(r.bytes), FileNames(r).c_str());
    }
    return kExitOk;
}

}  // namespace cli
