// The Kestrin dialog's behaviour, once for both toolkits: start-up, the lists and the
// remembered choices, GO and Abort with the forced stop, the worker of each run and its
// changes, the 50 ms status display, the run labels, the end of a run, the close
// question and shutdown. It reaches the screen only through DialogWidgets and keeps its
// choices through a SettingsStore; the Qt and the Win32 dialog build the controls and
// pass their clicks, timer ticks and worker wake-ups on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_run.h"
#include "dialog_settings.h"
#include "dialog_widgets.h"
#include "kernel_binding.h"
#include "lamp_blink.h"
#include "line_forwarding.h"
#include "log_text.h"
#include "next_step.h"
#include "operator_run.h"
#include "run_channel.h"
#include "run_clock.h"
#include "serial_ports.h"

namespace kestrin {

struct ControllerOptions {
    std::string start_directory;  // where config.ini is read
    std::string kernel_file;      // the kernel library, loaded by this name
    // The kernel's start directory, for its messages: the current directory at loading.
    std::string kernel_start_directory;
    std::string program;  // the front end in the run records ("kestrin 1.2.0")
    // The choices of the connect time-out list, in seconds; 0 (first, the default) waits
    // for ever.
    std::vector<int> connect_timeouts = {0, 30, 60, 120, 300};
};

class DialogController : public DialogView {
public:
    DialogController(DialogWidgets& widgets, SettingsStore& settings, ControllerOptions options);
    ~DialogController() override;
    DialogController(const DialogController&) = delete;
    DialogController& operator=(const DialogController&) = delete;

    // Loads the kernel and fills the lists, then puts the remembered choices back. A
    // kernel that cannot be loaded is told in a box and leaves the dialog unbound.
    void StartUp();
    // A click on a control (GO, Abort, Show path, Browse, Remove, Clear, the two check
    // boxes, About, Save log); others are ignored.
    void Command(int id);
    // Files dropped on the file list, added at its end in the order given (not during a
    // run).
    void FilesDropped(const std::vector<std::string>& paths);
    // The status display's tick, every 50 ms while the poll timer runs.
    void PollTick();
    // The worker of run has queued something (DialogWidgets::WakeDialog).
    void WorkerWoke(uint64_t run);
    // Close, Esc or the title bar's close: during a run the person is asked first, and
    // after Esc (by_escape) always, since a stray key must not end the dialog. True when
    // the dialog may close; it has then been shut down.
    bool CloseRequested(bool by_escape = false);
    // Stops a run (within 10 s), remembers the choices and releases the kernel. Once.
    void Shutdown();

    bool KernelLoaded() const { return kernel_.handle != nullptr; }
    const frontend::binding::KernelBinding& Kernel() const { return kernel_; }
    Rgb LampColour() const { return lamp_; }
    bool LampBound() const { return lamp_bound_; }
    const std::string& Result() const { return result_; }
    int BlockCount() const { return block_count_; }
    bool Running() const { return running_; }
    // The run waits for the handset to answer.
    bool Waiting() const { return waiting_; }
    // An earlier run left the handset in its loader: it must be switched off and on.
    bool HandsetInLoader() const { return handset_in_loader_; }
    bool PollTimerActive() const { return poll_timer_; }
    // Repeat mode is under way (from GO with "Repeat for the next handset" to its end),
    // and its counts since that GO.
    bool Repeating() const { return repeat_; }
    int Passed() const { return passed_; }
    int Failed() const { return failed_; }
    // Repeat mode: the ended handset must go before the next is taken.
    bool AwaitingRemovalNow() const { return removal_; }
    // A worker thread is known: from GO until it has ended and been joined.
    bool WorkerActive() const { return worker_ != nullptr; }
    bool WorkerAbandoned() const { return worker_abandoned_; }
    bool WorkerMessageOpen() const { return worker_ && worker_->channel->MessageOpen(); }
    bool ShutDown() const { return shut_down_; }
    // The job of the last run started.
    const std::optional<frontend::run::OperatorJob>& LastJob() const { return last_job_; }
    // The port entries behind the port list, in list order.
    const std::vector<frontend::ports::PortEntry>& Ports() const { return ports_; }

    // The line server. Each record a run appends is forwarded in the background to the
    // server the settings name; closing the dialog gives the sender a short grace and
    // says in the log what is left.
    LineSettings LineServer() const;
    // Keeps new settings and forwards by them from now on (an empty URL: no forwarding).
    // Not during a run. Empty when taken; else why not, and nothing has changed.
    std::string SetLineServer(const LineSettings& settings);
    bool Forwarding() const { return line_ != nullptr; }

    // DialogView: the worker's changes, on the dialog's thread.
    void SetThreadStatus(const std::string& text) override;
    void SetAbortEnabled(bool enabled) override;
    void SetConvertTime(const std::string& text) override;
    void SetDownloadTime(const std::string& text) override;
    void SetBlockCount(int count) override;
    void SetRunning(bool running) override;
    void SetWaiting(bool waiting) override;
    void SetLamp(Rgb colour) override;
    void SetResult(const std::string& text) override;
    void SetHint(const std::string& text) override;
    frontend::run::RunClock& Clock() override { return clock_; }
    void StopPollTimer() override;
    void EndOfRunReset() override;
    void AppendLog(const std::string& piece) override;
    void ShowWorkerBox(const std::string& text, const std::string& caption,
                       std::function<void()> dismissed) override;
    void HandsetStarting(int unit) override;
    void HandsetEnded(bool passed) override;
    void AwaitingRemoval() override;
    void AwaitingNext() override;
    void RepeatEnded(const std::string& why) override;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<RunChannel> channel;
    };

    void FillLists();
    void LoadChoices();
    void SaveChoices();
    void OnGo();
    void OnAbort();
    void OnChooseFile(int target);
    void OnRemove();
    void OnSaveLog();
    void UpdateOptionLabel(int box);
    // The worker status line while idle: "Ready", and the download order when it differs
    // from the list's (the last "Vovu." file goes last).
    void ShowReady();
    void UpdateRunLabels(bool ended);
    void SetRunControlsEnabled(bool enabled);
    // Stops the worker; timed_out when the connect time-out ran out.
    // The failure the stopped run had already come to, if any.
    std::optional<RunEnding> ForcedStop(bool timed_out = false);
    void StopForTimeOut();
    void ShowWaiting(int progress);
    // The result label: the result, or RUNNING while a handset that answered is flashed.
    void ShowResultArea();
    // What a new handset's run shows first: times cleared, the log's separator, the clock.
    void BeginRunView(const frontend::run::OperatorJob& job);
    void ShowCounts();
    frontend::run::HintFacts HintFactsOf(const frontend::run::OperatorJob& job) const;
    void ReapFinishedWorker();

    DialogWidgets& w_;
    SettingsStore& settings_;
    const ControllerOptions options_;
    frontend::binding::KernelBinding kernel_;
    std::vector<frontend::ports::PortEntry> ports_;
    std::string chooser_path_;
    std::string log_path_;

    bool poll_timer_ = false;
    int block_count_ = 0;
    bool running_ = false;
    bool waiting_ = false;
    uint32_t wait_started_ = 0;
    int connect_timeout_ = 0;  // of the run under way, in seconds; 0: none
    bool linked_ = false;      // the run under way has started the loader
    bool handset_in_loader_ = false;
    bool repeat_ = false;            // repeat mode under way
    bool between_handsets_ = false;  // repeat mode: a handset's run has ended, the next not begun
    bool removal_ = false;           // repeat mode: the ended handset must go
    int passed_ = 0;
    int failed_ = 0;
    int32_t blink_counter_ = 0;
    Rgb lamp_ = kWhite;
    bool lamp_bound_ = false;
    std::string result_;
    uint64_t run_counter_ = 0;
    uint64_t current_run_ = 0;
    std::unique_ptr<Worker> worker_;
    bool worker_abandoned_ = false;
    bool shut_down_ = false;
    std::optional<frontend::run::OperatorJob> last_job_;
    frontend::run::RunClock clock_;
    frontend::binding::StarLineBreak star_break_;

    // The line server's sender, while one is set.
    void StartForwarding();
    void EndForwarding();
    std::unique_ptr<records::LineForwarding> line_;
    LineSettings line_settings_;
};

}  // namespace kestrin
