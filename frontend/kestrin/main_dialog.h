// Kestrin's main dialog: the operator's choices, the file list, the run buttons and the
// status display, with the kernel loaded by file name and bound by name.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download_worker.h"
#include "kernel_binding.h"
#include "controls.h"
#include "lamp_blink.h"
#include "log_text.h"
#include "operator_run.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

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

class MainDialog : public QDialog, public WorkerView {
public:
    explicit MainDialog(DialogOptions options, QWidget* parent = nullptr);
    ~MainDialog() override;

    // The control with the given number, or null.
    QWidget* Control(int id) const;
    bool KernelLoaded() const { return kernel_.handle != nullptr; }
    const frontend::KernelBinding& Kernel() const { return kernel_; }
    Rgb LampColour() const;
    int BlockCount() const { return block_count_; }
    bool Running() const { return running_; }
    bool PollTimerActive() const { return poll_timer_.isActive(); }
    // A worker thread is known: from GO until it has ended and been joined.
    bool WorkerActive() const { return worker_ != nullptr; }
    bool WorkerAbandoned() const { return worker_abandoned_; }
    // The job of the last run started.
    const std::optional<frontend::OperatorJob>& LastJob() const { return last_job_; }

    // The status display's tick, run by the poll timer every 50 ms.
    void PollTick();

    // WorkerView: the worker's changes, on the dialog's thread.
    uint64_t CurrentRun() const override { return current_run_; }
    void SetThreadStatus(const QString& text) override;
    void SetAbortEnabled(bool enabled) override;
    void SetConvertTime(const QString& text) override;
    void SetDownloadTime(const QString& text) override;
    void SetBlockCount(int count) override;
    void SetRunning(bool running) override;
    void SetLamp(Rgb colour) override;
    void SetResult(const QString& text) override;
    frontend::RunClock& Clock() override { return clock_; }
    void StopPollTimer() override;
    void EndOfRunReset() override;
    void AppendLog(const QString& text) override;
    void WorkerFinished() override;
    void ShowWorkerMessage(const QString& text, const QString& caption,
                           std::function<void()> dismissed) override;

    // Esc and Close.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    template <class W, class... Args>
    W* Make(int id, Args&&... args);
    void StartUp();
    void FillDeviceList();

    void OnGo();
    void OnAbort();
    void OnBrowse();
    void OnFile();
    void OnRemove();
    void OnClear();
    void OnTurbo(bool checked);
    void OnBootcore(bool checked);
    void OnAbout();
    void OnSaveLog();

    void ShowOwnedMessage(const QString& text, const QString& caption);
    bool ConfirmCloseDuringRun();
    void FillPortList();
    void LoadSettings();
    void SaveSettings();
    void UpdateRunLabels(bool ended);
    void SetRunControlsEnabled(bool enabled);
    void ForcedStop();
    void ReapFinishedWorker();
    void Shutdown();

    DialogOptions options_;
    QString config_ini_;
    QString chooser_path_;
    frontend::KernelBinding kernel_;
    QTimer poll_timer_;

    int block_count_ = 0;
    bool running_ = false;
    int32_t blink_counter_ = 0;
    uint64_t run_counter_ = 0;
    uint64_t current_run_ = 0;
    std::unique_ptr<Worker> worker_;
    bool worker_abandoned_ = false;
    bool shut_down_ = false;
    std::optional<frontend::OperatorJob> last_job_;
    frontend::RunClock clock_;
    frontend::StarLineBreak star_break_;
    QString log_path_;
    int log_follow_value_ = 0;  // where the log pane was last scrolled to its end

    QComboBox* port_list_ = nullptr;
    QComboBox* interface_list_ = nullptr;
    QComboBox* device_list_ = nullptr;
    QLineEdit* path_field_ = nullptr;
    QCheckBox* bootcore_ = nullptr;
    QCheckBox* turbo_ = nullptr;
    QLabel* mode_label_ = nullptr;
    QLabel* turbo_label_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* thread_status_ = nullptr;
    QLabel* dl_status_ = nullptr;
    QLabel* convert_time_ = nullptr;
    QLabel* download_time_ = nullptr;
    QListWidget* file_list_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* abort_ = nullptr;
    LampWidget* lamp_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QLabel* run_position_ = nullptr;
    QLabel* run_elapsed_ = nullptr;
    QLabel* run_left_ = nullptr;
};

}  // namespace kestrin
