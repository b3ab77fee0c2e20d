/*
 * Adapts the shared hint table to the command line: each function passes its input to the matching
 * frontend::run function with command-line wording. FactsOf gathers the run's facts from the
 * Context for the hints that need them.
 */
#include "hints.h"

#include "next_step.h"

namespace cli {

namespace {

// The run's facts as the shared table of hints reads them.
frontend::run::HintFacts FactsOf(const Context& ctx) {
    frontend::run::HintFacts f;
    f.wording = frontend::run::HintWording::kCommandLine;
    f.start_dir = ctx.start_dir;
    f.reason = ctx.outcome.reason;
    f.device = ctx.options.device;
    f.turbo = ctx.options.turbo;
    // Restore is true only when a plan row is chosen and its run is RunRestore.
    f.restore = ctx.options.row != nullptr && ctx.options.row->run == RunRestore;
    f.port_name = PortName(ctx.port);
    f.port_path = PortPath(ctx.port);
    return f;
}

}  // namespace

std::string PortHint(const std::string& port, const frontend::ports::PortDiagnosis& d) {
    return frontend::run::PortHint(port, d, frontend::run::HintWording::kCommandLine);
}

std::string PortText(const std::string& word) {
    return frontend::run::PortText(PortName(word), PortPath(word));
}

std::string NoAnswerHint(const Context& ctx) {
    return frontend::run::NoAnswerHint(FactsOf(ctx));
}

std::string HintFor(int status, const Context& ctx) {
    return frontend::run::NextStepHint(status, FactsOf(ctx));
}

}  // namespace cli
