// Kestrin's main dialog on Qt: the controls, built by number, as the dialog controller's
// widgets. What the dialog does is the controller's (frontend/dialog/); this class
// builds the window, maps each control number to its widget and passes clicks, timer
// ticks and the worker's wake-ups on.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "controls.h"
#include "dialog_controller.h"
#include "dialog_settings.h"
#include "dialog_widgets.h"

class QPlainTextEdit;
class QLabel;
class QProgressBar;

namespace kestrin {

class LampWidget;

// Shows a message box and returns at once; dismissed() runs when the person has closed
// it. owner is the dialog for the dialog's own boxes and null for the worker's, which
// must leave the dialog usable. Tests replace it to read and answer boxes.
using MessagePresenter = std::function<void(
    QWidget* owner, const QString& text, const QString& caption, std::function<void()> dismissed)>;
// A null presenter restores the default (a QMessageBox with an OK button).
void SetMessagePresenter(MessagePresenter presenter);

// Asks for one existing file; last is the previous choice. Empty when cancelled.
using FileChooser = std::function<QString(QWidget* owner, const QString& last)>;
void SetFileChooser(FileChooser chooser);
// Asks where to save the log; last is the previous choice. Empty when cancelled.
void SetLogFileChooser(FileChooser chooser);

// Asks a yes-or-no question owned by the dialog and returns the answer (yes: true). A
// null one restores the default, a QMessageBox with Yes and No.
using Confirmer = std::function<bool(QWidget* owner, const QString& text, const QString& caption)>;
void SetConfirmer(Confirmer confirmer);

struct DialogOptions {
    QString start_directory;                                          // where config.ini is read
    std::string kernel_file = borvane::platform::kKernelLibraryFile;  // beside the program first
    // The settings remembered between starts (port, interface, flash device, options,
    // files): an INI file, or the user's own Kestrin settings when empty.
    QString settings_file;
};

class MainDialog : public QDialog, public DialogWidgets {
public:
    explicit MainDialog(DialogOptions options, QWidget* parent = nullptr);
    ~MainDialog() override;

    // The control with the given number, or null.
    QWidget* Control(int id) const;
    DialogController& Controller() { return controller_; }
    bool KernelLoaded() const { return controller_.KernelLoaded(); }
    const frontend::binding::KernelBinding& Kernel() const { return controller_.Kernel(); }
    Rgb LampColour() const;
    int BlockCount() const { return controller_.BlockCount(); }
    bool Running() const { return controller_.Running(); }
    bool PollTimerActive() const { return poll_timer_.isActive(); }
    bool WorkerActive() const { return controller_.WorkerActive(); }
    bool WorkerAbandoned() const { return controller_.WorkerAbandoned(); }
    const std::optional<frontend::run::OperatorJob>& LastJob() const {
        return controller_.LastJob();
    }
    void PollTick() { controller_.PollTick(); }
    // A box of a run, as the worker shows it.
    void ShowWorkerMessage(const QString& text, const QString& caption,
                           std::function<void()> dismissed);

    // Esc.
    void reject() override;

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
    void StartPollTimer() override { poll_timer_.start(); }
    void StopPollTimer() override { poll_timer_.stop(); }
    void ShowBox(const std::string& text, const std::string& caption) override;
    void ShowWorkerBox(const std::string& text, const std::string& caption,
                       std::function<void()> dismissed) override;
    // Closes the run's boxes still open (the default presenter's).
    void CloseWorkerBoxes() override;
    bool Ask(const std::string& text, const std::string& caption) override;
    std::string ChooseFile(const std::string& last, bool save) override;
    std::vector<std::string> ChooseFiles(const std::string& last) override;
    void ShowAbout() override;
    void WakeDialog(uint64_t run) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Files dragged onto the file list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    template <class W, class... Args>
    W* Make(int id, Args&&... args);

    std::map<int, QWidget*> controls_;
    QTimer poll_timer_;
    LampWidget* lamp_ = nullptr;
    QLabel* result_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    void FollowLogEnd();
    // The log pane follows the end of the log until the person scrolls away from it, and
    // again once they scroll back to it.
    bool log_following_ = true;
    bool log_scrolling_ = false;  // the pane is moved to its end by the dialog itself
    std::unique_ptr<SettingsStore> settings_;
    DialogController controller_;
};

}  // namespace kestrin
