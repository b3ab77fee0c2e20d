// borvane explain CODE: what a Status code means and what to do about it, the row of the
// README's Status code table.
#include <cstdio>

#include "commands.h"
#include "json_text.h"
#include "outcome.h"
#include "status_guide.h"
#include "status_text.h"

namespace cli {

int RunExplain(const LocalRun& run) {
    const Options& o = run.options;
    const frontend::binding::StatusGuide* row = frontend::binding::FindStatusGuide(o.explain_code);
    Outcome outcome;
    outcome.started = run.started;
    outcome.ended = UtcIso8601(std::time(nullptr));
    if (row == nullptr) {
        outcome.Set(Result::kUsage, "explain: " + std::to_string(o.explain_code) +
                                        " is no Status code ('borvane explain' knows 0 and "
                                        "-300..-356 as listed in the README)");
        std::fprintf(stderr, "borvane: %s\ntry 'borvane --help'\n", outcome.message.c_str());
    } else {
        outcome.Set(Result::kOk, frontend::binding::StatusGuideText(*row));
        outcome.status = row->code;
        if (!o.json) std::fputs(outcome.message.c_str(), stdout);
    }
    if (o.json) std::printf("%s\n", JsonReport(o.command, outcome).c_str());
    return outcome.exit_code;
}

}  // namespace cli
