/*
 * Adapts the watch loop to a station worker. WorkerHooks answers the loop's questions from two
 * signal flags, runs each handset through the caller's function and posts the port's state on the
 * channel between handsets. RunWatchWorker opens the port, runs the loop and turns how it ended
 * into an exit status. The flags are only read here, so a signal handler elsewhere can set them at
 * any moment.
 */
#include "watch_worker.h"

#include <cstdio>

#include "borvane.h"
#include "outcome.h"
#include "progress.h"

namespace cli {

bool HandsetGreeted(int progress) {
    return (progress <= BORVANE_PROGRESS_BOOT_STEP_1 && progress >= BORVANE_PROGRESS_BOOT_STEP_3) ||
           frontend::binding::HandsetAnswered(progress);
}

namespace {

class WorkerHooks : public frontend::run::WatchHooks {
public:
    WorkerHooks(WorkerChannel& channel, const volatile sig_atomic_t& stop_signal,
                const volatile sig_atomic_t& drain,
                const std::function<Run(int, bool*)>& run_handset)
        : channel_(channel), stop_(stop_signal), drain_(drain), run_(run_handset) {}

    bool MayTakeHandset() override { return !StopRequested(); }
    Run RunHandset(int unit) override {
        bool passed = false;
        const Run run = run_(unit, &passed);
        // kNone means no handset was run, so it counts neither way; one failed run keeps the
        // worker's status at failure for every later handset.
        if (run != Run::kNone && !passed) any_failed_ = true;
        return run;
    }
    void AwaitingDeparture(int) override { channel_.State("remove"); }
    void Departed(int) override { channel_.State("waiting"); }
    // Inside the loop a drain stops it just as a stop signal does; only the exit status below
    // tells them apart.
    bool StopRequested() override { return stop_ != 0 || drain_ != 0; }

    bool any_failed() const { return any_failed_; }

private:
    WorkerChannel& channel_;
    const volatile sig_atomic_t& stop_;
    const volatile sig_atomic_t& drain_;
    const std::function<Run(int, bool*)>& run_;
    bool any_failed_ = false;
};

}  // namespace

int RunWatchWorker(const Options& options, const std::string& port, WorkerChannel& channel,
                   const volatile sig_atomic_t& stop_signal, const volatile sig_atomic_t& drain,
                   const std::function<frontend::run::WatchHooks::Run(int, bool*)>& run_handset) {
    WorkerHooks hooks(channel, stop_signal, drain, run_handset);
    const auto line = frontend::run::MakePortLine(PortPath(port));
    const frontend::run::WatchResult result = frontend::run::RunWatchLoop(
        *line, frontend::run::DepartureRuleFor(options.WakeUp() != 0), hooks);
    if (result.end == frontend::run::WatchEnd::kLineFailed) {
        std::fprintf(stderr, "Error: %s\n", result.error.c_str());
        return kExitFailure;
    }
    // A stop outranks the handsets' results. The flag holds the signal's number, so SIGTERM (15)
    // gives 143. A drain alone falls through to the pass or fail status.
    if (stop_signal != 0) return 128 + stop_signal;
    return hooks.any_failed() || result.end == frontend::run::WatchEnd::kRefused ? kExitFailure
                                                                                 : kExitOk;
}

}  // namespace cli
