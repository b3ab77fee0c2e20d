// A station worker with --watch: its one port takes handset after handset through the
// watch loop (frontend/run/watch_loop.h). Each handset's run is the tool's own single run,
// which reports on the worker channel as it would alone; between handsets the port's
// state goes there too ("remove" until the handset has gone).
#pragma once

#include <signal.h>

#include <functional>

#include "options.h"
#include "watch_loop.h"
#include "worker_channel.h"

namespace cli {

// Runs the port's loop. run_handset runs the unit-th handset and reports it. The loop
// takes no new handset once drain or stop_signal is set, and stops the wait for a handset
// to go at either. Returns the worker's exit status: 0 when every handset passed, 1 when
// any did not, 128 + the signal after a stop.
int RunWatchWorker(
    const Options& options, const std::string& port, WorkerChannel& channel,
    const volatile sig_atomic_t& stop_signal, const volatile sig_atomic_t& drain,
    const std::function<frontend::run::WatchHooks::Run(int unit, bool* passed)>& run_handset);

// Whether a run's progress value shows that its handset has answered: a boot step done,
// or any later phase.
bool HandsetGreeted(int progress);

}  // namespace cli
