// borvane ports: the serial ports present, one a line, or in the JSON report.
#include <cstdio>
#include <ctime>

#include "commands.h"
#include "serial_ports.h"

namespace cli {

int RunPorts(const LocalRun& run) {
    const Options& o = run.options;
    Outcome outcome;
    outcome.ports = frontend::ports::ListSerialPorts();
    outcome.message = std::to_string(outcome.ports->size()) + " serial ports";
    if (!o.json) {
        for (const auto& p : *outcome.ports) std::printf("%s\n", p.c_str());
        if (outcome.ports->empty() && !o.quiet) std::fprintf(stderr, "No serial ports found.\n");
        return outcome.exit_code;
    }
    outcome.started = run.started;
    outcome.ended = UtcIso8601(std::time(nullptr));
    std::printf("%s\n", JsonReport(o.command, outcome).c_str());
    std::fflush(stdout);
    return outcome.exit_code;
}

}  // namespace cli
