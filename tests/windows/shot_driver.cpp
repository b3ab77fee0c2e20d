/*
 * Drives the main dialog through a scripted series of downloads and saves a PNG of each state it
 * reaches, plus a quarter-size sheet of the main states, in the output directory. Driver works on
 * the dialog from the same thread. Pump runs its message loop, WaitFor pumps until a condition
 * holds, and Click sends the WM_COMMAND a button click would. Shot grabs the dialog together with
 * any message boxes of the process. RunShotDriver stops at the first step that fails and returns
 * 1, with the reason written to shots.log when the log could be opened. It returns 0 only after
 * every state was captured.
 */
#include "shot_driver.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "main_window.h"
#include "resource.h"
#include "screen_grab.h"
#include "start_directory.h"

namespace kestrin::win32 {

namespace {

class Driver {
public:
    Driver(MainWindow& dialog, std::string out) : dialog_(dialog), out_(std::move(out)) {
        // The log may fail to open; Note then does nothing, and the shots are still taken.
        log_ = std::fopen((out_ + "\\shots.log").c_str(), "w");
    }
    ~Driver() {
        if (log_ != nullptr) std::fclose(log_);
    }

    void Note(const std::string& text) {
        if (log_ == nullptr) return;
        std::fprintf(log_, "%s\n", text.c_str());
        // Flushed after every line so that the log is complete up to a step that hangs or crashes.
        std::fflush(log_);
    }

    // Runs the dialog's messages for ms milliseconds.
    void Pump(DWORD ms) {
        const DWORD start = GetTickCount();
        // Unsigned subtraction keeps the elapsed time right even when the tick count wraps.
        while (GetTickCount() - start < ms) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                // IsDialogMessageA handles the dialog's keyboard navigation; only the messages it
                // does not take are dispatched normally.
                if (!IsDialogMessageA(dialog_.Window(), &message)) {
                    TranslateMessage(&message);
                    DispatchMessageA(&message);
                }
            }
            Sleep(10);
        }
    }

    // Runs the dialog until done() holds; false after timeout_ms.
    bool WaitFor(const char* what, const std::function<bool()>& done, DWORD timeout_ms) {
        const DWORD start = GetTickCount();
        // done() is tested before any pumping, so a condition that already holds returns at once.
        while (!done()) {
            if (GetTickCount() - start > timeout_ms) {
                // The three status labels go into the log so that a timeout shows where the run
                // stood.
                Note(std::string("timed out waiting for ") + what + "; thread status \"" +
                     dialog_.ControlText(IDC_THREAD_STATUS) + "\", DL status \"" +
                     dialog_.ControlText(IDC_DL_STATUS) + "\", result \"" +
                     dialog_.ControlText(IDC_RESULT) + "\"");
                return false;
            }
            Pump(20);
        }
        return true;
    }

    void Click(int id) {
        // Sent synchronously, so the dialog's handler has run by the time Click returns. It does
        // not change a check box's state the way a real click would.
        SendMessageA(dialog_.Window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog_.Window(), id)));
    }

    // The dialog with the boxes of this process in front of it, a margin around.
    bool Shot(const std::string& name) {
        // Lets the dialog and any boxes finish painting before the screen is read.
        Pump(400);
        RECT area{};
        GetWindowRect(dialog_.Window(), &area);
        for (HWND box : Boxes()) {
            RECT r{};
            GetWindowRect(box, &r);
            UnionRect(&area, &area, &r);
        }
        // The margin is clipped to the primary screen. An area that ends up empty yields an empty
        // grab, which WritePng refuses, so the shot fails with a log line.
        InflateRect(&area, 8, 8);
        area.left = std::max<LONG>(area.left, 0);
        area.top = std::max<LONG>(area.top, 0);
        area.right = std::min<LONG>(area.right, GetSystemMetrics(SM_CXSCREEN));
        area.bottom = std::min<LONG>(area.bottom, GetSystemMetrics(SM_CYSCREEN));
        const std::string path = out_ + "\\" + name + ".png";
        if (!WritePng(path, GrabScreen(area))) {
            Note("cannot write " + path);
            return false;
        }
        Note("wrote " + path);
        return true;
    }

    // A state for the two-metre sheet: the dialog alone, as it is now.
    bool SheetShot(const std::string& name) {
        // The full shot is written first; the dialog is then grabbed again on its own for the
        // sheet.
        if (!Shot(name)) return false;
        RECT area{};
        GetWindowRect(dialog_.Window(), &area);
        sheet_.push_back({name, GrabScreen(area)});
        return true;
    }

    // The states side by side at a quarter of their size (each pixel the mean of a 4x4
    // square): what an operator sees of the dialog from two metres.
    bool SaveSheet() {
        constexpr int kScale = 4, kGap = 8;
        RgbImage sheet;
        for (const auto& [name, grab] : sheet_) {
            // For example, two 400x300 grabs give a sheet of (100+8)*2+8 = 224 by 75+16 = 91
            // pixels. Rows and columns beyond a multiple of kScale are dropped.
            sheet.width += grab.width / kScale + kGap;
            sheet.height = std::max(sheet.height, grab.height / kScale + 2 * kGap);
        }
        sheet.width += kGap;
        // White background. With no sheet states the height stays 0 and the pixels are empty, so
        // WritePng refuses the sheet and SaveSheet returns false.
        sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 3, 0xFF);
        int left = kGap;
        for (const auto& [name, grab] : sheet_) {
            const int w = grab.width / kScale, h = grab.height / kScale;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        int sum = 0;
                        for (int dy = 0; dy < kScale; ++dy)
                            for (int dx = 0; dx < kScale; ++dx)
                                sum += grab.pixels[(static_cast<std::size_t>(y * kScale + dy) *
                                                        grab.width +
                                                    (x * kScale + dx)) *
                                                       3 +
                                                   c];
                        // Each state is drawn kGap below the top of the sheet, starting at its own
                        // left edge.
                        sheet.pixels[(static_cast<std::size_t>(y + kGap) * sheet.width +
                                      (left + x)) *
                                         3 +
                                     c] = static_cast<uint8_t>(sum / (kScale * kScale));
                    }
                }
            }
            left += w + kGap;
        }
        const std::string path = out_ + "\\two-metre.png";
        if (!WritePng(path, sheet)) {
            Note("cannot write " + path);
            return false;
        }
        Note("wrote " + path);
        return true;
    }

    // The visible message boxes of this process.
    static std::vector<HWND> Boxes() {
        std::vector<HWND> boxes;
        // The lambda captures nothing, so it converts to the plain callback EnumWindows needs; the
        // vector travels through the LPARAM.
        EnumWindows(
            [](HWND window, LPARAM found) -> BOOL {
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                char name[16] = {};
                // A class name longer than the buffer is cut short and so never matches.
                GetClassNameA(window, name, sizeof name);
                // "#32770" is the standard dialog class, which message boxes share with the main
                // dialog; the main dialog is told apart by having the IDC_GO control.
                if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
                    std::string(name) == "#32770" && GetDlgItem(window, IDC_GO) == nullptr)
                    reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&boxes));
        return boxes;
    }

    std::string Text(int id) const { return dialog_.ControlText(id); }

private:
    // The dialog must outlive the driver; in RunShotDriver it is declared first and so is
    // destroyed last.
    MainWindow& dialog_;
    const std::string out_;
    FILE* log_ = nullptr;
    std::vector<std::pair<std::string, RgbImage>> sheet_;
};

}  // namespace

int RunShotDriver(HINSTANCE instance, const std::string& out_dir, const std::string& port,
                  const std::string& bad_port, const std::string& faulty_port) {
    Options options;
    options.settings_file = out_dir + "\\shots.ini";
    // Deleted before the dialog is built, so no settings file from an earlier run is there.
    DeleteFileA(options.settings_file.c_str());
    MainWindow dialog(options);
    // Fails before the Driver exists, so nothing is logged for this case.
    if (dialog.Open(instance) == nullptr) return 1;
    Driver d(dialog, out_dir);
    if (!dialog.KernelLoaded()) {
        d.Note("the kernel library did not load");
        return 1;
    }
    ShowWindow(dialog.Window(), SW_SHOW);
    const HWND window = dialog.Window();

    // The example firmware of the start directory, the handset's port typed in.
    const std::string start = borvane::platform::CurrentDirectoryOrDot();
    // The three example files from the start directory are listed as full paths.
    for (const char* file : {"App.q810.mot", "Vovu.q810.mot", "LP.q810.mot"}) {
        const std::string path = start + "\\" + file;
        SendDlgItemMessageA(window, IDC_FILE_LIST, LB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(path.c_str()));
    }
    SetDlgItemTextA(window, IDC_PORT_LIST, port.c_str());
    CheckDlgButton(window, IDC_BOOTCORE, BST_CHECKED);
    // The click lets the dialog's handler react to the box, while the check before and after makes
    // the box checked when the handler runs and afterwards.
    d.Click(IDC_BOOTCORE);
    CheckDlgButton(window, IDC_BOOTCORE, BST_CHECKED);
    d.Pump(1000);
    if (!d.Shot("idle")) return 1;

    const auto transmitting = [&] {
        // rfind with position 0 is a prefix test; the same form is used for every label check
        // below.
        return d.Text(IDC_DL_STATUS).rfind("Transmitting block", 0) == 0;
    };
    d.Click(IDC_GO);
    // Under way, with blocks going out and the time left known.
    if (!d.WaitFor(
            "the run under way",
            [&] { return transmitting() && d.Text(IDC_RUN_LEFT) != "Left --:--"; }, 120000))
        return 1;
    if (d.Text(IDC_RESULT) != "RUNNING") {
        d.Note("the result label reads \"" + d.Text(IDC_RESULT) + "\" during the run");
        return 1;
    }
    if (!d.SheetShot("running")) return 1;
    // Waits up to five minutes for the worker to finish; the result label is checked separately
    // afterwards.
    if (!d.WaitFor(
            "PASS!", [&] { return !dialog.WorkerActive(); }, 300000))
        return 1;
    if (d.Text(IDC_RESULT) != "PASS!") {
        d.Note("the run ended with \"" + d.Text(IDC_RESULT) + "\"");
        return 1;
    }
    if (!d.SheetShot("pass")) return 1;

    d.Click(IDC_GO);
    if (!d.WaitFor("programming", transmitting, 120000)) return 1;
    // Lets a few blocks go out before the abort, so the stop interrupts a transfer.
    d.Pump(500);
    d.Click(IDC_ABORT);
    if (!d.WaitFor(
            "STOPPED", [&] { return d.Text(IDC_RESULT) == "STOPPED"; }, 20000))
        return 1;
    if (!d.SheetShot("stopped")) return 1;

    // The stopped run left the handset in its loader: the next run waits for it to be
    // switched off and on, with the seconds waited.
    d.Click(IDC_GO);
    if (!d.WaitFor(
            "the wait for the handset",
            [&] { return d.Text(IDC_RESULT).rfind("Switch the handset off and on: 3", 0) == 0; },
            30000))
        return 1;
    if (!d.SheetShot("waiting")) return 1;
    d.Click(IDC_ABORT);

    // A port that cannot be opened: the kernel's box, ownerless, over a usable dialog.
    SetDlgItemTextA(window, IDC_PORT_LIST, bad_port.c_str());
    d.Click(IDC_GO);
    // The shot taken after this includes the box, because Shot joins in every visible box of the
    // process.
    if (!d.WaitFor(
            "the kernel's box", [&] { return !Driver::Boxes().empty(); }, 60000))
        return 1;
    if (!d.Shot("error-box")) return 1;
    d.Click(IDC_ABORT);
    if (!d.WaitFor(
            "the box to close after Abort",
            [&] { return Driver::Boxes().empty() && !dialog.WorkerActive(); }, 20000))
        return 1;
    if (!d.Shot("error-box-abort")) return 1;
    // The failure came before the Abort: FAILED, with what to do next.
    if (d.Text(IDC_RESULT).rfind("FAILED", 0) != 0) {
        d.Note("Abort with the kernel's box open ended with \"" + d.Text(IDC_RESULT) + "\"");
        return 1;
    }
    if (!d.SheetShot("failed-hint")) return 1;

    // A handset with a bit that cannot be cleared where the block samples do not look: the
    // read-back after the download finds it.
    SetDlgItemTextA(window, IDC_PORT_LIST, faulty_port.c_str());
    // Only App.q810.mot is listed for this run, with the read-back turned on.
    SendDlgItemMessageA(window, IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
    const std::string app = start + "\\App.q810.mot";
    SendDlgItemMessageA(window, IDC_FILE_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(app.c_str()));
    CheckDlgButton(window, IDC_VERIFY, BST_CHECKED);
    d.Click(IDC_GO);
    if (!d.WaitFor(
            "the mismatch", [&] { return !dialog.WorkerActive() && d.Text(IDC_RESULT) != ""; },
            300000))
        return 1;
    if (d.Text(IDC_RESULT).rfind("Verify failed", 0) != 0) {
        d.Note("the run with the stuck bit ended with \"" + d.Text(IDC_RESULT) + "\"");
        return 1;
    }
    if (!d.SheetShot("mismatch")) return 1;
    // The sheet holds, left to right, running, pass, stopped, waiting, failed-hint and mismatch.
    if (!d.SaveSheet()) return 1;

    d.Click(IDC_CLOSE);
    // Lets the dialog process its close before returning.
    d.Pump(200);
    return 0;
}

}  // namespace kestrin::win32
