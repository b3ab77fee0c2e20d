/*
 * Drives one port across a series of handsets. For each unit it asks the hooks whether to go on,
 * and with a wake-up rule it waits, from the second unit on, for the next handset to answer. It
 * then hands the run to RunHandset, reopens the line and waits for the handset to fall quiet. The
 * line is open only during these waits, or held through a run when HoldForKernel agrees. Every
 * exit returns a WatchResult saying which end came and how many handsets counted.
 */
#include "watch_loop.h"

#include <algorithm>
#include <chrono>

namespace frontend::run {

namespace {

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A stop is noticed at least this often while the line is quiet.
constexpr int kStopCheckMs = 100;

}  // namespace

DepartureRule DepartureRuleFor(bool wakeup) {
    // With wake-up bytes, the wait probes at 0, 200, 400 and 600 ms and calls the handset gone at
    // 800 ms if none of those probes was answered.
    if (wakeup) return DepartureRule{800, 200};
    return DepartureRule{3000, 0};
}

Departure AwaitDeparture(DepartureLine& line, const DepartureRule& rule,
                         const std::function<bool()>& stop) {
    Clock::time_point heard = Clock::now();
    // Setting the last probe an hour back makes the first pass send a wake-up byte at once.
    Clock::time_point probed = Clock::now() - std::chrono::hours(1);
    for (;;) {
        if (stop()) return Departure::kStopped;
        const int quiet = MsSince(heard);
        if (quiet >= rule.quiet_ms) return Departure::kGone;
        // The wait is capped by the quiet time still owed and by kStopCheckMs. With quiet_ms 3000
        // and 2950 ms quiet, it waits 50 ms.
        int wait = std::min(kStopCheckMs, rule.quiet_ms - quiet);
        if (rule.probe_ms > 0) {
            if (MsSince(probed) >= rule.probe_ms) {
                line.WakeUp();
                probed = Clock::now();
            }
            // The floor of 1 ms keeps Drain from getting a zero or negative time when the next
            // probe is already due.
            wait = std::min(wait, std::max(1, rule.probe_ms - MsSince(probed)));
        }
        const int got = line.Drain(wait);
        if (got < 0) return Departure::kLineFailed;
        // Any bytes at all restart the quiet period, and their content is dropped.
        if (got > 0) heard = Clock::now();
    }
}

Departure AwaitArrival(DepartureLine& line, const DepartureRule& rule,
                       const std::function<bool()>& stop) {
    for (;;) {
        if (stop()) return Departure::kStopped;
        line.WakeUp();
        const int got = line.Drain(rule.probe_ms);
        if (got < 0) return Departure::kLineFailed;
        if (got > 0) return Departure::kGone;
    }
}

WatchResult RunWatchLoop(DepartureLine& line, const DepartureRule& rule, WatchHooks& hooks) {
    WatchResult result;
    for (int unit = 1;; ++unit) {
        if (!hooks.MayTakeHandset()) {
            result.end = WatchEnd::kNoMoreHandsets;
            return result;
        }
        bool held = false;
        // Unit 1 skips the arrival wait, because the first RunHandset waits for its handset
        // through the kernel.
        if (rule.probe_ms > 0 && unit > 1) {
            if (!line.Open(&result.error)) {
                result.end = WatchEnd::kLineFailed;
                return result;
            }
            const Departure arrival =
                AwaitArrival(line, rule, [&] { return hooks.StopRequested(); });
            // The handset has just answered over this line: handed over as it is, the
            // kernel starts at once instead of letting a freshly opened line settle.
            held = arrival == Departure::kGone && line.HoldForKernel();
            // A line that is not held is closed before the run, so the kernel can open the port
            // itself.
            if (!held) line.Close();
            if (arrival == Departure::kStopped) {
                // A stop while waiting for the next handset ends as kNoHandset, not kStopped.
                result.end = WatchEnd::kNoHandset;
                return result;
            }
            if (arrival == Departure::kLineFailed) {
                result.end = WatchEnd::kLineFailed;
                result.error = "the port failed while waiting for the next handset";
                return result;
            }
        }
        const WatchHooks::Run run = hooks.RunHandset(unit);
        // A held line stays open through the run and closes only after RunHandset returns.
        if (held) line.Close();
        if (run == WatchHooks::Run::kNone) {
            result.end = WatchEnd::kNoHandset;
            return result;
        }
        ++result.handsets;
        if (run == WatchHooks::Run::kRefused) {
            result.end = WatchEnd::kRefused;
            return result;
        }
        hooks.AwaitingDeparture(unit);
        if (!line.Open(&result.error)) {
            result.end = WatchEnd::kLineFailed;
            return result;
        }
        const Departure departure =
            AwaitDeparture(line, rule, [&] { return hooks.StopRequested(); });
        // Closed before Departed and the next unit, so the next run's kernel finds the port free.
        line.Close();
        if (departure == Departure::kStopped) {
            result.end = WatchEnd::kStopped;
            return result;
        }
        if (departure == Departure::kLineFailed) {
            result.end = WatchEnd::kLineFailed;
            result.error = "the port failed while waiting for the handset to go";
            return result;
        }
        hooks.Departed(unit);
    }
}

}  // namespace frontend::run
