// borvane records push: one pass of forwarding by hand. Sends every record of the station
// record that the line server has not taken yet and says how many it took, how many it had
// already and how many are left.
#include <cstdio>
#include <ctime>

#include "commands.h"
#include "json_text.h"
#include "line_forwarding.h"
#include "outcome.h"

namespace cli {

// The line options are checked first; any problem is reported without contacting the server, and
// forwarder stays null.
int RunRecordsPush(const LocalRun& run) {
    const Options& o = run.options;
    std::string error;
    std::unique_ptr<records::RecordForwarder> forwarder;
    if (o.line_url.empty()) {
        error = "records push needs --line URL, the line server";
    } else if (o.line_token_file.empty()) {
        error = "records push needs --line-token-file FILE, the file with the station's token";
    } else {
        // URL problems are reported before the token file is read.
        const std::string problem = records::LineForwarding::UrlProblem(o.line_url);
        std::string token;
        if (!problem.empty()) {
            error = "--line " + o.line_url + ": " + problem;
        } else if (records::ReadLineToken(o.line_token_file, &token, &error)) {
            forwarder =
                std::make_unique<records::RecordForwarder>(run.records_file, o.line_url, token);
        }
    }
    records::ForwardPass pass;
    long long left = -1;
    if (error.empty()) {
        // The stop test always answers false, so the pass is never interrupted.
        pass = forwarder->ForwardPending([] { return false; });
        // left stays -1 when no pass ran, and JSON shows it as null.
        left = forwarder->Pending(&error);
    }
    // Success needs no error and nothing left: a pass that leaves records pending fails the
    // command even without a problem.
    const bool ok = error.empty() && left == 0;
    // A setup or counting error takes precedence over the pass's problem; when ok, the problem is
    // printed only as a note.
    const std::string problem = !error.empty() ? error : pass.problem;
    if (!o.json) {
        // The counts line is printed only when no error was set.
        if (error.empty()) {
            std::printf("%zu taken, %zu already there, %lld left\n", pass.tally.taken,
                        pass.tally.already_there, left);
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", ok ? "Note" : "Error", problem.c_str());
        }
    } else {
        Json out = {{"schema", kReportSchema},
                    {"command", o.command},
                    {"result", records::ResultWord(ok ? Result::kOk : Result::kFail)},
                    {"exit_code", ok ? kExitOk : kExitFailure},
                    {"file", run.records_file},
                    {"taken", pass.tally.taken},
                    {"already_there", pass.tally.already_there},
                    {"left", left < 0 ? Json() : Json(left)},
                    {"refused", pass.tally.refused},
                    {"problem", problem.empty() ? Json() : Json(problem)}};
        std::printf("%s\n", JsonText(out).c_str());
    }
    return ok ? kExitOk : kExitFailure;
}

}  // namespace cli
