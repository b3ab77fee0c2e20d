// On Windows there is no simulator to start: handset-sim serves a Linux pseudo-terminal.
// A Windows build reaches a simulated handset through a port (a pseudo-terminal mapped
// as a COM port under Wine) given with --port.
#include "sim_process.h"

namespace cli {

volatile pid_t g_sim_pid = -1;

void EndSimulatorNow() {}

SimProcess::~SimProcess() = default;

bool SimProcess::Start(const std::string& /*program*/, const std::vector<std::string>& /*args*/,
                       std::string* error) {
    if (error != nullptr) {
        *error =
            "--sim needs handset-sim, a Linux program: on Windows give the handset's "
            "port with --port";
    }
    return false;
}

bool SimProcess::Running() {
    return false;
}

int SimProcess::Stop() {
    return -1;
}

int SimProcess::ended_by_signal() const {
    return 0;
}

std::string SimProcess::EndText() const {
    return {};
}

}  // namespace cli
