#include "dialog_run.h"

#include <cstdio>

#include "operator_texts.h"
#include "run_texts.h"

namespace kestrin {

namespace {

// The worker line of the run whose worker is the current thread; the hooks find it here.
thread_local WorkerLine* t_line = nullptr;

// The kernel's start directory; written only while no operation runs (InstallDialogHooks).
std::string g_start_directory;

void OnKernelMessage(const char* text, const char* caption, void*) {
    if (t_line != nullptr) {
        t_line->ShowAndWait(frontend::run::ExplainKernelMessage(text, caption, g_start_directory),
                            caption);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

void OnKernelLog(const char* text, void*) {
    if (t_line != nullptr) {
        t_line->PostLog(text);
        return;
    }
    std::fputs(text, stderr);
}

}  // namespace

// A stop that came while the kernel's own box told of a failure: the operation returns
// that failure, and the run ends with it, not as a stop.
bool DialogRunObserver::StopRequested() {
    if (!line_.StopRequested()) return false;
    if (line_.StoppedDuringBox() && !failure_before_stop_taken_) {
        failure_before_stop_taken_ = true;
        return false;
    }
    return true;
}

void DialogRunObserver::Planned(const std::vector<uint64_t>& data_bytes) {
    line_.Post([data_bytes](DialogView& v) { v.Clock().Planned(data_bytes); });
}

void DialogRunObserver::StatusText(const std::string& text) {
    line_.Post([text](DialogView& v) { v.SetThreadStatus(text); });
}

void DialogRunObserver::LinkStarting() {
    line_.Post([](DialogView& v) { v.SetWaiting(true); });
}

void DialogRunObserver::LinkEnded() {
    line_.Post([](DialogView& v) { v.SetWaiting(false); });
}

void DialogRunObserver::Linked() {
    line_.Post([](DialogView& v) { v.SetRunning(true); });
}

// A conversion reads local files and has no wait a stop could end, so Abort is not
// offered while it runs.
void DialogRunObserver::ConvertStarting(int file) {
    const uint32_t tick = frontend::run::TickNow();
    line_.Post([file, tick](DialogView& v) {
        v.Clock().FileStarted(file, tick);
        v.SetAbortEnabled(false);
    });
}

void DialogRunObserver::ConvertEnded(int) {
    line_.Post([](DialogView& v) { v.SetAbortEnabled(true); });
}

void DialogRunObserver::Converted(int file, int blocks, double seconds) {
    const std::string time = ElapsedText(seconds);
    line_.Post([time, file, blocks](DialogView& v) {
        v.SetConvertTime(time);
        v.SetBlockCount(blocks);
        v.Clock().FileBlocks(file, blocks);
    });
}

void DialogRunObserver::Checked(int file, int result, double seconds) {
    if (result != 0) return;
    const std::string time = ElapsedText(seconds);
    line_.Post([time, file](DialogView& v) {
        v.SetDownloadTime(time);
        v.Clock().FileDone(file);
    });
}

void DialogRunObserver::Ended(const frontend::run::OperatorRunResult& r) {
    using Kind = frontend::run::OperatorRunResult::Kind;
    using frontend::run::RunStep;
    switch (r.kind) {
        case Kind::kPassed:
            // The running flag goes first so that no blink tick paints over the green.
            line_.Post([](DialogView& v) {
                v.SetRunning(false);
                v.SetLamp(kGreen);
                v.SetResult("PASS!");
                v.EndOfRunReset();
            });
            exit_code_ = 0;
            return;
        case Kind::kStopped: return;
        case Kind::kMismatch: {
            // The full read-back names the file, the block and where the difference lies.
            const std::string text = r.step == RunStep::kVerify ? "Verify failed: " + r.detail
                                                                : VerifyFailedText(r.file, r.check);
            line_.Post([text](DialogView& v) {
                v.EndOfRunReset();
                v.SetLamp(kRed);
                v.SetResult(text);
            });
            line_.PostLog("-- " + text + "\n");
            return;
        }
        case Kind::kFailed: break;
    }
    // The end shows at once, also while its box is open: the lamp stops blinking and
    // turns red, so that a failed station never looks like a running one.
    const std::string result = frontend::run::FailedResultText(r.status);
    frontend::run::HintFacts facts = hints_;
    facts.reason = frontend::binding::LastReason(k_);
    const std::string hint = frontend::run::NextStepHint(r.status, facts);
    line_.KeepEnding({result, hint});
    line_.Post([result, hint](DialogView& v) {
        v.SetRunning(false);
        v.SetLamp(kRed);
        v.SetResult(result);
        v.SetHint(hint);
    });
    const char* caption = r.step == RunStep::kErase ? "Erase flash Error" : "Error Status";
    std::string text = ErrorText(r.status);
    // A file refused before the link: the box names it, and so does the log, which has no
    // kernel line for it.
    std::string logged = "-- " + result + "\n";
    if (r.step == RunStep::kPreflight) {
        text += r.detail;
        std::string detail = r.detail;
        detail.erase(0, detail.find_first_not_of(" \r\n"));
        logged += "-- " + detail + "\n";
    }
    line_.PostLog(logged);
    line_.ShowAndWait(text, caption);
    // A stop while the message was open: the kernel's release still runs here, on the
    // worker, before the worker ends.
    if (line_.StopRequested()) {
        k_.dl_Exit();
        return;
    }
    if (r.step == RunStep::kLink) {
        line_.Post([](DialogView& v) {
            v.SetThreadStatus("Terminate thread_Multi_Init thread ...");
            v.StopPollTimer();
            v.EndOfRunReset();
        });
    } else {
        line_.Post([](DialogView& v) { v.EndOfRunReset(); });
    }
}

RunLabelTexts RunLabels(const frontend::run::RunClock& clock, uint32_t now, bool ended, bool passed,
                        int progress) {
    RunLabelTexts texts{clock.PositionText(), clock.ElapsedText(now), {}};
    if (ended)
        texts.left = passed ? "Left 00:00" : "Left --:--";
    else
        texts.left = clock.LeftText(now, progress);
    return texts;
}

ResultTone ToneOfResult(const std::string& text) {
    if (text.empty()) return ResultTone::kNone;
    if (text.rfind("PASS", 0) == 0) return ResultTone::kPass;
    if (text == frontend::run::kStoppedResult) return ResultTone::kStopped;
    if (text.rfind("FAILED", 0) == 0) return ResultTone::kFailedStatus;
    return ResultTone::kFailed;
}

Rgb ToneColour(ResultTone tone) {
    switch (tone) {
        case ResultTone::kPass: return {0x00, 0x80, 0x00};
        case ResultTone::kStopped: return {0xb0, 0x60, 0x00};
        case ResultTone::kWaiting: return {0x00, 0x40, 0xc0};
        case ResultTone::kRunning: return {0x00, 0x80, 0x80};
        // A difference found on the handset, told apart from a failed step from afar.
        case ResultTone::kFailed: return {0x90, 0x00, 0xb0};
        default: return {0xc0, 0x00, 0x00};
    }
}

std::string MissingRunOperationsText(const frontend::binding::KernelBinding& kernel) {
    std::string text;
    for (const char* name : frontend::run::MissingOperatorRunOperations(kernel)) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::optional<DialogMessage> KernelRefusal(bool loaded,
                                           const frontend::binding::KernelBinding& kernel,
                                           const std::string& library_file) {
    if (!loaded) {
        return DialogMessage{"The kernel library is not loaded, so no download can run. Place " +
                                 library_file + " beside the program and start it again.",
                             "DLL Error"};
    }
    if (const std::string missing = MissingRunOperationsText(kernel); !missing.empty()) {
        return DialogMessage{"The kernel library lacks operations a download needs: " + missing,
                             "DLL Error"};
    }
    return std::nullopt;
}

DialogMessage EmptyListWarning() {
    return {"Please click the Browse button to choose one mot file!", "Warning"};
}

void InstallDialogHooks(const frontend::binding::KernelBinding& kernel,
                        const std::string& start_directory) {
    g_start_directory = start_directory;
    if (kernel.dl_SetHostHooks) kernel.dl_SetHostHooks(OnKernelMessage, OnKernelLog, nullptr);
}

void RemoveDialogHooks(const frontend::binding::KernelBinding& kernel) {
    if (kernel.dl_SetHostHooks) kernel.dl_SetHostHooks(nullptr, nullptr, nullptr);
}

void SetThreadWorkerLine(WorkerLine* line) {
    t_line = line;
}

}  // namespace kestrin
