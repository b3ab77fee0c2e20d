// The Win32 Kestrin dialog: the main dialog of the resource script, its controls
// addressed by number as the dialog controller's widgets, the 50 ms poll timer, the
// worker's wake-ups as posted messages and the lamp drawn with a brush. What the dialog
// does is the controller's (frontend/dialog/); this class is its Win32 side.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialog_controller.h"
#include "dialog_widgets.h"
#include "serial_ports.h"
#include "settings_file.h"
#include "worker_boxes.h"

namespace kestrin::win32 {

struct Options {
    std::string start_directory;  // where config.ini is read; empty: the current directory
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

class MainWindow : public DialogWidgets {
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
    DialogController& Controller() { return controller_; }
    bool KernelLoaded() const { return controller_.KernelLoaded(); }
    Rgb LampColour() const { return lamp_colour_; }
    bool LampBound() const { return lamp_bound_; }
    int BlockCount() const { return controller_.BlockCount(); }
    bool Running() const { return controller_.Running(); }
    bool PollTimerActive() const { return controller_.PollTimerActive(); }
    bool WorkerActive() const { return controller_.WorkerActive(); }
    bool WorkerMessageOpen() const { return controller_.WorkerMessageOpen(); }
    // Run boxes on the screen now.
    int WorkerBoxesOpen() const { return boxes_.Open(); }
    const std::optional<frontend::run::OperatorJob>& LastJob() const {
        return controller_.LastJob();
    }
    const std::vector<frontend::ports::PortEntry>& Ports() const { return controller_.Ports(); }

    // DialogWidgets.
    std::string Text(int id) const override;
    void SetText(int id, const std::string& text) override;
    std::vector<std::string> Items(int id) const override;
    void SetItems(int id, const std::vector<std::string>& items) override;
    void AddItem(int id, const std::string& item) override;
    void RemoveItem(int id, int index) override;
    int Selection(int id) const override;
    void Select(int id, int index) override;
    bool Checked(int id) const override;
    void SetChecked(int id, bool checked) override;
    void Enable(int id, bool enabled) override;
    void SetProgressRange(int maximum) override;
    void SetProgress(int position) override;
    void SetLamp(Rgb colour) override;
    void SetLampBound(bool bound) override;
    void SetResult(const std::string& text, ResultTone tone) override;
    void AppendLog(const std::string& text) override;
    std::string LogText() const override;
    std::string WriteLog(const std::string& path) const override;
    void StartPollTimer() override;
    void StopPollTimer() override;
    void ShowBox(const std::string& text, const std::string& caption) override;
    void ShowWorkerBox(const std::string& text, const std::string& caption,
                       std::function<void()> dismissed) override;
    void CloseWorkerBoxes() override;
    bool Ask(const std::string& text, const std::string& caption) override;
    std::string ChooseFile(const std::string& last, bool save) override;
    std::vector<std::string> ChooseFiles(const std::string& last) override;
    void ShowAbout() override;
    void WakeDialog(uint64_t run) override;

private:
    static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l);
    INT_PTR Handle(UINT message, WPARAM w, LPARAM l);
    void StartUp();
    void OnClose(INT_PTR result, bool by_escape = false);
    void MakeFonts();
    void DeleteFonts();
    void OnDpiChanged(int dpi, const RECT& suggested);
    // "Line server...": its settings asked for and handed to the controller.
    void OnLineServer();
    // Moves the controls for a client area of width x height (WM_SIZE).
    void Layout(int width, int height);
    void DrawLamp(const DRAWITEMSTRUCT& item) const;
    INT_PTR ResultColours(HDC dc) const;
    HWND Item(int id) const { return GetDlgItem(window_, id); }

    HWND window_ = nullptr;
    bool modal_ = false;
    bool ended_ = false;
    Rgb lamp_colour_ = kWhite;
    bool lamp_bound_ = false;
    ResultTone result_tone_ = ResultTone::kNone;
    int log_follow_line_ = 0;  // the first line shown when the pane last followed the end
    HFONT bold_font_ = nullptr;
    HFONT result_font_ = nullptr;
    HFONT result_small_font_ = nullptr;
    HFONT result_wait_font_ = nullptr;
    HFONT log_font_ = nullptr;
    HFONT dialog_font_ = nullptr;  // the template's font, made anew after a change of DPI
    int dpi_ = 96;
    std::vector<std::pair<HWND, RECT>> places_;  // each control's place in the template
    SIZE template_size_{};                       // the client area of the template
    SIZE min_size_{};                            // the smallest window that shows it all
    WorkerBoxes boxes_;
    IniSettingsStore settings_;
    DialogController controller_;
};

}  // namespace kestrin::win32
