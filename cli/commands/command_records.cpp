// borvane records: the station record's handset runs, as a table or as CSV. It reads the
// database only; a database that does not exist yet holds no records.
#include "commands.h"

#include <cstdio>
#include <ctime>

#include "json_text.h"
#include "outcome.h"
#include "station_record.h"

namespace records {

void to_json(cli::Json& j, const FileEntry& f) {
    j = cli::Json{{"name", f.name}, {"size", f.size}, {"sha256", f.sha256}};
}

void to_json(cli::Json& j, const Record& r) {
    const auto or_null = [](const std::optional<std::string>& text) {
        return text ? cli::Json(*text) : cli::Json();
    };
    j = cli::Json{{"id", r.id},
                  {"run_id", r.run_id},
                  {"station", r.station},
                  {"started", r.started},
                  {"ended", r.ended},
                  {"host", r.host},
                  {"port", r.port},
                  {"command", r.command},
                  {"files", r.files},
                  {"loader_version", or_null(r.loader_version)},
                  {"stamps", cli::StampsJson(r.stamps)},
                  {"flash_id", or_null(r.flash_id)},
                  {"result", r.result},
                  {"status", r.status},
                  {"status_text", r.status_text},
                  {"seconds", cli::Milliseconds(r.seconds)},
                  {"bytes", r.bytes},
                  {"tool", r.tool},
                  {"operator", or_null(r.operator_name)},
                  {"profile_hash", or_null(r.profile_hash)},
                  {"unit", r.unit ? cli::Json(*r.unit) : cli::Json()},
                  {"notes", r.notes},
                  {"taken", r.taken}};
}

}  // namespace records

namespace cli {

namespace {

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
    filter.port = o.port_given ? PortName(o.port) : "";
    filter.result = o.result;
    // A listing shows the latest; a CSV export is everything selected unless limited.
    // So is the line's outbox: every record not taken yet.
    filter.limit = ((o.csv || o.pending) && !o.limit_given) ? 0 : o.limit;
    filter.pending_only = o.pending;
    std::vector<records::Record> found;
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
    if (o.json) {
        const Json out = {{"schema", kReportSchema},
                          {"command", o.command},
                          {"result", records::ResultWord(Result::kOk)},
                          {"exit_code", kExitOk},
                          {"file", path},
                          {"records", found}};
        std::printf("%s\n", JsonText(out).c_str());
        return kExitOk;
    }
    if (o.csv) {
        std::fputs(records::CsvText(found).c_str(), stdout);
        return kExitOk;
    }
    if (found.empty()) {
        if (!o.quiet) std::fprintf(stderr, "No records in %s.\n", path.c_str());
        return kExitOk;
    }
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
