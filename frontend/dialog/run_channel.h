// The meeting point of one run's worker and its dialog, for either toolkit. The worker
// queues the dialog's changes, its log pieces and its boxes here and wakes the dialog;
// the dialog takes them on its own thread. A stop, or the dialog letting go of the run,
// drops the changes still queued, so that a late worker cannot overwrite the dialog's
// state; the log still arrives after a stop, so that the operator sees how the kernel
// wound down.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dialog_run.h"

namespace kestrin {

class RunChannel : public WorkerLine, public std::enable_shared_from_this<RunChannel> {
public:
    // wake is called, from the worker's thread, each time something was queued; null
    // wakes nobody (the caller takes the queue itself).
    using Wake = std::function<void(uint64_t run)>;
    RunChannel(uint64_t run, Wake wake) : run_(run), wake_(std::move(wake)) {}

    uint64_t Run() const { return run_; }

    // WorkerLine, on the worker's thread.
    bool StopRequested() const override { return stop_.load(); }
    void Post(std::function<void(DialogView&)> fn) override;
    void PostLog(const std::string& text) override;
    // Queues the box to the dialog and waits until it is dismissed, the run is stopped
    // or the dialog lets go of the run.
    void ShowAndWait(const std::string& text, const std::string& caption) override;

    // On the dialog's thread: applies what was queued, in order. Changes and boxes
    // reach view only while follows (the dialog still follows this run) and the run was
    // neither stopped nor let go of; a box that does not is dismissed at once.
    void Deliver(DialogView& view, bool follows);

    // Asks the worker to stop and releases its wait for a box; timed_out when the handset
    // did not answer within the connect time-out.
    void RequestStop(bool timed_out = false);
    bool TimedOut() const override { return timed_out_.load(); }
    bool StoppedDuringBox() const override { return stopped_during_box_.load(); }
    void KeepEnding(const RunEnding& ending) override;
    // The failure the run ended with, when it failed (also after a stop).
    std::optional<RunEnding> KeptEnding() const;
    // Forgets it: the next handset of a repeat begins, or the failure's box has closed.
    void ForgetEnding();
    // The dialog no longer follows this run: nothing more is queued or woken.
    void Detach();
    bool Detached() const { return detached_.load(); }

    // The worker's last act; wakes the dialog once more.
    void MarkFinished(int exit_code);
    bool Finished() const;
    // Waits at most timeout_ms for MarkFinished; true when the worker has finished.
    bool WaitFinished(int timeout_ms);
    int ExitCode() const { return exit_code_.load(); }

    // A box of this run is waiting to be dismissed.
    bool MessageOpen() const { return message_open_.load(); }

private:
    struct Item {
        enum class Kind { kChange, kLog, kBox } kind;
        std::function<void(DialogView&)> change;
        std::string text;     // the log piece, or the box's text
        std::string caption;  // the box's caption
        uint64_t token = 0;   // the box's
    };
    void Queue(Item item, bool even_when_stopped);
    void Dismiss(uint64_t token);
    bool Released() const { return stop_.load() || detached_.load(); }

    const uint64_t run_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Wake wake_;
    std::deque<Item> queue_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> timed_out_{false};
    std::atomic<bool> stopped_during_box_{false};
    std::optional<RunEnding> ending_;
    std::atomic<bool> detached_{false};
    std::atomic<bool> message_open_{false};
    uint64_t message_token_ = 0;
    bool finished_ = false;
    std::atomic<int> exit_code_{-1};
};

// One run's worker, on the calling thread: the operator run told through the channel
// (DialogRunObserver) and recorded in the start directory's station record as every run
// is, under program ("kestrin 1.2.0"). The binding must stay loaded until it returns;
// it ends with channel->MarkFinished.
// hints are what the next-step hints know of the run before it starts.
void RunDialogWorker(const frontend::binding::KernelBinding& kernel,
                     const frontend::run::OperatorJob& job,
                     const std::shared_ptr<RunChannel>& channel, const std::string& program,
                     const frontend::run::HintFacts& hints = {});

}  // namespace kestrin
