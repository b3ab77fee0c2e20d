// Several handsets at once on Windows: not built yet (the station starts one worker
// process per port and watches them through pipes and signals, which are POSIX here).
// A Windows station runs one borvane per port.
#include <cstdio>

#include "station.h"
#include "watch_worker.h"

namespace cli {

int RunStation(const StationRun& run, const StopSignals&) {
    std::fprintf(stderr,
                 "borvane %s: several handsets at once are not in the Windows build yet; "
                 "start one borvane per port\n",
                 run.options.command.c_str());
    return 2;
}

// No station, so no worker of one to ask.
void InstallDrainHandler(void (*)(int)) {}

}  // namespace cli
