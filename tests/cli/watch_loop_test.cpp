// The watch loop's rule for a handset that has gone, and the order of its steps, over a
// scripted line: the bytes a handset still attached sends, the wake-up bytes it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "watch_loop.h"

namespace {

using frontend::run::AwaitDeparture;
using frontend::run::Departure;
using frontend::run::DepartureLine;
using frontend::run::DepartureRule;
using Clock = std::chrono::steady_clock;

// A handset that greets on its own every greet_ms (0: never) or answers each wake-up byte,
// until it is taken away after `stays` of either.
class ScriptedLine : public DepartureLine {
public:
    ScriptedLine(int greet_ms, bool answers_wakeup, int stays)
        : greet_ms_(greet_ms), answers_(answers_wakeup), stays_(stays) {}

    bool Open(std::string* error) override {
        if (refuse_open) *error = "no such port";
        opens += refuse_open ? 0 : 1;
        open = !refuse_open;
        return !refuse_open;
    }
    void Close() override { open = false; }
    bool HoldForKernel() override { return open && can_hold; }
    // A new handset on the line, answering wake-up bytes.
    void SwitchOn(int stays) { stays_ = stays; }
    int Drain(int ms) override {
        if (fail_after >= 0 && drains++ >= fail_after) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        int got = 0;
        if (pending_wakeups > 0) {
            got = 7 * pending_wakeups;
            pending_wakeups = 0;
        } else if (greet_ms_ > 0 && stays_ > 0 &&
                   Clock::now() - last_ >= std::chrono::milliseconds(greet_ms_)) {
            got = 7;
            --stays_;
        }
        if (got > 0) last_ = Clock::now();
        return got;
    }
    void WakeUp() override {
        ++wakeups;
        if (answers_ && stays_ > 0) {
            ++pending_wakeups;
            --stays_;
        }
    }

    Clock::time_point last_heard() const { return last_; }

    bool refuse_open = false;
    bool can_hold = false;  // the port can stay open while the kernel opens it
    bool open = false;
    int fail_after = -1;  // Drain fails from this call on; -1: never
    int opens = 0, drains = 0, wakeups = 0, pending_wakeups = 0;

private:
    const int greet_ms_;
    const bool answers_;
    int stays_;
    Clock::time_point last_ = Clock::now();
};

int MsBetween(Clock::time_point a, Clock::time_point b) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

TEST(WatchLoop, AHandsetCountsAsGoneOnlyOnceTheLineHasBeenQuietForTheRulesTime) {
    const auto never = [] { return false; };
    // Listening: it greets every 100 ms five times, then is taken away.
    ScriptedLine greeting(100, false, 5);
    EXPECT_EQ(AwaitDeparture(greeting, DepartureRule{400, 0}, never), Departure::kGone);
    EXPECT_GE(MsBetween(greeting.last_heard(), Clock::now()), 400);
    EXPECT_EQ(greeting.wakeups, 0);
    // Probing: it answers four wake-up bytes, then is taken away.
    ScriptedLine waking(0, true, 4);
    EXPECT_EQ(AwaitDeparture(waking, DepartureRule{300, 50}, never), Departure::kGone);
    EXPECT_GE(MsBetween(waking.last_heard(), Clock::now()), 300);
    EXPECT_GE(waking.wakeups, 4 + 300 / 50 - 1);
    // A stop ends the wait; a line that fails is no departure.
    ScriptedLine staying(50, false, 1000000);
    int asked = 0;
    EXPECT_EQ(AwaitDeparture(staying, DepartureRule{400, 0}, [&] { return ++asked > 5; }),
              Departure::kStopped);
    ScriptedLine failing(0, false, 0);
    failing.fail_after = 2;
    EXPECT_EQ(AwaitDeparture(failing, DepartureRule{400, 0}, never), Departure::kLineFailed);
}

class ScriptedHooks : public frontend::run::WatchHooks {
public:
    explicit ScriptedHooks(std::vector<Run> runs) : runs_(std::move(runs)) {}
    bool MayTakeHandset() override { return next_ < runs_.size(); }
    Run RunHandset(int unit) override {
        steps.push_back("run " + std::to_string(unit));
        return runs_[next_++];
    }
    void AwaitingDeparture(int unit) override { steps.push_back("remove " + std::to_string(unit)); }
    void Departed(int unit) override { steps.push_back("gone " + std::to_string(unit)); }
    bool StopRequested() override { return false; }
    std::vector<std::string> steps;

private:
    std::vector<Run> runs_;
    std::size_t next_ = 0;
};

TEST(WatchLoop, EachHandsetRunsThenMustGoBeforeTheNext) {
    using Run = frontend::run::WatchHooks::Run;
    using frontend::run::WatchEnd;
    const DepartureRule quick{30, 0};
    struct Case {
        std::vector<Run> runs;
        bool refuse_open;
        WatchEnd end;
        int handsets;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {{Run::kEnded, Run::kEnded},
         false,
         WatchEnd::kNoMoreHandsets,
         2,
         {"run 1", "remove 1", "gone 1", "run 2", "remove 2", "gone 2"}},
        {{Run::kEnded, Run::kNone, Run::kEnded},
         false,
         WatchEnd::kNoHandset,
         1,
         {"run 1", "remove 1", "gone 1", "run 2"}},
        {{Run::kRefused, Run::kEnded}, false, WatchEnd::kRefused, 1, {"run 1"}},
        {{Run::kEnded, Run::kEnded}, true, WatchEnd::kLineFailed, 1, {"run 1", "remove 1"}},
    };
    for (const auto& c : cases) {
        ScriptedLine line(0, false, 0);
        line.refuse_open = c.refuse_open;
        ScriptedHooks hooks(c.runs);
        const auto result = frontend::run::RunWatchLoop(line, quick, hooks);
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.handsets, c.handsets);
        EXPECT_EQ(hooks.steps, c.steps);
        EXPECT_EQ(result.error.empty(), !c.refuse_open) << result.error;
    }
}

// A new handset that has answered the port's wake-up bytes is handed to its run on the
// line as it is, still open, where the port can be shared; elsewhere the port is closed
// first, or the kernel could not open it. Either way it is closed once the run is over.
TEST(WatchLoop, ANewHandsetIsHandedOverOnTheOpenLineOnlyWhereThePortCanBeShared) {
    class Hooks : public ScriptedHooks {
    public:
        explicit Hooks(ScriptedLine& line)
            : ScriptedHooks({Run::kEnded, Run::kEnded}), line_(line) {}
        Run RunHandset(int unit) override {
            open_during_run.push_back(line_.open);
            return ScriptedHooks::RunHandset(unit);
        }
        void Departed(int unit) override {
            ScriptedHooks::Departed(unit);
            line_.SwitchOn(1);
        }
        std::vector<bool> open_during_run;

    private:
        ScriptedLine& line_;
    };
    for (const bool can_hold : {false, true}) {
        ScriptedLine line(0, true, 2);  // the first handset answers twice after its run
        line.can_hold = can_hold;
        Hooks hooks(line);
        const auto result = frontend::run::RunWatchLoop(line, DepartureRule{30, 10}, hooks);
        EXPECT_EQ(result.end, frontend::run::WatchEnd::kNoMoreHandsets);
        EXPECT_EQ(hooks.open_during_run, (std::vector<bool>{false, can_hold})) << can_hold;
        EXPECT_FALSE(line.open) << can_hold;
    }
}

}  // namespace
