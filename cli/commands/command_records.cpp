// borvane records: the station record's handset runs, as a table or as CSV. It reads the
// database only; a database that does not exist yet holds no records.
#include "commands.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "json_text.h"
#include "outcome.h"
#include "record_summary.h"
#include "station_record.h"

namespace records {

// A file entry's JSON form, which the JSON library finds through to_json when a Record's files are
// assigned below.
void to_json(cli::Json& j, const FileEntry& f) {
    j = cli::Json::object();
    cli::PutName(j, "name", f.name);
    j["size"] = f.size;
    j["sha256"] = f.sha256;
}

// Every member is written; optional text fields become null when absent, so each record has the
// same keys.
void to_json(cli::Json& j, const Record& r) {
    const auto or_null = [](const std::optional<std::string>& text) {
        return text ? cli::Json(*text) : cli::Json();
    };
    j = cli::Json::object();
    j["id"] = r.id;
    j["run_id"] = r.run_id;
    cli::PutName(j, "station", r.station);
    j["started"] = r.started;
    j["ended"] = r.ended;
    cli::PutName(j, "host", r.host);
    cli::PutName(j, "port", r.port);
    j["command"] = r.command;
    j["files"] = r.files;
    // The loader version goes through PutName like the other name fields when present, else null.
    if (r.loader_version)
        cli::PutName(j, "loader_version", *r.loader_version);
    else
        j["loader_version"] = nullptr;
    j["stamps"] = cli::StampsJson(r.stamps);
    j["flash_id"] = or_null(r.flash_id);
    j["result"] = r.result;
    j["status"] = r.status;
    j["status_text"] = r.status_text;
    j["seconds"] = cli::Milliseconds(r.seconds);
    j["bytes"] = r.bytes;
    j["tool"] = r.tool;
    j["operator"] = or_null(r.operator_name);
    j["profile_hash"] = or_null(r.profile_hash);
    j["unit"] = r.unit ? cli::Json(*r.unit) : cli::Json();
    j["notes"] = r.notes;
    j["taken"] = r.taken;
}

// One summary row; each file keeps only its name and SHA-256.
void to_json(cli::Json& j, const SummaryRow& row) {
    cli::Json files = cli::Json::array();
    for (const auto& f : row.files) {
        cli::Json file = cli::Json::object();
        cli::PutName(file, "name", f.name);
        file["sha256"] = f.sha256;
        files.push_back(file);
    }
    j = cli::Json::object();
    cli::PutName(j, "port", row.port);
    j["files"] = files;
    j["handsets"] = row.handsets;
    j["runs"] = row.runs;
    j["passes"] = row.passes;
    j["fails"] = row.fails;
    // The yield is rounded to four decimals: 0.87654 becomes 0.8765.
    j["first_pass_yield"] = std::round(row.first_pass_yield * 10000.0) / 10000.0;
    j["mean_seconds"] = cli::Milliseconds(row.mean_seconds);
}

}  // namespace records

namespace cli {

namespace {

// Each file as its last path part and the first 12 characters of its SHA-256, all separated by
// spaces: "/img/a.mot" gives "a.mot" followed by the digest's first 12 characters.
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

// A listing of the record file at path as one JSON report whose member key holds it.
int PrintJsonListing(const Options& o, const std::string& path, const char* key,
                     const Json& listing) {
    // The listing is wrapped with the schema, command, an ok result and the record file's path,
    // like the other JSON reports.
    const Json out = {{"schema", kReportSchema},
                      {"command", o.command},
                      {"result", records::ResultWord(Result::kOk)},
                      {"exit_code", kExitOk},
                      {"file", path},
                      {key, listing}};
    std::printf("%s\n", JsonText(out).c_str());
    return kExitOk;
}

// The summary by port and file set, as a table or (--json) an object.
int PrintSummary(const Options& o, const std::string& path,
                 const std::vector<records::SummaryRow>& rows) {
    // The JSON summary is printed even when there are no rows.
    if (o.json) return PrintJsonListing(o, path, "summary", rows);
    if (rows.empty()) {
        if (!o.quiet) std::fprintf(stderr, "No flash runs in %s.\n", path.c_str());
        return kExitOk;
    }
    std::printf("%-14s %8s %6s %6s %6s %10s %8s  %s\n", "PORT", "HANDSETS", "RUNS", "PASSES",
                "FAILS", "FIRST-PASS", "MEAN S", "FILES (SHA-256)");
    for (const auto& row : rows) {
        std::string files;
        for (const auto& f : row.files)
            files += (files.empty() ? "" : " ") + f.name + " " + f.sha256.substr(0, 12);
        // First-pass yield is a fraction printed as a percentage: 0.875 prints 87.5%.
        std::printf("%-14s %8d %6d %6d %6d %9.1f%% %8.2f  %s\n", row.port.c_str(), row.handsets,
                    row.runs, row.passes, row.fails, row.first_pass_yield * 100.0, row.mean_seconds,
                    files.c_str());
    }
    return kExitOk;
}

}  // namespace

// Reads the record file with filters built from the options and prints the records as a summary,
// JSON, CSV or a table.
int RunRecords(const LocalRun& run) {
    const Options& o = run.options;
    const std::string& path = run.records_file;
    records::Filter filter;
    filter.since = o.since;
    // The port filter applies only when --port was given.
    filter.port = o.port_given ? PortName(o.port) : "";
    filter.result = o.result;
    // A listing shows the latest; a CSV export is everything selected unless limited.
    // So is the line's outbox: every record not taken yet.
    filter.limit = ((o.csv || o.pending) && !o.limit_given) ? 0 : o.limit;
    filter.pending_only = o.pending;
    // A summary sums up every run selected.
    if (o.summary) filter.limit = 0;
    std::vector<records::Record> found;
    // A read error fails the command; with --json a failure report is printed as well, after the
    // message on stderr.
    const std::string error = records::ReadRecords(path, filter, &found);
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
    // The output modes are checked in order: summary, then JSON, then CSV, then the table, so
    // --summary takes precedence over --json's plain listing and prints its own JSON.
    if (o.summary) return PrintSummary(o, path, records::Summarize(found));
    if (o.json) return PrintJsonListing(o, path, "records", found);
    if (o.csv) {
        std::fputs(records::CsvText(found).c_str(), stdout);
        return kExitOk;
    }
    // An empty result is not an error: the table is skipped and the exit status is ok.
    if (found.empty()) {
        if (!o.quiet) std::fprintf(stderr, "No records in %s.\n", path.c_str());
        return kExitOk;
    }
    std::printf("%-6s %-20s %-14s %-8s %-11s %7s %8s %10s  %s\n", "ID", "STARTED", "PORT",
                "COMMAND", "RESULT", "STATUS", "SECONDS", "BYTES", "FILES (SHA-256)");
    for (const auto& r : found) {
        // id and bytes are cast to match %lld and %llu whatever their declared widths.
        std::printf("%-6lld %-20s %-14s %-8s %-11s %7d %8.2f %10llu  %s\n",
                    static_cast<long long>(r.id), r.started.c_str(), r.port.c_str(),
                    r.command.c_str(), r.result.c_str(), r.status, r.seconds,
                    static_cast<unsigned long long>(r.bytes), FileNames(r).c_str());
    }
    return kExitOk;
}

}  // namespace cli
