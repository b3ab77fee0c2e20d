// The Win32 Kestrin dialog: the main dialog of the resource script, its controls
// addressed by number, the kernel loaded by file name and bound by name, a worker thread
// per run with a cooperative stop, the 50 ms poll timer and the lamp drawn with a brush.
// What the dialog shows and when is the shared dialog logic of the binding; this class
// is its Win32 side.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_run.h"
#include "kernel_binding.h"
#include "lamp_blink.h"
#include "log_text.h"
#include "operator_run.h"
#include "run_channel.h"
#include "run_clock.h"
#include "serial_ports.h"

namespace kestrin::win32 {

struct Options {
    std::string start_directory;                                      // where config.ini is read
    std::string kernel_file = borvane::platform::kKernelLibraryFile;  // beside the program first
    std::string settings_file;  // empty: DefaultSettingsPath()
};

// Shows a message owned by the dialog and returns once it is closed. Tests and the
// screenshot driver replace it; null restores the message box.
using OwnedMessage =
    std::function<void(HWND owner, const std::string& text, const std::string& caption)>;
void SetOwnedMessage(OwnedMessage message);

// Asks a yes-or-no question owned by the dialog (yes: true). Null restores the box.
using Question =
    std::function<bool(HWND owner, const std::string& text, const std::string& caption)>;
void SetQuestion(Question question);

// Asks for a file: an existing one to open (save false), or where to save (save true);
// last is the previous choice. Empty when cancelled. Null restores the common dialogs.
using FileChooser = std::function<std::string(HWND owner, const std::string& last, bool save)>;
void SetFileChooser(FileChooser chooser);

class MainWindow : public DialogView {
public:
    explicit MainWindow(Options options);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Runs the dialog modally until it is closed; the dialog's result (2 for Close and
    // Esc, 0 for the title bar's close).
    INT_PTR RunModal(HINSTANCE instance);
    // Opens the dialog without a loop of its own (the caller runs the message loop);
    // null when the template cannot be created.
    HWND Open(HINSTANCE instance);
    HWND Window() const { return window_; }
    // The dialog has ended (closed, or destroyed).
    bool Ended() const { return ended_; }

    // For tests and the screenshot driver.
    std::string ControlText(int id) const;
    bool KernelLoaded() const { return kernel_.handle != nullptr; }
    Rgb LampColour() const { return lamp_colour_; }
    bool LampBound() const { return lamp_bound_; }
    int BlockCount() const { return block_count_; }
    bool Running() const { return running_; }
    bool PollTimerActive() const { return poll_timer_; }
    bool WorkerActive() const { return worker_ != nullptr; }
    bool WorkerMessageOpen() const { return worker_ && worker_->channel->MessageOpen(); }
    const std::optional<frontend::OperatorJob>& LastJob() const { return last_job_; }
    // The port entries behind the port list, in list order.
    const std::vector<frontend::PortEntry>& Ports() const { return ports_; }

    // DialogView: the worker's changes, on the dialog's thread.
    void SetThreadStatus(const std::string& text) override;
    void SetAbortEnabled(bool enabled) override;
    void SetConvertTime(const std::string& text) override;
    void SetDownloadTime(const std::string& text) override;
    void SetBlockCount(int count) override;
    void SetRunning(bool running) override;
    void SetLamp(Rgb colour) override;
    void SetResult(const std::string& text) override;
    frontend::RunClock& Clock() override { return clock_; }
    void StopPollTimer() override;
    void EndOfRunReset() override;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<RunChannel> channel;
    };

    static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l);
    INT_PTR Handle(UINT message, WPARAM w, LPARAM l);
    void StartUp();
    void FillPortList();
    void FillDeviceList();
    void LoadChoices();
    void SaveChoices();
    void OnCommand(int id, int code);

    void OnGo();
    void OnAbort();
    void OnBrowse();
    void OnFile();
    void OnRemove();
    void OnClear();
    void OnAbout();
    void OnSaveLog();
    void OnClose(INT_PTR result);

    void PollTick();
    void OnWorkerMessage(uint64_t run, bool finished);
    void AppendLog(const std::string& piece);
    void UpdateRunLabels(bool ended);
    void SetRunControlsEnabled(bool enabled);
    void ShowOwnedMessage(const std::string& text, const std::string& caption);
    void ForcedStop();
    void ReapFinishedWorker();
    void Shutdown();
    void DrawLamp(const DRAWITEMSTRUCT& item) const;
    INT_PTR ResultColours(HDC dc) const;

    HWND Item(int id) const { return GetDlgItem(window_, id); }
    void SetText(int id, const std::string& text) const;

    Options options_;
    HWND window_ = nullptr;
    bool modal_ = false;
    bool ended_ = false;
    std::string config_ini_;
    std::string settings_path_;
    std::string chooser_path_;
    std::string log_path_;
    frontend::KernelBinding kernel_;
    std::vector<frontend::PortEntry> ports_;

    bool poll_timer_ = false;
    int block_count_ = 0;
    bool running_ = false;
    int32_t blink_counter_ = 0;
    Rgb lamp_colour_ = kWhite;
    bool lamp_bound_ = false;
    std::string result_;
    uint64_t run_counter_ = 0;
    uint64_t current_run_ = 0;
    std::unique_ptr<Worker> worker_;
    bool worker_abandoned_ = false;
    bool shut_down_ = false;
    std::optional<frontend::OperatorJob> last_job_;
    frontend::RunClock clock_;
    frontend::StarLineBreak star_break_;
    int log_follow_line_ = 0;  // the first line shown when the pane last followed the end

    HFONT bold_font_ = nullptr;
    HFONT result_font_ = nullptr;
    HFONT result_small_font_ = nullptr;
    HFONT log_font_ = nullptr;
};

}  // namespace kestrin::win32
