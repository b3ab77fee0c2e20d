// The worker's side of a Kestrin dialog's run, free of any widget toolkit: which change
// of the dialog each event of the operator run makes, how a failure is told, and where
// the kernel's messages and log lines raised on a worker go. The dialog controller is
// the DialogView (the changes, applied on the dialog's thread); the run channel is the
// WorkerLine (how the worker reaches that thread).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kernel_binding.h"
#include "lamp_blink.h"
#include "next_step.h"
#include "operator_run.h"
#include "run_clock.h"

namespace kestrin {

// What the worker asks of the dialog. Called on the dialog's thread only.
class DialogView {
public:
    virtual ~DialogView() = default;
    virtual void SetThreadStatus(const std::string& text) = 0;
    virtual void SetAbortEnabled(bool enabled) = 0;
    virtual void SetConvertTime(const std::string& text) = 0;
    virtual void SetDownloadTime(const std::string& text) = 0;
    virtual void SetBlockCount(int count) = 0;  // also sizes the progress bar
    virtual void SetRunning(bool running) = 0;
    // The link set-up is under way (the handset has to answer) or over.
    virtual void SetWaiting(bool waiting) = 0;
    virtual void SetLamp(Rgb colour) = 0;
    virtual void SetResult(const std::string& text) = 0;
    // What to do next, under the result; empty clears it.
    virtual void SetHint(const std::string& text) = 0;
    // Where the run is (file, elapsed and time left), kept by the dialog.
    virtual frontend::run::RunClock& Clock() = 0;
    virtual void StopPollTimer() = 0;
    virtual void EndOfRunReset() = 0;
    // A piece of the kernel's log.
    virtual void AppendLog(const std::string& text) = 0;
    // A box of the run, without an owner; dismissed runs once it is closed.
    virtual void ShowWorkerBox(const std::string& text, const std::string& caption,
                               std::function<void()> dismissed) = 0;

    // Repeat mode, handset after handset on one port until Abort. The unit-th handset's
    // run begins (from 2: the first began with GO).
    virtual void HandsetStarting(int /*unit*/) {}
    // The handset's run has ended, passed or not: the counts under the lamp.
    virtual void HandsetEnded(bool /*passed*/) {}
    // The ended handset must go before the next is taken: its result stays, with the
    // word to remove it.
    virtual void AwaitingRemoval() {}
    // It has gone: the dialog waits for the next one.
    virtual void AwaitingNext() {}
    // The loop has ended by itself (a run that could not begin, the port failed); why
    // is empty when the run's own ending tells it.
    virtual void RepeatEnded(const std::string& /*why*/) {}
};

// How a failed run ended, kept for the dialog also when the run was stopped meanwhile.
struct RunEnding {
    std::string result;  // "FAILED: <text> (Code:<code>)"
    std::string hint;    // what to do next, or empty
};

// How a run's worker reaches its dialog. Every call comes from the worker's thread.
class WorkerLine {
public:
    virtual ~WorkerLine() = default;
    virtual bool StopRequested() const = 0;
    // Queues fn to the dialog's thread; it runs only while the dialog still follows
    // this run.
    virtual void Post(std::function<void(DialogView&)> fn) = 0;
    // Queues a piece of the kernel's log; unlike Post it also reaches the dialog after
    // the run was stopped, so the operator sees how the kernel wound down.
    virtual void PostLog(const std::string& text) = 0;
    // Shows a message with no owner window, so that the dialog stays usable, and waits
    // until it is dismissed, the run is stopped or the dialog lets go of the run.
    virtual void ShowAndWait(const std::string& text, const std::string& caption) = 0;
    // The stop was asked for because the handset did not answer within the connect
    // time-out, not by the person.
    virtual bool TimedOut() const { return false; }
    // The stop came while a box of this run was open: the box told of a failure that
    // happened before the stop.
    virtual bool StoppedDuringBox() const { return false; }
    // Keeps the run's failure for the dialog, which reads it after a stop too.
    virtual void KeepEnding(const RunEnding& /*ending*/) {}
};

// The operator run's events as dialog changes, posted through the line; the endings that
// show a message wait on the worker's thread until the person has dismissed it. A stop
// while such a message is open still releases the kernel (dl_Exit) on the worker.
class DialogRunObserver : public frontend::run::OperatorRunObserver {
public:
    // hints: what the next-step hints know of the run before it starts (its port, flash
    // device, start directory); the kernel's reason is added at a failure.
    DialogRunObserver(const frontend::binding::KernelBinding& kernel, WorkerLine& line,
                      frontend::run::HintFacts hints = {})
        : k_(kernel), line_(line), hints_(std::move(hints)) {}

    bool StopRequested() override;
    void Planned(const std::vector<uint64_t>& data_bytes) override;
    void StatusText(const std::string& text) override;
    void LinkStarting() override;
    void LinkEnded() override;
    void Linked() override;
    void ConvertStarting(int file) override;
    void ConvertEnded(int file) override;
    void Converted(int file, int blocks, double seconds) override;
    void Checked(int file, int result, double seconds) override;
    void Ended(const frontend::run::OperatorRunResult& result) override;
    bool WaitTimedOut() override { return line_.TimedOut(); }

    // The worker's exit code: 0 after PASS, 1 after any other ending.
    int ExitCode() const { return exit_code_; }

private:
    const frontend::binding::KernelBinding& k_;
    WorkerLine& line_;
    frontend::run::HintFacts hints_;
    bool failure_before_stop_taken_ = false;
    int exit_code_ = 1;
};

// The three run labels beside the result: "File 2 of 3", "Elapsed 01:05" and the time
// left. While the run is under way the time left comes from progress (the kernel's
// progress value); at its end it reads "Left 00:00" after a pass and "Left --:--" after
// any other ending.
struct RunLabelTexts {
    std::string position;
    std::string elapsed;
    std::string left;
};
RunLabelTexts RunLabels(const frontend::run::RunClock& clock, uint32_t now, bool ended, bool passed,
                        int progress);

// How a result text is shown: green for a pass, amber for a stop, red for a failed step
// (a "FAILED: ..." text is long and takes smaller type), purple for a difference found on
// the handset (kFailed; a long one takes smaller type too), blue while the run waits for
// the handset (WaitingText), teal while a handset that answered is being flashed
// (kRunningText); the controller gives those two tones itself.
enum class ResultTone { kNone, kPass, kStopped, kFailedStatus, kFailed, kWaiting, kRunning };
ResultTone ToneOfResult(const std::string& text);
// The result text's colour in a tone (kNone has none: the red of a failure is given).
Rgb ToneColour(ResultTone tone);

// The names of the operations a run needs that the kernel lacks, joined by ", "; empty
// when it has them all.
std::string MissingRunOperationsText(const frontend::binding::KernelBinding& kernel);

// A message a dialog shows in a box of its own.
struct DialogMessage {
    std::string text;
    std::string caption;
};

// Why GO cannot start a run with this kernel: it is not loaded (library_file names the
// file to place beside the program), or it lacks operations a run needs. Empty when a
// run can start.
std::optional<DialogMessage> KernelRefusal(bool loaded,
                                           const frontend::binding::KernelBinding& kernel,
                                           const std::string& library_file);

// The warning of GO with no file listed.
DialogMessage EmptyListWarning();

// Host hooks for the kernel: messages and log lines raised on a thread that has a worker
// line (SetThreadWorkerLine) go to that line; elsewhere they go to standard error.
// start_directory is the kernel's (the current directory when it was loaded), for
// messages that need it.
void InstallDialogHooks(const frontend::binding::KernelBinding& kernel,
                        const std::string& start_directory);
void RemoveDialogHooks(const frontend::binding::KernelBinding& kernel);

// The worker line of the calling thread, or null to let go of it. A worker sets it
// before its run and clears it after.
void SetThreadWorkerLine(WorkerLine* line);

}  // namespace kestrin
