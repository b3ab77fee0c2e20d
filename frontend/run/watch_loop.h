// A port that runs itself: wait for a handset, run it, show its result, wait for it to go,
// and wait for the next. Both front ends drive it (the borvane station's worker, and the
// dialog's "repeat for the next handset"), each with its own run of one handset.
//
// Telling a handset from the one before: the reset that ends a run restarts the handset
// into its boot ROM, which greets the host again, so the next greeting may be the same
// handset. After a handset has ended, the loop keeps the port open itself and takes the
// handset as gone only once the line has stayed quiet for a while (DepartureRule): a boot
// ROM that is still attached repeats its first response every 2 s while the host is
// silent, and with the wake-up byte it answers each wake-up byte, which the loop sends
// for the purpose. Only then is the port handed back to the kernel, whose wait for the
// first response is the wait for the next handset.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace frontend::run {

// The port between two handsets, as the loop needs it.
class DepartureLine {
public:
    virtual ~DepartureLine() = default;
    // Opens the port; false with *error when it cannot.
    virtual bool Open(std::string* error) = 0;
    virtual void Close() = 0;
    // Waits at most ms for bytes from the handset and drops them: how many came, 0 when
    // none, -1 when the line has failed (hung up, gone).
    virtual int Drain(int ms) = 0;
    // Sends the boot ROM's wake-up byte.
    virtual void WakeUp() = 0;
    // The hand-over to the next handset's run, right after it has answered over this
    // line: keeps the port open, marked for the kernel, until Close. The line is then up,
    // at the boot ROM's speed and in use, and the kernel that sees the mark when it opens
    // the port skips the settling pause it otherwise makes after opening. False when the
    // port cannot be shared (the line must then be closed before the kernel opens it).
    virtual bool HoldForKernel() { return false; }
};

// The serial port named as the kernel takes it (COMn, a device path, a symbolic link),
// opened raw at the boot ROM's speed.
std::unique_ptr<DepartureLine> MakePortLine(const std::string& port);

// When a handset that has ended counts as gone.
struct DepartureRule {
    int quiet_ms = 3000;  // the line quiet this long
    int probe_ms = 0;     // a wake-up byte this often; 0: listen only
};

// Without the wake-up byte: quiet for 3 s, longer than the boot ROM's 2 s between its
// greetings. With it: no answer to the wake-up bytes sent every 200 ms for 800 ms.
DepartureRule DepartureRuleFor(bool wakeup);

// What the front end does for the loop. Every call comes from the loop's thread.
class WatchHooks {
public:
    virtual ~WatchHooks() = default;

    // Asked before waiting for each handset; false ends the loop (a limit reached, the
    // operator taking no new handset).
    virtual bool MayTakeHandset() = 0;

    enum class Run {
        kEnded,    // a handset ran and ended (passed or failed): it must go before the next
        kNone,     // the run ended before any handset answered (stopped while waiting)
        kRefused,  // the run could not begin (files, port): the loop cannot go on
    };
    // Runs the unit-th handset (from 1) from the wait for it to its result.
    virtual Run RunHandset(int unit) = 0;

    // The unit's handset has ended; the loop now waits for it to go.
    virtual void AwaitingDeparture(int /*unit*/) {}
    // It has gone (or the port with it).
    virtual void Departed(int /*unit*/) {}

    // A request to end the loop now; asked while the loop waits for a handset to go.
    virtual bool StopRequested() = 0;
};

enum class WatchEnd {
    kNoMoreHandsets,  // MayTakeHandset said no
    kNoHandset,       // a run ended with no handset (RunHandset kNone)
    kRefused,         // RunHandset kRefused
    kStopped,         // StopRequested while a handset was going
    kLineFailed,      // the port could not be opened or failed while the handset was going
};

struct WatchResult {
    WatchEnd end = WatchEnd::kNoMoreHandsets;
    int handsets = 0;   // handsets that ran and ended
    std::string error;  // kLineFailed: why
};

enum class Departure {
    kGone,        // the line stayed quiet for the rule's time
    kStopped,     // stop said so first
    kLineFailed,  // the line failed (the port or its adapter has gone)
};

// Waits until the handset on line has gone by rule. The line must be open.
Departure AwaitDeparture(DepartureLine& line, const DepartureRule& rule,
                         const std::function<bool()>& stop);

// With the wake-up byte (rule.probe_ms > 0): waits until a handset answers the wake-up
// bytes sent every probe_ms: kGone here means one has come. The kernel's own wait sends
// its next wake-up byte only when its read time-out (3 s) has run out, so a handset put on
// while the kernel waits would wait that long; the loop hands the port over once one
// answers instead. The line must be open.
Departure AwaitArrival(DepartureLine& line, const DepartureRule& rule,
                       const std::function<bool()>& stop);

// Runs the loop until a hook ends it. line is opened and closed around each wait for a
// handset to go (and, with the wake-up byte, for the next to come), so that the kernel
// has the port to itself while it runs; only after a new handset has answered the
// wake-up bytes is it held (HoldForKernel) through that handset's run. A line that
// fails ends the loop rather than start the kernel on a port that is not there.
WatchResult RunWatchLoop(DepartureLine& line, const DepartureRule& rule, WatchHooks& hooks);

}  // namespace frontend::run
