/*
 * Connects one run's worker thread with its dialog through a single mutex-guarded queue. The
 * worker's Post, PostLog and ShowAndWait add items and call the wake callback. The dialog drains
 * the queue on its own thread with Deliver. The stop and detach flags decide what is queued and
 * what is shown. ShowAndWait parks the worker on the condition variable until Dismiss with its
 * token, RequestStop or Detach wakes it. MarkFinished closes the run, and WaitFinished lets the
 * other side wait for that.
 */
#include "run_channel.h"

#include <chrono>
#include <utility>

#include "run_record.h"

namespace kestrin {

void RunChannel::Queue(Item item, bool even_when_stopped) {
    {
        std::lock_guard lock(mutex_);
        // Detach drops every item; a stop drops only items not marked even_when_stopped, so
        // changes stop while log pieces still get through.
        if (detached_ || (!even_when_stopped && stop_)) return;
        queue_.push_back(std::move(item));
        // Under the lock: Detach clears nothing while a wake is under way, so the dialog
        // is there to receive it.
        if (wake_) wake_(run_);
    }
}

void RunChannel::Post(std::function<void(DialogView&)> fn) {
    // Changes are refused once a stop was requested.
    Queue({Item::Kind::kChange, std::move(fn), {}, {}, 0}, false);
}

void RunChannel::PostLog(const std::string& text) {
    // Log pieces pass a stop but not a detach.
    Queue({Item::Kind::kLog, {}, text, {}, 0}, true);
}

void RunChannel::ShowAndWait(const std::string& text, const std::string& caption) {
    std::unique_lock lock(mutex_);
    if (Released()) return;
    // Each box gets a fresh token, so a late Dismiss for box 3 cannot close box 4.
    const uint64_t token = ++message_token_;
    message_open_ = true;
    queue_.push_back({Item::Kind::kBox, {}, text, caption, token});
    if (wake_) wake_(run_);
    // RequestStop, Detach and Dismiss all notify changed_, so any of them ends this wait; the
    // token check also ends it if another box took over.
    changed_.wait(
        lock, [this, token] { return Released() || !message_open_ || message_token_ != token; });
    // Cleared here too, so MessageOpen reads false after a stop or detach released the wait.
    message_open_ = false;
}

void RunChannel::Dismiss(uint64_t token) {
    std::lock_guard lock(mutex_);
    // Only the current box's token closes it, but every call notifies so the waiter re-checks.
    if (token == message_token_) message_open_ = false;
    changed_.notify_all();
}

void RunChannel::Deliver(DialogView& view, bool follows) {
    std::deque<Item> items;
    {
        std::lock_guard lock(mutex_);
        // The queue is taken under the lock and applied outside it, because Dismiss below takes
        // mutex_ itself and the worker can keep queueing meanwhile.
        items.swap(queue_);
    }
    for (Item& item : items) {
        // Checked per item, so a stop that lands mid-delivery hides the items after it.
        const bool shown = follows && !Released();
        switch (item.kind) {
            case Item::Kind::kChange:
                if (shown) item.change(view);
                break;
            // Log pieces reach the view even when the dialog no longer follows the run.
            case Item::Kind::kLog: view.AppendLog(item.text); break;
            case Item::Kind::kBox: {
                // The view may close the box after the channel is gone; the weak pointer makes the
                // callback do nothing then.
                std::weak_ptr<RunChannel> self = weak_from_this();
                auto dismissed = [self, token = item.token] {
                    if (auto channel = self.lock()) channel->Dismiss(token);
                };
                // A box for a run the dialog has left would wait for nobody.
                if (shown)
                    view.ShowWorkerBox(item.text, item.caption, std::move(dismissed));
                else
                    Dismiss(item.token);
                break;
            }
        }
    }
}

void RunChannel::KeepEnding(const RunEnding& ending) {
    std::lock_guard lock(mutex_);
    ending_ = ending;
}

std::optional<RunEnding> RunChannel::KeptEnding() const {
    std::lock_guard lock(mutex_);
    return ending_;
}

void RunChannel::ForgetEnding() {
    std::lock_guard lock(mutex_);
    ending_.reset();
}

void RunChannel::RequestStop(bool timed_out) {
    std::lock_guard lock(mutex_);
    // Set before the stop, so that the worker that sees the stop sees its cause.
    if (timed_out) timed_out_ = true;
    // A box of the run open now told of a failure that came before this stop.
    if (message_open_) stopped_during_box_ = true;
    stop_ = true;
    changed_.notify_all();
}

void RunChannel::Detach() {
    std::lock_guard lock(mutex_);
    detached_ = true;
    wake_ = nullptr;
    queue_.clear();
    changed_.notify_all();
}

void RunChannel::MarkFinished(int exit_code) {
    std::lock_guard lock(mutex_);
    exit_code_ = exit_code;
    finished_ = true;
    changed_.notify_all();
    // One last wake so the dialog drains what is left and sees Finished.
    if (wake_ && !detached_) wake_(run_);
}

bool RunChannel::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool RunChannel::WaitFinished(int timeout_ms) {
    std::unique_lock lock(mutex_);
    // With the predicate, wait_for returns its value: true as soon as finished_ is set, false when
    // timeout_ms runs out first.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return finished_; });
}

void RunDialogWorker(const frontend::binding::KernelBinding& kernel,
                     const frontend::run::OperatorJob& job,
                     const std::shared_ptr<RunChannel>& channel, const std::string& program,
                     const frontend::run::HintFacts& hints) {
    // Lookups of this thread's worker line reach this channel until it is cleared again before
    // MarkFinished.
    SetThreadWorkerLine(channel.get());
    DialogRunObserver view(kernel, *channel, hints);
    records::RecordingObserver recorded(kernel, job, view, program);
    frontend::run::RunOperatorDownload(kernel, job, recorded);
    // The exit code is read from the observer only after the whole download has returned.
    const int exit_code = view.ExitCode();
    SetThreadWorkerLine(nullptr);
    channel->MarkFinished(exit_code);
}

}  // namespace kestrin
