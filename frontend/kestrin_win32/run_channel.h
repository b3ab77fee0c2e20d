// The meeting point of one run's worker and the Win32 dialog. The worker queues the
// dialog's changes here and wakes the dialog with a posted message; the dialog takes
// them on its own thread. A stop or the dialog letting go of the run drops what is still
// queued, so a late worker cannot overwrite the dialog's state. The worker's messages
// are ownerless message boxes on the worker's own thread, closed by a stop.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "dialog_run.h"

namespace kestrin::win32 {

// Posted to the dialog when the worker has queued something.
inline constexpr UINT kWorkerMessage = WM_APP + 1;

class RunChannel : public WorkerLine {
public:
    // dialog receives kWorkerMessage with wParam = run; null posts nothing (tests take
    // the queue themselves).
    RunChannel(HWND dialog, uint64_t run) : dialog_(dialog), run_(run) {}

    uint64_t Run() const { return run_; }

    // WorkerLine, on the worker's thread.
    bool StopRequested() const override { return stop_.load(); }
    void Post(std::function<void(DialogView&)> fn) override;
    void PostLog(const std::string& text) override;
    // A message box with no owner, on the calling thread; it closes by itself within a
    // poll period once the run is stopped or let go of.
    void ShowAndWait(const std::string& text, const std::string& caption) override;

    // On the dialog's thread: applies the queued changes (when follows is true, that is
    // the dialog still follows this run) and hands the queued log pieces to log, in the
    // order they came.
    void Deliver(DialogView& view, bool follows,
                 const std::function<void(const std::string&)>& log);

    // Asks the worker to stop; an open message box closes.
    void RequestStop();
    // The dialog no longer follows this run: nothing more is queued, an open box closes.
    void Detach();
    bool Detached() const;

    // The worker's last act; the dialog hears of it (kWorkerMessage with lParam 1) and
    // joins the thread.
    void MarkFinished(int exit_code);
    // Waits at most timeout_ms for MarkFinished; true when the worker has finished.
    bool WaitFinished(int timeout_ms);
    int ExitCode() const { return exit_code_.load(); }

    // Whether a message box of this run is open now.
    bool MessageOpen() const { return message_open_.load(); }

private:
    struct Item {
        std::function<void(DialogView&)> change;  // or, when empty, a log piece
        std::string log;
    };
    void Wake();
    bool Released() const { return stop_.load() || detached_.load(); }

    const HWND dialog_;
    const uint64_t run_;
    mutable std::mutex mutex_;
    std::condition_variable finished_changed_;
    std::deque<Item> queue_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> detached_{false};
    std::atomic<bool> message_open_{false};
    bool finished_ = false;
    std::atomic<int> exit_code_{-1};
};

}  // namespace kestrin::win32
