#include "worker_boxes.h"

#include <windows.h>

#include <string>

namespace kestrin::win32 {

namespace {

constexpr UINT kBoxPollMs = 50;

// The closing flag of the boxes of the calling thread; its timer looks here.
thread_local std::atomic<bool>* t_closing = nullptr;

BOOL CALLBACK CloseThreadBox(HWND window, LPARAM) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    // The message box is a dialog ("#32770") of this thread; OK ends it.
    if (std::string(name) == "#32770") PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

// Whether the box of the calling thread has been brought to the front.
thread_local bool t_raised = false;

BOOL CALLBACK RaiseThreadBox(HWND window, LPARAM) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (std::string(name) != "#32770") return TRUE;
    // Over every other window, the dialog included, and active: a box that opened behind
    // the dialog made it look hung.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(window);
    t_raised = true;
    return FALSE;
}

// While the box is open its own message loop runs this thread's timer.
void CALLBACK BoxTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (!t_raised) EnumThreadWindows(GetCurrentThreadId(), RaiseThreadBox, 0);
    if (t_closing != nullptr && t_closing->load())
        EnumThreadWindows(GetCurrentThreadId(), CloseThreadBox, 0);
}

}  // namespace

void WorkerBoxes::Show(const std::string& text, const std::string& caption,
                       std::function<void()> dismissed) {
    ++open_;
    threads_.emplace_back(
        [this, text, caption, closing = closing_, dismissed = std::move(dismissed)] {
            t_closing = closing.get();
            t_raised = false;
            const UINT_PTR timer = SetTimer(nullptr, 0, kBoxPollMs, BoxTimer);
            // No owner, so that the dialog stays usable; topmost, so that a second box of
            // the run does not open behind the dialog, which would then look hung.
            if (!closing->load())
                MessageBoxA(nullptr, text.c_str(), caption.c_str(),
                            MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
            if (timer != 0) KillTimer(nullptr, timer);
            t_closing = nullptr;
            --open_;
            if (dismissed) dismissed();
        });
}

void WorkerBoxes::CloseAll() {
    *closing_ = true;
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    // Boxes shown from now on are new ones.
    closing_ = std::make_shared<std::atomic<bool>>(false);
}

}  // namespace kestrin::win32
