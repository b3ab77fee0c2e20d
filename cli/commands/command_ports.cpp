// borvane ports: the serial ports present, one a line as the dialog's port list describes
// them, or in the JSON report: each port's name, device path, description and by-id path.
#include <cstdio>
#include <ctime>

#include "commands.h"
#include "json_text.h"
#include "serial_ports.h"

namespace cli {

int RunPorts(const LocalRun& run) {
    const Options& o = run.options;
    Outcome outcome;
    const std::vector<frontend::ports::PortEntry> found = frontend::ports::FoundSerialPorts();
    outcome.message = std::to_string(found.size()) + " serial ports";
    if (!o.json) {
        for (const auto& p : found) std::printf("%s\n", frontend::ports::PortChoiceText(p).c_str());
        if (found.empty() && !o.quiet) std::fprintf(stderr, "No serial ports found.\n");
        return outcome.exit_code;
    }
    outcome.started = run.started;
    outcome.ended = UtcIso8601(std::time(nullptr));
    Json report = ReportJson(o.command, outcome);
    Json ports = Json::array();
    for (const auto& p : found) {
        Json port = {{"name", p.name},
                     {"path", p.device},
                     {"description", frontend::ports::PortChoiceText(p)}};
        if (const std::string by_id = frontend::ports::ByIdPath(p); !by_id.empty())
            port["by_id"] = by_id;
        ports.push_back(std::move(port));
    }
    report["ports"] = std::move(ports);
    std::printf("%s\n", JsonText(report).c_str());
    std::fflush(stdout);
    return outcome.exit_code;
}

}  // namespace cli
