#include "repeat_run.h"

#include "borvane.h"
#include "run_record.h"

namespace kestrin {

namespace {

using frontend::run::OperatorRunObserver;
using frontend::run::OperatorRunResult;
using frontend::run::WatchHooks;

// Passes a run's events on to the recording observer and notes whether the link came up.
// A stop before that is no handset's run: it goes to the dialog unrecorded, as the
// station leaves a port's stopped wait unrecorded.
class HandsetObserver : public OperatorRunObserver {
public:
    HandsetObserver(OperatorRunObserver& recorded, OperatorRunObserver& view)
        : recorded_(recorded), view_(view) {}

    bool LinkCameUp() const { return linked_; }

    bool StopRequested() override { return recorded_.StopRequested(); }
    bool WaitTimedOut() override { return recorded_.WaitTimedOut(); }
    void Planned(const std::vector<uint64_t>& data_bytes) override {
        recorded_.Planned(data_bytes);
    }
    void StatusText(const std::string& text) override { recorded_.StatusText(text); }
    void LinkStarting() override { recorded_.LinkStarting(); }
    void LinkEnded() override { recorded_.LinkEnded(); }
    void Linked() override {
        linked_ = true;
        recorded_.Linked();
    }
    void ConvertStarting(int file) override { recorded_.ConvertStarting(file); }
    void ConvertEnded(int file) override { recorded_.ConvertEnded(file); }
    void Converted(int file, int blocks, double seconds) override {
        recorded_.Converted(file, blocks, seconds);
    }
    void Programmed(int file) override { recorded_.Programmed(file); }
    void Checked(int file, int result, double seconds) override {
        recorded_.Checked(file, result, seconds);
    }
    void Verified(int file, int result, double seconds) override {
        recorded_.Verified(file, result, seconds);
    }
    void Ended(const OperatorRunResult& result) override {
        if (result.kind == OperatorRunResult::Kind::kStopped && !linked_)
            view_.Ended(result);
        else
            recorded_.Ended(result);
    }

private:
    OperatorRunObserver& recorded_;
    OperatorRunObserver& view_;
    bool linked_ = false;
};

class RepeatHooks : public WatchHooks {
public:
    RepeatHooks(const frontend::binding::KernelBinding& kernel,
                const frontend::run::OperatorJob& job, const std::shared_ptr<RunChannel>& channel,
                const std::string& program, const frontend::run::HintFacts& hints)
        : k_(kernel), job_(job), channel_(channel), program_(program), hints_(hints) {}

    bool MayTakeHandset() override { return !channel_->StopRequested(); }

    Run RunHandset(int unit) override {
        channel_->ForgetEnding();
        if (unit > 1) channel_->Post([unit](DialogView& v) { v.HandsetStarting(unit); });
        DialogRunObserver view(k_, *channel_, hints_);
        records::RecordingObserver recorded(k_, job_, view, program_);
        recorded.record().unit = unit;
        HandsetObserver handset(recorded, view);
        const OperatorRunResult result = frontend::run::RunOperatorDownload(k_, job_, handset);
        const Run run = HandsetOfRun(result, handset.LinkCameUp());
        if (run == Run::kEnded) {
            const bool passed = view.ExitCode() == 0;
            channel_->Post([passed](DialogView& v) { v.HandsetEnded(passed); });
        }
        return run;
    }

    void AwaitingDeparture(int) override {
        // The kernel lets go of the port and its progress starts from idle for the next
        // handset, whatever this run left.
        k_.dl_Exit();
        // A failure told in a box that is closed now is no longer one a stop could meet.
        channel_->ForgetEnding();
        channel_->Post([](DialogView& v) { v.AwaitingRemoval(); });
    }

    void Departed(int) override {
        channel_->Post([](DialogView& v) { v.AwaitingNext(); });
    }

    bool StopRequested() override { return channel_->StopRequested(); }

private:
    const frontend::binding::KernelBinding& k_;
    const frontend::run::OperatorJob& job_;
    const std::shared_ptr<RunChannel>& channel_;
    const std::string& program_;
    const frontend::run::HintFacts& hints_;
};

}  // namespace

WatchHooks::Run HandsetOfRun(const OperatorRunResult& result, bool linked) {
    using Kind = OperatorRunResult::Kind;
    using frontend::run::RunStep;
    switch (result.kind) {
        case Kind::kPassed:
        case Kind::kMismatch: return WatchHooks::Run::kEnded;
        case Kind::kStopped: return linked ? WatchHooks::Run::kEnded : WatchHooks::Run::kNone;
        case Kind::kFailed: break;
    }
    if (result.step == RunStep::kPreflight) return WatchHooks::Run::kRefused;
    if (result.step != RunStep::kLink || linked) return WatchHooks::Run::kEnded;
    // A handset that answered wrongly at boot was there; a port that did not open, or a
    // link that failed before any answer, would fail the same way for the next handset.
    const bool answered_at_boot = result.status <= BORVANE_BAD_FIRST_RESPONSE &&
                                  result.status >= BORVANE_THIRD_RESPONSE_TIMEOUT;
    return answered_at_boot ? WatchHooks::Run::kEnded : WatchHooks::Run::kRefused;
}

void RunRepeatWorker(const frontend::binding::KernelBinding& kernel,
                     const frontend::run::OperatorJob& job,
                     const std::shared_ptr<RunChannel>& channel, const std::string& program,
                     const frontend::run::HintFacts& hints,
                     std::unique_ptr<frontend::run::DepartureLine> line) {
    SetThreadWorkerLine(channel.get());
    if (!line) line = frontend::run::MakePortLine(job.port.data());
    RepeatHooks hooks(kernel, job, channel, program, hints);
    const frontend::run::WatchResult result =
        frontend::run::RunWatchLoop(*line, frontend::run::DepartureRuleFor(job.turbo != 0), hooks);
    std::string why;
    if (result.end == frontend::run::WatchEnd::kLineFailed) {
        why = "Repeat ended: " + result.error;
        channel->PostLog("-- " + why + "\n");
    }
    channel->Post([why](DialogView& v) { v.RepeatEnded(why); });
    SetThreadWorkerLine(nullptr);
    channel->MarkFinished(result.end == frontend::run::WatchEnd::kLineFailed ? 1 : 0);
}

}  // namespace kestrin
