/*
 * Turns every handset's end into the station's verdict and exit status and prints them, either as
 * one JSON object on standard output or as a table followed by the failing handsets' messages, a
 * recording warning and the verdict. PrintStationSummary first classifies each handset by its
 * worker's exit status and by an explicit false "recorded" member in its report, then picks the
 * result, with a stop taking precedence over a failure and a failure over a mismatch. The result
 * and the unrecorded count give the exit status, and then one of the two outputs is written. Text
 * and Format turn report members into table cells.
 */
#include "station_summary.h"

#include <cstdio>
#include <ctime>

#include "outcome.h"

namespace cli {

namespace {

// Output longer than 255 characters is cut off by snprintf.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// A member of a worker's report as the table shows it: text as it stands, seconds with
// three decimals, other values as JSON; empty when missing.
std::string Text(const Json& report, const char* key) {
    const auto it = report.find(key);
    if (it == report.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // Floats get three decimals, so 2.5 becomes "2.500"; integers and booleans fall through to
    // JsonText.
    if (it->is_number_float()) return Format("%.3f", it->get<double>());
    return JsonText(*it);
}

}  // namespace

std::string SummaryStatusText(const Json& report, int connect_timeout) {
    const std::string result = Text(report, "result");
    if (result == records::ResultWord(Result::kMismatch)) return Text(report, "message");
    if (result == records::ResultWord(Result::kInterrupted)) return "stopped by the operator";
    if (result == records::ResultWord(Result::kTimeout)) {
        return Format("no handset answered within %d s", connect_timeout);
    }
    return Text(report, "status_text");
}

int PrintStationSummary(const StationEnd& end) {
    const Options& o = end.options;
    int failed = 0, mismatched = 0, passed = 0, not_recorded = 0;
    std::string failing, record_error;
    for (const auto& h : end.handsets) {
        // A worker whose run passed but could not be recorded ends with its own status.
        const bool ok = h.exit_code == kExitOk || h.exit_code == kExitNotRecorded;
        if (ok) {
            ++passed;
        } else if (h.exit_code == kExitMismatch) {
            ++mismatched;
        } else {
            ++failed;
        }
        // Failing handsets are joined by ", " in handset order, for example "sim-1, sim-3".
        if (!ok) failing += (failing.empty() ? "" : ", ") + h.base;
        const auto recorded = h.report.find("recorded");
        // Only an explicit false counts; a missing or non-boolean member is not counted as
        // unrecorded. Only the first record_error is kept for the warning.
        if (recorded != h.report.end() && recorded->is_boolean() && !recorded->get<bool>()) {
            ++not_recorded;
            if (record_error.empty()) record_error = Text(h.report, "record_error");
        }
    }
    const int total = static_cast<int>(end.handsets.size());
    // Precedence is stop, then failure, then mismatch, so one failed and one mismatched handset
    // give kFail.
    Result result = Result::kPass;
    if (end.stop_signal != 0) {
        result = Result::kInterrupted;
    } else if (failed > 0) {
        result = Result::kFail;
    } else if (mismatched > 0) {
        result = Result::kMismatch;
    }
    // After a stop the status is 128 plus the signal, so SIGINT (2) gives 130.
    int exit_code = end.stop_signal != 0 ? 128 + end.stop_signal : records::ExitCode(result);
    // Unrecorded runs only change a passing status; any failing status stays as it is.
    if (exit_code == kExitOk && not_recorded > 0) exit_code = kExitNotRecorded;
    std::string verdict;
    if (end.stop_signal != 0) {
        verdict = "Interrupted: every handset was stopped and its kernel released.";
    } else if (result == Result::kPass) {
        verdict = Format("%s: all %d handsets passed", records::ResultWord(result), total);
        if (not_recorded > 0) verdict += ", but the station record lacks runs (above)";
    } else {
        // total - passed counts mismatched and failed handsets together. For example, 5 handsets
        // with one failure and one mismatch give "<word>: 2 of 5 handsets did not pass: " followed
        // by both names.
        verdict = Format("%s: %d of %d handsets did not pass: ", records::ResultWord(result),
                         total - passed, total) +
                  failing;
    }

    // Standard output holds only the JSON object; the warning and the verdict go to standard
    // error.
    if (o.json) {
        Json handsets = Json::array();
        for (const auto& h : end.handsets) handsets.push_back(h.report);
        uint64_t bytes = 0;
        double seconds = 0.0;
        for (const auto& h : end.handsets) {
            const auto b = h.report.find("bytes");
            // Only unsigned byte counts are summed, while seconds accept any number.
            if (b != h.report.end() && b->is_number_unsigned()) bytes += b->get<uint64_t>();
            const auto s = h.report.find("seconds");
            if (s != h.report.end() && s->is_number()) seconds += s->get<double>();
        }
        // Here "failed" is total - passed, so it includes mismatched handsets.
        const Json totals = {{"handsets", total},        {"passed", passed},
                             {"failed", total - passed}, {"not_recorded", not_recorded},
                             {"bytes", bytes},           {"seconds", seconds}};
        const Json out = {{"schema", kReportSchema},
                          {"command", o.command},
                          {"result", records::ResultWord(result)},
                          {"exit_code", exit_code},
                          {"message", verdict},
                          {"run_folder", end.run_folder},
                          {"started", end.started},
                          {"ended", UtcIso8601(std::time(nullptr))},
                          {"totals", totals},
                          {"handsets", handsets}};
        std::printf("%s\n", JsonText(out).c_str());
        std::fflush(stdout);
        if (not_recorded > 0) {
            std::fprintf(stderr, "Warning: %d of %d runs are not recorded: %s\n", not_recorded,
                         total, record_error.c_str());
        }
        if (exit_code != kExitOk) std::fprintf(stderr, "%s\n", verdict.c_str());
        return exit_code;
    }

    std::FILE* out = stdout;
    // The header's widths match the row format below, so the columns line up.
    std::fprintf(out, "%-12s %-11s %7s  %-40s %8s %10s\n", "PORT", "RESULT", "STATUS",
                 "STATUS TEXT", "SECONDS", "BYTES");
    for (const auto& h : end.handsets) {
        const Json& r = h.report;
        std::fprintf(out, "%-12s %-11s %7s  %-40s %8s %10s\n", h.base.c_str(),
                     Text(r, "result").c_str(), Text(r, "status").c_str(),
                     SummaryStatusText(r, o.connect_timeout).c_str(), Text(r, "seconds").c_str(),
                     Text(r, "bytes").c_str());
    }
    // The same ok test as the counting loop, so exactly the handsets listed in the verdict get a
    // message here.
    for (const auto& h : end.handsets) {
        if (h.exit_code == kExitOk || h.exit_code == kExitNotRecorded) continue;
        std::fprintf(out, "%s: %s\n", h.base.c_str(), Text(h.report, "message").c_str());
        // What to do next, which the worker's log alone would keep.
        const std::string hint = Text(h.report, "hint");
        if (!hint.empty()) std::fprintf(out, "  %s\n", hint.c_str());
    }
    if (not_recorded > 0) {
        std::fprintf(out, "Warning: %d of %d runs are not recorded: %s\n", not_recorded, total,
                     record_error.c_str());
    }
    std::fprintf(out, "%s\n", verdict.c_str());
    // The Logs line is left out with quiet, but the verdict is always printed.
    if (!o.quiet) std::fprintf(out, "Logs: %s\n", end.run_folder.c_str());
    std::fflush(out);
    return exit_code;
}

}  // namespace cli
