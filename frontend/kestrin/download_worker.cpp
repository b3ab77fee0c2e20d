/*
 * Carries a worker's changes to the Qt dialog as queued calls on a context QObject, plus the
 * adapters that let the shared DialogRunObserver drive it. Post and PostLog hand lambdas to the
 * context's thread with Qt::QueuedConnection. At delivery, Post's lambda compares the view's
 * CurrentRun with the channel's run. ShowAndWait queues a box and blocks on the condition variable
 * until Dismiss, RequestStop or Detach. QtWorkerLine turns DialogView calls into WorkerView calls
 * through a QtDialogView built at delivery. RunDownload installs it as the thread's worker line
 * and runs the download. It then marks the channel finished and posts WorkerFinished.
 */
#include "download_worker.h"

#include <QMetaObject>

#include "run_record.h"

#include <chrono>

namespace kestrin {

RunChannel::RunChannel(QObject* context, WorkerView* view, uint64_t run)
    : context_(context), view_(view), run_(run) {}

void RunChannel::Post(std::function<void(WorkerView&)> fn) {
    std::lock_guard lock(mutex_);
    // context_ is null once Detach cleared it or the QObject was destroyed; nothing is queued
    // then.
    if (detached_ || context_.isNull()) return;
    WorkerView* view = view_;
    const uint64_t run = run_;
    // The dialog clears context_ under this lock before it goes away, so the context is
    // alive here; Qt drops the queued call if it is destroyed before delivery.
    QMetaObject::invokeMethod(
        context_.data(),
        [view, run, fn = std::move(fn)] {
            // Checked at delivery on the dialog's thread: if the dialog has moved to another run
            // meanwhile, the change is dropped.
            if (view->CurrentRun() == run) fn(*view);
        },
        Qt::QueuedConnection);
}

void RunChannel::PostLog(const QString& text) {
    std::lock_guard lock(mutex_);
    // No stop_ check and no run check at delivery, so log text also arrives after a stop.
    if (detached_ || context_.isNull()) return;
    WorkerView* view = view_;
    QMetaObject::invokeMethod(
        context_.data(), [view, text] { view->AppendLog(text); }, Qt::QueuedConnection);
}

void RunChannel::ShowAndWait(const QString& text, const QString& caption) {
    std::unique_lock lock(mutex_);
    // A stopped or detached run gets no box at all.
    if (stop_ || detached_ || context_.isNull()) return;
    const uint64_t token = ++message_token_;
    message_open_ = true;
    // The weak pointer lets the view call dismissed after the channel is gone without effect.
    std::weak_ptr<RunChannel> self = weak_from_this();
    auto dismissed = [self, token] {
        if (auto channel = self.lock()) channel->Dismiss(token);
    };
    WorkerView* view = view_;
    const uint64_t run = run_;
    QMetaObject::invokeMethod(
        context_.data(),
        [view, run, text, caption, dismissed] {
            // A box for a run the dialog has left would wait for nobody.
            if (view->CurrentRun() != run) {
                // Dismissed at once so the worker's wait below ends instead of waiting for a box
                // nobody shows.
                dismissed();
                return;
            }
            view->ShowWorkerMessage(text, caption, dismissed);
        },
        Qt::QueuedConnection);
    // The wait releases mutex_, so Dismiss, RequestStop and Detach can take it and wake this
    // thread.
    changed_.wait(lock, [this, token] {
        return stop_ || detached_ || !message_open_ || message_token_ != token;
    });
    message_open_ = false;
}

void RunChannel::Dismiss(uint64_t token) {
    std::lock_guard lock(mutex_);
    if (token == message_token_) message_open_ = false;
    changed_.notify_all();
}

void RunChannel::RequestStop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
}

void RunChannel::Detach() {
    std::lock_guard lock(mutex_);
    detached_ = true;
    // Clearing context_ under the lock makes every later Post, PostLog and ShowAndWait return
    // early.
    context_.clear();
    changed_.notify_all();
}

void RunChannel::MarkFinished(int exit_code) {
    std::lock_guard lock(mutex_);
    exit_code_ = exit_code;
    finished_ = true;
    // No call to the dialog here; it learns of the end through the WorkerFinished post in
    // RunDownload.
    changed_.notify_all();
}

bool RunChannel::WaitFinished(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return finished_; });
}

void InstallHostHooks(const frontend::KernelBinding& kernel, const std::string& start_directory) {
    InstallDialogHooks(kernel, start_directory);
}

void RemoveHostHooks(const frontend::KernelBinding& kernel) {
    RemoveDialogHooks(kernel);
}

namespace {

// The shared view's changes, applied to the Qt dialog.
class QtDialogView : public DialogView {
public:
    // Strings from the shared view are converted with fromStdString, unlike the worker line's
    // fromLocal8Bit below.
    explicit QtDialogView(WorkerView& view) : v_(view) {}
    void SetThreadStatus(const std::string& text) override {
        v_.SetThreadStatus(QString::fromStdString(text));
    }
    void SetAbortEnabled(bool enabled) override { v_.SetAbortEnabled(enabled); }
    void SetConvertTime(const std::string& text) override {
        v_.SetConvertTime(QString::fromStdString(text));
    }
    void SetDownloadTime(const std::string& text) override {
        v_.SetDownloadTime(QString::fromStdString(text));
    }
    void SetBlockCount(int count) override { v_.SetBlockCount(count); }
    void SetRunning(bool running) override { v_.SetRunning(running); }
    void SetLamp(Rgb colour) override { v_.SetLamp(colour); }
    void SetResult(const std::string& text) override { v_.SetResult(QString::fromStdString(text)); }
    frontend::RunClock& Clock() override { return v_.Clock(); }
    void StopPollTimer() override { v_.StopPollTimer(); }
    void EndOfRunReset() override { v_.EndOfRunReset(); }

private:
    WorkerView& v_;
};

// The worker's line to the Qt dialog: the run's channel.
class QtWorkerLine : public WorkerLine {
public:
    explicit QtWorkerLine(RunChannel& channel) : ch_(channel) {}
    bool StopRequested() const override { return ch_.StopRequested(); }
    void Post(std::function<void(DialogView&)> fn) override {
        // Each change builds a QtDialogView around the WorkerView only when it runs on the
        // dialog's thread.
        ch_.Post([fn = std::move(fn)](WorkerView& v) {
            QtDialogView view(v);
            fn(view);
        });
    }
    void PostLog(const std::string& text) override { ch_.PostLog(QString::fromLocal8Bit(text)); }
    void ShowAndWait(const std::string& text, const std::string& caption) override {
        ch_.ShowAndWait(QString::fromLocal8Bit(text), QString::fromLocal8Bit(caption));
    }

private:
    RunChannel& ch_;
};

}  // namespace

void RunDownload(const frontend::KernelBinding& kernel, const frontend::OperatorJob& job,
                 const std::shared_ptr<RunChannel>& channel) {
    QtWorkerLine line(*channel);
    SetThreadWorkerLine(&line);
    DialogRunObserver view(kernel, line);
    // Every run goes into the start directory's station record, as borvane's do.
    records::RecordingObserver recorded(kernel, job, view, "kestrin " KESTRIN_VERSION);
    frontend::RunOperatorDownload(kernel, job, recorded);
    const int exit_code = view.ExitCode();
    SetThreadWorkerLine(nullptr);
    channel->MarkFinished(exit_code);
    // Posted after MarkFinished, so WaitFinished already returns true when WorkerFinished runs;
    // like any Post it is dropped once the dialog left the run.
    channel->Post([](WorkerView& v) { v.WorkerFinished(); });
}

}  // namespace kestrin
