#include "run_channel.h"

#include <chrono>
#include <utility>

namespace kestrin::win32 {

namespace {

constexpr UINT kBoxPollMs = 50;

// The channel whose box the calling thread shows; its timer looks here.
thread_local RunChannel* t_box_channel = nullptr;

BOOL CALLBACK CloseThreadBox(HWND window, LPARAM) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    // The message box is a dialog ("#32770") of this thread; OK ends it.
    if (std::string(name) == "#32770") PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

// While the box is open its own message loop runs this thread's timer: a stop or the
// dialog letting go of the run closes the box.
void CALLBACK BoxTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (t_box_channel != nullptr && (t_box_channel->StopRequested() || t_box_channel->Detached()))
        EnumThreadWindows(GetCurrentThreadId(), CloseThreadBox, 0);
}

}  // namespace

void RunChannel::Wake() {
    if (dialog_ != nullptr) PostMessageA(dialog_, kWorkerMessage, static_cast<WPARAM>(run_), 0);
}

void RunChannel::Post(std::function<void(DialogView&)> fn) {
    {
        std::lock_guard lock(mutex_);
        if (Released()) return;
        queue_.push_back({std::move(fn), {}});
    }
    Wake();
}

void RunChannel::PostLog(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (detached_) return;
        queue_.push_back({{}, text});
    }
    Wake();
}

void RunChannel::ShowAndWait(const std::string& text, const std::string& caption) {
    if (Released()) return;
    message_open_ = true;
    t_box_channel = this;
    const UINT_PTR timer = SetTimer(nullptr, 0, kBoxPollMs, BoxTimer);
    // No owner: the dialog stays usable, Abort and Close included, while the box is open.
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
    if (timer != 0) KillTimer(nullptr, timer);
    t_box_channel = nullptr;
    message_open_ = false;
}

void RunChannel::Deliver(DialogView& view, bool follows,
                         const std::function<void(const std::string&)>& log) {
    std::deque<Item> items;
    {
        std::lock_guard lock(mutex_);
        items.swap(queue_);
    }
    for (Item& item : items) {
        if (item.change) {
            if (follows && !Released()) item.change(view);
        } else if (log) {
            log(item.log);
        }
    }
}

void RunChannel::RequestStop() {
    stop_ = true;
}

void RunChannel::Detach() {
    detached_ = true;
    std::lock_guard lock(mutex_);
    queue_.clear();
}

bool RunChannel::Detached() const {
    return detached_.load();
}

void RunChannel::MarkFinished(int exit_code) {
    {
        std::lock_guard lock(mutex_);
        exit_code_ = exit_code;
        finished_ = true;
        finished_changed_.notify_all();
    }
    if (dialog_ != nullptr && !detached_)
        PostMessageA(dialog_, kWorkerMessage, static_cast<WPARAM>(run_), 1);
}

bool RunChannel::WaitFinished(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return finished_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [this] { return finished_; });
}

}  // namespace kestrin::win32
