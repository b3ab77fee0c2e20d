#include "dialog_controller.h"

#include <algorithm>
#include <chrono>

#include "borvane.h"
#include "file_order.h"
#include "flash_devices.h"
#include "operator_texts.h"
#include "port_choice.h"
#include "progress.h"
#include "progress_tick.h"
#include "repeat_run.h"
#include "run_texts.h"

namespace kestrin {

namespace {

// The kernel's wait for a stopped worker: a worker still running after it is abandoned.
constexpr int kStopWaitMs = 10000;

}  // namespace

DialogController::DialogController(DialogWidgets& widgets, SettingsStore& settings,
                                   ControllerOptions options)
    : w_(widgets), settings_(settings), options_(std::move(options)) {
    line_settings_ = {settings_.Text(kLineUrlKey), settings_.Text(kLineTokenFileKey)};
}

DialogController::~DialogController() {
    Shutdown();
}

// ---- start-up and the remembered choices ----

void DialogController::StartUp() {
    w_.SetProgressRange(120);
    w_.SetProgress(0);
    std::string error;
    if (!frontend::binding::LoadKernel(kernel_, &error, options_.kernel_file.c_str())) {
        w_.ShowBox("Loading the kernel library " + options_.kernel_file + " failed:\n" + error,
                   "DLL Error");
        return;
    }
    InstallDialogHooks(kernel_, options_.kernel_start_directory);
    // Nothing to stop while idle.
    w_.Enable(ctl::kAbort, false);
    FillLists();
    lamp_bound_ = true;
    w_.SetLampBound(true);
    SetResult("");
    LoadChoices();
    StartForwarding();
}

void DialogController::FillLists() {
    // COM1..COM9, then the further ports of the system's serial map.
    ports_ = frontend::ports::PortChoices();
    std::vector<std::string> texts;
    for (const frontend::ports::PortEntry& entry : ports_)
        texts.push_back(frontend::ports::PortChoiceText(entry));
    w_.SetItems(ctl::kPortList, texts);
    w_.SetItems(ctl::kInterfaceList, {"Rs232", "JTAG"});
    std::vector<std::string> waits;
    for (int seconds : options_.connect_timeouts) waits.push_back(ConnectTimeoutText(seconds));
    w_.SetItems(ctl::kConnectTimeout, waits);
    w_.Select(ctl::kConnectTimeout, 0);
    w_.Select(ctl::kPortList, 0);
    w_.Select(ctl::kInterfaceList, 0);
    const std::vector<std::string> devices =
        frontend::run::ReadFlashDeviceNames(options_.start_directory + "/config.ini");
    w_.SetItems(ctl::kDeviceList, devices);
    if (!devices.empty()) w_.Select(ctl::kDeviceList, 0);
}

void DialogController::LoadChoices() {
    for (const RememberedChoice& choice : kRememberedChoices) {
        switch (choice.kind) {
            case ChoiceKind::kPort: {
                const std::string port = settings_.Text(choice.key);
                if (port.empty()) break;
                const auto at = std::find_if(
                    ports_.begin(), ports_.end(),
                    [&port](const frontend::ports::PortEntry& e) { return e.name == port; });
                if (at != ports_.end())
                    w_.Select(choice.control, static_cast<int>(at - ports_.begin()));
                else
                    w_.SetText(choice.control, port);
                break;
            }
            case ChoiceKind::kIndex: {
                const int index = settings_.Number(choice.key);
                const int count = static_cast<int>(w_.Items(choice.control).size());
                if (index >= 0 && index < count) w_.Select(choice.control, index);
                break;
            }
            case ChoiceKind::kCheck:
                w_.SetChecked(choice.control, settings_.Flag(choice.key));
                break;
            case ChoiceKind::kFiles: w_.SetItems(choice.control, settings_.List(choice.key)); break;
        }
    }
    // The labels follow the check boxes as a click would set them; an unchecked box
    // keeps the label the dialog opened with.
    if (w_.Checked(ctl::kTurbo)) UpdateOptionLabel(ctl::kTurbo);
    if (w_.Checked(ctl::kBootcore)) UpdateOptionLabel(ctl::kBootcore);
    ShowReady();
}

void DialogController::SaveChoices() {
    for (const RememberedChoice& choice : kRememberedChoices) {
        switch (choice.kind) {
            case ChoiceKind::kPort: {
                const int position = w_.Selection(choice.control);
                const std::string shown = w_.Text(choice.control);
                const std::vector<std::string> items = w_.Items(choice.control);
                const bool listed = position >= 0 && position < static_cast<int>(ports_.size()) &&
                                    position < static_cast<int>(items.size());
                const bool typed = !listed || shown != items[static_cast<std::size_t>(position)];
                settings_.SetText(choice.key,
                                  typed ? shown : ports_[static_cast<std::size_t>(position)].name);
                break;
            }
            case ChoiceKind::kIndex:
                settings_.SetNumber(choice.key, w_.Selection(choice.control));
                break;
            case ChoiceKind::kCheck:
                settings_.SetFlag(choice.key, w_.Checked(choice.control));
                break;
            case ChoiceKind::kFiles: settings_.SetList(choice.key, w_.Items(choice.control)); break;
        }
    }
    // The line server's settings go with them: a store may keep only what one save
    // writes.
    settings_.SetText(kLineUrlKey, line_settings_.url);
    settings_.SetText(kLineTokenFileKey, line_settings_.token_file);
    // A station whose settings cannot be written still downloads; the choices are
    // simply not remembered.
    settings_.Save();
}

// ---- the controls ----

void DialogController::Command(int id) {
    switch (id) {
        case ctl::kGo: OnGo(); break;
        case ctl::kAbort: OnAbort(); break;
        case ctl::kBrowse: OnChooseFile(ctl::kPathField); break;
        case ctl::kFile: OnChooseFile(ctl::kFileList); break;
        case ctl::kRemove: OnRemove(); break;
        case ctl::kClear:
            w_.SetItems(ctl::kFileList, {});
            ShowReady();
            break;
        case ctl::kTurbo:
        case ctl::kBootcore: UpdateOptionLabel(id); break;
        case ctl::kAbout: w_.ShowAbout(); break;
        case ctl::kSaveLog: OnSaveLog(); break;
        default: break;
    }
}

void DialogController::UpdateOptionLabel(int box) {
    const bool checked = w_.Checked(box);
    if (box == ctl::kTurbo)
        w_.SetText(ctl::kTurboLabel, TurboLabel(checked));
    else
        w_.SetText(ctl::kModeLabel, ModeLabel(checked));
}

// "Show path..." puts the chosen file's path into the field; "Browse..." adds it to the
// list.
void DialogController::OnChooseFile(int target) {
    if (target == ctl::kFileList) {
        const std::vector<std::string> chosen = w_.ChooseFiles(chooser_path_);
        if (chosen.empty()) return;
        chooser_path_ = chosen.back();
        for (const std::string& path : chosen) w_.AddItem(ctl::kFileList, path);
        ShowReady();
        return;
    }
    const std::string chosen = w_.ChooseFile(chooser_path_, false);
    if (chosen.empty()) return;
    chooser_path_ = chosen;
    w_.SetText(target, chosen);
}

void DialogController::FilesDropped(const std::vector<std::string>& paths) {
    if (worker_ || !KernelLoaded()) return;
    for (const std::string& path : paths) w_.AddItem(ctl::kFileList, path);
    ShowReady();
}

void DialogController::ShowReady() {
    std::vector<std::string> order = w_.Items(ctl::kFileList);
    const std::vector<std::string> listed = order;
    frontend::run::ExchangeVovuLast(order);
    if (order == listed) {
        SetThreadStatus("Ready");
        return;
    }
    std::string text = "Ready - download order:";
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto base = frontend::run::BaseName(order[i]);
        text += (i == 0 ? " " : ", ") + std::string(base ? *base : std::string_view(order[i]));
    }
    SetThreadStatus(text);
}

void DialogController::OnRemove() {
    const int selected = w_.Selection(ctl::kFileList);
    if (selected < 0) return;
    w_.RemoveItem(ctl::kFileList, selected);
    ShowReady();
}

void DialogController::OnSaveLog() {
    const std::string path = w_.ChooseFile(log_path_, true);
    if (path.empty()) return;
    log_path_ = path;
    if (const std::string error = w_.WriteLog(path); !error.empty())
        w_.ShowBox("Saving the log to " + path + " failed: " + error, "Save log");
}

// ---- runs ----

void DialogController::SetRunControlsEnabled(bool enabled) {
    for (int id : ctl::kRunControls) w_.Enable(id, enabled);
}

void DialogController::OnGo() {
    block_count_ = 0;
    SetLamp(kWhite);
    SetResult("");
    SetHint("");

    if (const auto refusal = KernelRefusal(KernelLoaded(), kernel_, options_.kernel_file)) {
        w_.ShowBox(refusal->text, refusal->caption);
        return;
    }

    // The timer runs from here until the next end of a run, also when GO refuses below.
    w_.StartPollTimer();
    poll_timer_ = true;

    std::vector<std::string> paths = w_.Items(ctl::kFileList);
    if (paths.empty()) {
        const DialogMessage warning = EmptyListWarning();
        w_.ShowBox(warning.text, warning.caption);
        return;
    }

    const int position = w_.Selection(ctl::kPortList);
    const std::vector<std::string> entries = w_.Items(ctl::kPortList);
    const bool listed = position >= 0 && position < static_cast<int>(ports_.size()) &&
                        position < static_cast<int>(entries.size());
    const std::string entry = listed ? entries[static_cast<std::size_t>(position)] : "";
    const std::string entry_name = listed ? ports_[static_cast<std::size_t>(position)].name : "";
    std::string port_error;
    const auto port =
        ResolvePortName(position, entry, entry_name, w_.Text(ctl::kPortList), &port_error);
    if (!port) {
        w_.ShowBox(port_error, "Warning");
        return;
    }

    ReapFinishedWorker();
    frontend::run::OperatorJob job = frontend::run::MakeOperatorJob(
        std::move(paths), *port, w_.Checked(ctl::kTurbo), w_.Checked(ctl::kBootcore),
        w_.Selection(ctl::kInterfaceList), w_.Selection(ctl::kDeviceList));
    job.port_name = ChosenPortName(position, entry, entry_name, w_.Text(ctl::kPortList));
    // The dialog's own choice; a station profile will give its default here.
    job.verify = w_.Checked(ctl::kVerify);
    if (!options_.kernel_start_directory.empty())
        job.loader_path = options_.kernel_start_directory + "/" + frontend::run::kLoaderFileName;
    last_job_ = job;
    SaveChoices();
    const bool repeat = w_.Checked(ctl::kRepeat);
    const int wait_choice = w_.Selection(ctl::kConnectTimeout);
    // Repeat mode waits for each next handset as long as it takes, as a station does.
    connect_timeout_ = !repeat && wait_choice >= 0 &&
                               wait_choice < static_cast<int>(options_.connect_timeouts.size())
                           ? options_.connect_timeouts[static_cast<std::size_t>(wait_choice)]
                           : 0;
    linked_ = false;
    waiting_ = false;
    repeat_ = repeat;
    between_handsets_ = false;
    removal_ = false;
    passed_ = 0;
    failed_ = 0;
    if (repeat)
        ShowCounts();
    else
        w_.SetText(ctl::kCounts, "");
    BeginRunView(job);

    kernel_.dl_ClearStop();
    current_run_ = ++run_counter_;
    DialogWidgets* widgets = &w_;
    auto channel = std::make_shared<RunChannel>(
        current_run_, [widgets](uint64_t run) { widgets->WakeDialog(run); });
    worker_ = std::make_unique<Worker>();
    worker_->channel = channel;
    frontend::run::HintFacts hints = HintFactsOf(job);
    worker_->thread = std::thread([kernel = kernel_, job = std::move(job), channel,
                                   program = options_.program, hints = std::move(hints), repeat] {
        if (repeat)
            RunRepeatWorker(kernel, job, channel, program, hints);
        else
            RunDialogWorker(kernel, job, channel, program, hints);
    });
    SetRunControlsEnabled(false);
    SetAbortEnabled(true);
}

void DialogController::OnAbort() {
    const bool run_under_way = worker_ != nullptr;
    const bool repeating = repeat_;
    // A handset of a repeat stopped mid-run is half programmed: it counts as failed.
    const bool handset_mid_run = repeat_ && linked_ && !between_handsets_;
    block_count_ = 0;
    const std::optional<RunEnding> failure = ForcedStop();
    EndOfRunReset();
    if (!run_under_way) return;
    if (handset_mid_run) {
        ++failed_;
        ShowCounts();
    }
    // A run that had already failed (its box still open) keeps its failure; a stopped
    // station must look neither running nor passed, also when the handset stopped
    // last had passed and was awaiting its removal.
    if (failure) {
        SetLamp(kRed);
        SetResult(failure->result);
        SetHint(failure->hint);
    } else if (result_.empty() || repeating) {
        SetLamp(kGrey);
        SetResult(frontend::run::kStoppedResult);
        SetHint("");
    }
}

std::optional<RunEnding> DialogController::ForcedStop(bool timed_out) {
    SetThreadStatus("Terminate the multi_init_handle thread ...");
    // Whatever the stopped worker still queues belongs to a run the dialog has left.
    current_run_ = 0;
    waiting_ = false;
    // A repeat ends with its worker.
    repeat_ = false;
    between_handsets_ = false;
    removal_ = false;
    if (!worker_) return std::nullopt;
    worker_->channel->RequestStop(timed_out);
    w_.CloseWorkerBoxes();
    kernel_.dl_RequestStop();
    if (worker_->channel->WaitFinished(kStopWaitMs)) {
        worker_->thread.join();
        // How the kernel wound down still reaches the log pane.
        worker_->channel->Deliver(*this, false);
    } else {
        // The kernel did not return within the bound: leave the worker to itself. The
        // kernel library stays loaded for it.
        worker_->channel->Detach();
        worker_->thread.detach();
        worker_abandoned_ = true;
        AppendLog("-- The download worker did not stop within 10 s and was abandoned.\n");
    }
    std::optional<RunEnding> failure = worker_->channel->KeptEnding();
    worker_.reset();
    return failure;
}

// The handset did not answer within the chosen time: the run ends as a failure that says
// what to check, and is recorded as a time-out.
void DialogController::StopForTimeOut() {
    const int seconds = connect_timeout_;
    ForcedStop(true);
    EndOfRunReset();
    SetLamp(kRed);
    const std::string result = NoAnswerResultText(seconds);
    SetResult(result);
    if (last_job_) SetHint(frontend::run::NoAnswerHint(HintFactsOf(*last_job_)));
    AppendLog("-- " + result + "\n");
}

frontend::run::HintFacts DialogController::HintFactsOf(
    const frontend::run::OperatorJob& job) const {
    frontend::run::HintFacts f;
    f.wording = frontend::run::HintWording::kDialog;
    f.start_dir = options_.kernel_start_directory;
    if (KernelLoaded()) f.reason = frontend::binding::LastReason(kernel_);
    f.device = job.device_index;
    f.turbo = job.turbo != 0;
    f.port_name = job.port_name.empty() ? std::string(job.port.data()) : job.port_name;
    f.port_path = job.port.data();
    return f;
}

void DialogController::SetHint(const std::string& text) {
    w_.SetText(ctl::kHint, text);
}

void DialogController::ReapFinishedWorker() {
    if (!worker_) return;
    // The previous worker has handed over its last change; it ends at once.
    if (worker_->channel->WaitFinished(kStopWaitMs)) {
        worker_->thread.join();
        worker_->channel->Deliver(*this, worker_->channel->Run() == current_run_);
        // The run's record has been appended: on to the line server.
        if (line_) line_->Wake();
    } else {
        worker_->channel->Detach();
        worker_->thread.detach();
        worker_abandoned_ = true;
    }
    worker_.reset();
}

void DialogController::WorkerWoke(uint64_t run) {
    if (!worker_ || worker_->channel->Run() != run) return;
    worker_->channel->Deliver(*this, run == current_run_);
    if (worker_ && worker_->channel->Run() == run && worker_->channel->Finished())
        ReapFinishedWorker();
}

// ---- the worker's changes ----

void DialogController::SetThreadStatus(const std::string& text) {
    w_.SetText(ctl::kThreadStatus, text);
}

void DialogController::SetAbortEnabled(bool enabled) {
    w_.Enable(ctl::kAbort, enabled);
}

void DialogController::SetConvertTime(const std::string& text) {
    w_.SetText(ctl::kConvertTime, text);
}

void DialogController::SetDownloadTime(const std::string& text) {
    w_.SetText(ctl::kDownloadTime, text);
}

void DialogController::SetBlockCount(int count) {
    block_count_ = count;
    // An empty image shows an empty bar rather than a range of nothing (which some
    // toolkits draw as a busy bar).
    w_.SetProgressRange(std::max(count, 1));
}

void DialogController::SetRunning(bool running) {
    running_ = running;
    if (running) {
        linked_ = true;
        ShowResultArea();
    }
}

void DialogController::SetWaiting(bool waiting) {
    if (waiting) {
        // A wait the repeat's loop began (for the next handset) goes on in the kernel's.
        if (!waiting_) wait_started_ = frontend::run::TickNow();
        waiting_ = true;
        ShowWaiting(BORVANE_PROGRESS_IDLE);
    } else {
        // RUNNING follows once the handset has answered (ShowWaiting, Linked).
        waiting_ = false;
        w_.SetResult(result_, ToneOfResult(result_));
    }
}

void DialogController::ShowResultArea() {
    if (result_.empty() && worker_ && !between_handsets_)
        w_.SetResult(kRunningText, ResultTone::kRunning);
    else
        w_.SetResult(result_, ToneOfResult(result_));
}

// The waiting text in the result label's large type, with the seconds waited; the
// handset's first answer ends it.
void DialogController::ShowWaiting(int progress) {
    if (frontend::binding::HandsetAnswered(progress)) {
        waiting_ = false;
        handset_in_loader_ = false;
        ShowResultArea();
        return;
    }
    const double waited = frontend::run::ElapsedSeconds(wait_started_, frontend::run::TickNow());
    w_.SetResult(WaitingText(handset_in_loader_, waited), ResultTone::kWaiting);
}

void DialogController::SetLamp(Rgb colour) {
    lamp_ = colour;
    w_.SetLamp(colour);
}

void DialogController::SetResult(const std::string& text) {
    result_ = text;
    w_.SetResult(text, ToneOfResult(text));
}

void DialogController::StopPollTimer() {
    // A repeat's display goes on between its handsets (the wait for the next).
    if (repeat_) return;
    w_.StopPollTimer();
    poll_timer_ = false;
}

void DialogController::EndOfRunReset() {
    block_count_ = 0;
    w_.SetProgress(0);
    if (repeat_) {
        // One handset of a repeat has ended: the controls stay as they are for the next,
        // Abort included.
        between_handsets_ = true;
        SetAbortEnabled(true);
    } else {
        StopPollTimer();
        SetRunControlsEnabled(true);
        // Nothing to stop while idle; GO enables Abort again.
        SetAbortEnabled(false);
        ShowReady();
    }
    w_.SetText(ctl::kDlStatus, "Ready");
    running_ = false;
    waiting_ = false;
    // A run that started the loader and did not end it with a pass leaves the handset in
    // its loader, where it ignores the next run's boot handshake.
    if (linked_) handset_in_loader_ = ToneOfResult(result_) != ResultTone::kPass;
    linked_ = false;
    UpdateRunLabels(true);
}

void DialogController::UpdateRunLabels(bool ended) {
    if (!clock_.Started()) return;
    const int progress =
        KernelLoaded() && kernel_.ReportProgress ? kernel_.ReportProgress() : BORVANE_PROGRESS_IDLE;
    const bool passed = ToneOfResult(result_) == ResultTone::kPass;
    const RunLabelTexts texts =
        RunLabels(clock_, frontend::run::TickNow(), ended, passed, progress);
    w_.SetText(ctl::kRunPosition, texts.position);
    w_.SetText(ctl::kRunElapsed, texts.elapsed);
    w_.SetText(ctl::kRunLeft, texts.left);
}

void DialogController::AppendLog(const std::string& piece) {
    const std::string text = star_break_.Feed(piece);
    if (!text.empty()) w_.AppendLog(text);
}

void DialogController::ShowWorkerBox(const std::string& text, const std::string& caption,
                                     std::function<void()> dismissed) {
    w_.ShowWorkerBox(text, caption, std::move(dismissed));
}

// ---- repeat mode ----

void DialogController::BeginRunView(const frontend::run::OperatorJob& job) {
    // Times of an earlier run would read as this one's.
    SetConvertTime("(0.00s)");
    SetDownloadTime("(0.00s)");
    // The run's record in the log starts on a line of its own.
    AppendLog(frontend::run::RunSeparator(frontend::run::NowDateTime(), job.port_name, job.paths) +
              "\n");
    clock_.Start(frontend::run::TickNow());
    UpdateRunLabels(false);
}

void DialogController::ShowCounts() {
    w_.SetText(ctl::kCounts, CountsText(passed_, failed_));
}

void DialogController::HandsetStarting(int) {
    between_handsets_ = false;
    removal_ = false;
    linked_ = false;
    SetResult("");
    SetHint("");
    if (!waiting_) SetLamp(kWhite);
    if (last_job_) BeginRunView(*last_job_);
    // The wait the loop began goes on in the kernel's: its text stays.
    if (waiting_) ShowWaiting(BORVANE_PROGRESS_IDLE);
}

void DialogController::HandsetEnded(bool passed) {
    if (passed)
        ++passed_;
    else
        ++failed_;
    ShowCounts();
}

void DialogController::AwaitingRemoval() {
    removal_ = true;
    SetThreadStatus(kRemoveHandsetText);
    w_.SetResult(
        result_.empty() ? std::string(kRemoveHandsetText) : result_ + "\n" + kRemoveHandsetText,
        ToneOfResult(result_));
}

void DialogController::AwaitingNext() {
    removal_ = false;
    // The handset that went took its loader with it.
    handset_in_loader_ = false;
    SetLamp(kWhite);
    SetResult("");
    SetHint("");
    SetThreadStatus("Waiting for the next handset");
    SetWaiting(true);
}

void DialogController::RepeatEnded(const std::string& why) {
    repeat_ = false;
    between_handsets_ = false;
    removal_ = false;
    EndOfRunReset();
    w_.SetResult(result_, ToneOfResult(result_));
    if (!why.empty()) SetThreadStatus(why);
}

// ---- the status display ----

void DialogController::PollTick() {
    if (!KernelLoaded() || kernel_.ReportProgress == nullptr) return;
    const int progress = kernel_.ReportProgress();
    const TickView view = ProgressTick(progress, block_count_);
    if (view.bar == TickView::Bar::kPosition)
        w_.SetProgress(view.position);
    else if (view.bar == TickView::Bar::kRangeStart)
        w_.SetProgress(0);
    if (view.line != 0) w_.SetText(view.line, view.text);

    if (running_) {
        if (const auto colour = BlinkTick(blink_counter_)) SetLamp(*colour);
    }
    if (worker_ && waiting_) {
        const double waited =
            frontend::run::ElapsedSeconds(wait_started_, frontend::run::TickNow());
        if (connect_timeout_ > 0 && waited >= connect_timeout_ &&
            !frontend::binding::HandsetAnswered(progress)) {
            StopForTimeOut();
            return;
        }
        ShowWaiting(progress);
    }
    if (worker_ && !between_handsets_) UpdateRunLabels(false);
}

// ---- closing ----

bool DialogController::CloseRequested(bool by_escape) {
    if (shut_down_) return true;
    if (worker_ && !w_.Ask("A download is under way. Closing now stops it and leaves the "
                           "handset half programmed. Close anyway?",
                           "Close Kestrin"))
        return false;
    if (!worker_ && by_escape && !w_.Ask("Close Kestrin?", "Close Kestrin")) return false;
    Shutdown();
    return true;
}

void DialogController::Shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    if (worker_) ForcedStop();
    StopPollTimer();
    EndForwarding();
    if (KernelLoaded()) SaveChoices();
    if (KernelLoaded() && !worker_abandoned_) {
        RemoveDialogHooks(kernel_);
        frontend::binding::UnloadKernel(kernel_);
    }
}

// ---- the line server ----

namespace {

// How long a closing dialog lets the sender finish what it is sending.
constexpr std::chrono::seconds kLineGrace{3};

}  // namespace

LineSettings DialogController::LineServer() const {
    return line_settings_;
}

std::string DialogController::SetLineServer(const LineSettings& settings) {
    if (worker_) return "The line server cannot be changed during a download.";
    std::unique_ptr<records::LineForwarding> next;
    if (!settings.url.empty()) {
        if (settings.token_file.empty())
            return "The line server needs the file with this station's token.";
        std::string error;
        // The same file the runs append to (the start directory's).
        next = records::LineForwarding::Start(records::kDefaultRecordsFile, settings.url,
                                              settings.token_file, &error);
        if (!next) return "Line server: " + error + ".";
    }
    EndForwarding();
    line_ = std::move(next);
    line_settings_ = settings;
    // Kept with the other choices at once (without the kernel none are kept).
    if (KernelLoaded()) SaveChoices();
    AppendLog(line_ ? "-- Line server: the station record goes to " + settings.url + ".\n"
                    : std::string("-- Line server: none; the records stay in this station.\n"));
    return "";
}

void DialogController::StartForwarding() {
    const LineSettings settings = LineServer();
    if (settings.url.empty()) return;
    std::string error;
    line_ = records::LineForwarding::Start(records::kDefaultRecordsFile, settings.url,
                                           settings.token_file, &error);
    AppendLog(line_ ? "-- Line server: the station record goes to " + settings.url + ".\n"
                    : "-- Line server: " + error +
                          "; the records stay in this station until it is set right.\n");
}

void DialogController::EndForwarding() {
    if (!line_) return;
    std::string text = line_->Finish(kLineGrace);
    line_.reset();
    AppendLog("-- " + (text.empty() ? std::string("Line server: nothing left to send.") : text) +
              "\n");
}

}  // namespace kestrin
