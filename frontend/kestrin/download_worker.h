// The download worker: one thread per run that drives the kernel's multi-file sequence.
// It never touches a widget: every change it wants is queued to the dialog's thread
// through its RunChannel, which drops changes from a run the dialog has already left
// (stopped or abandoned) so a late worker cannot overwrite the dialog's state.
#pragma once

#include <QPointer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dialog_run.h"
#include "kernel_binding.h"
#include "lamp_blink.h"
#include "operator_run.h"
#include "run_clock.h"

namespace kestrin {

// What the worker asks of the dialog. Called on the dialog's thread only.
class WorkerView {
public:
    virtual ~WorkerView() = default;
    virtual uint64_t CurrentRun() const = 0;
    virtual void SetThreadStatus(const QString& text) = 0;
    virtual void SetAbortEnabled(bool enabled) = 0;
    virtual void SetConvertTime(const QString& text) = 0;
    virtual void SetDownloadTime(const QString& text) = 0;
    virtual void SetBlockCount(int count) = 0;  // also sizes the progress bar
    virtual void SetRunning(bool running) = 0;
    virtual void SetLamp(Rgb colour) = 0;
    virtual void SetResult(const QString& text) = 0;
    // Where the run is (file, elapsed and time left), kept by the dialog.
    virtual frontend::RunClock& Clock() = 0;
    virtual void StopPollTimer() = 0;
    virtual void EndOfRunReset() = 0;
    virtual void AppendLog(const QString& text) = 0;
    // The worker has ended; its thread can be joined.
    virtual void WorkerFinished() = 0;
    // Shows a message without an owner; dismissed() runs once the person closes it.
    virtual void ShowWorkerMessage(const QString& text, const QString& caption,
                                   std::function<void()> dismissed) = 0;
};

// The meeting point of one run's worker and the dialog.
class RunChannel : public std::enable_shared_from_this<RunChannel> {
public:
    RunChannel(QObject* context, WorkerView* view, uint64_t run);

    // Queues fn to the dialog's thread; it runs only while the dialog still follows
    // this run.
    void Post(std::function<void(WorkerView&)> fn);

    // Queues a kernel log text to the dialog. Unlike Post it also reaches the dialog after
    // the run was stopped, so the operator sees how the kernel wound down.
    void PostLog(const QString& text);

    // Shows a message through the dialog and waits until it is dismissed, the run is
    // stopped or the dialog lets go of the run.
    void ShowAndWait(const QString& text, const QString& caption);

    // Asks the worker to stop and releases any wait for a message.
    void RequestStop();
    bool StopRequested() const { return stop_.load(); }

    // The dialog no longer follows this run: nothing more reaches it.
    void Detach();

    // The worker's last act.
    void MarkFinished(int exit_code);
    // Waits at most timeout_ms for MarkFinished; true when the worker has finished.
    bool WaitFinished(int timeout_ms);
    int ExitCode() const { return exit_code_.load(); }

private:
    void Dismiss(uint64_t token);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QPointer<QObject> context_;
    WorkerView* view_;
    const uint64_t run_;
    std::atomic<bool> stop_{false};
    bool detached_ = false;
    bool finished_ = false;
    std::atomic<int> exit_code_{-1};
    uint64_t message_token_ = 0;
    bool message_open_ = false;
};

// Runs one operator download (frontend::RunOperatorDownload) on the calling thread (the
// worker's thread), showing it through the channel (kestrin::DialogRunObserver decides
// what changes). The binding must stay loaded until it returns.
void RunDownload(const frontend::KernelBinding& kernel, const frontend::OperatorJob& job,
                 const std::shared_ptr<RunChannel>& channel);

// Host hooks for the kernel (kestrin::InstallDialogHooks): messages and log lines raised
// on a worker thread go to that worker's run; elsewhere they go to standard error.
// start_directory is the kernel's (the current directory when it was loaded), for
// messages that need it.
void InstallHostHooks(const frontend::KernelBinding& kernel, const std::string& start_directory);
void RemoveHostHooks(const frontend::KernelBinding& kernel);

// A started worker thread with its channel.
struct Worker {
    std::thread thread;
    std::shared_ptr<RunChannel> channel;
};

}  // namespace kestrin
