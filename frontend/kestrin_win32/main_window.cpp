#include "main_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "borvane.h"
#include "controls.h"
#include "file_replace.h"
#include "flash_devices.h"
#include "log_pane.h"
#include "operator_texts.h"
#include "port_choice.h"
#include "progress_tick.h"
#include "resource.h"
#include "run_record.h"
#include "run_texts.h"
#include "settings_file.h"
#include "start_directory.h"

namespace kestrin::win32 {

// The resource script names the controls by the numbers both dialogs share.
static_assert(IDC_GO == ctl::kGo && IDC_ABORT == ctl::kAbort && IDC_CLOSE == ctl::kClose &&
              IDC_ABOUT == ctl::kAbout && IDC_PATH_FIELD == ctl::kPathField &&
              IDC_BROWSE == ctl::kBrowse && IDC_FILE == ctl::kFile &&
              IDC_PROGRESS == ctl::kProgress && IDC_THREAD_STATUS == ctl::kThreadStatus &&
              IDC_REMOVE == ctl::kRemove && IDC_DL_STATUS == ctl::kDlStatus &&
              IDC_CLEAR == ctl::kClear && IDC_PORT_LIST == ctl::kPortList &&
              IDC_TURBO == ctl::kTurbo && IDC_INTERFACE_LIST == ctl::kInterfaceList &&
              IDC_TURBO_LABEL == ctl::kTurboLabel && IDC_CONVERT_TIME == ctl::kConvertTime &&
              IDC_DOWNLOAD_TIME == ctl::kDownloadTime && IDC_FILE_LIST == ctl::kFileList &&
              IDC_BOOTCORE == ctl::kBootcore && IDC_DEVICE_LIST == ctl::kDeviceList &&
              IDC_ABOUT_TEXT == ctl::kAboutText && IDC_MODE_LABEL == ctl::kModeLabel &&
              IDC_MODEL_LABEL == ctl::kModelLabel && IDC_LAMP == ctl::kLamp &&
              IDC_RESULT == ctl::kResult);

namespace {

constexpr UINT_PTR kPollTimerId = 32767;
constexpr UINT kPollPeriodMs = 50;
constexpr int kStopWaitMs = 10000;
// The log pane keeps about this much of the log; older lines give way.
constexpr std::size_t kLogKeep = 512 * 1024;

void DefaultOwnedMessage(HWND owner, const std::string& text, const std::string& caption) {
    MessageBoxA(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

bool DefaultQuestion(HWND owner, const std::string& text, const std::string& caption) {
    return MessageBoxA(owner, text.c_str(), caption.c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

std::string DefaultChooser(HWND owner, const std::string& last, bool save) {
    char path[MAX_PATH] = {};
    std::strncpy(path, last.c_str(), sizeof path - 1);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    if (save) {
        ofn.lpstrTitle = "Save log";
        ofn.lpstrFilter = "Log files (*.log;*.txt)\0*.log;*.txt\0All Files (*.*)\0*.*\0";
        ofn.lpstrDefExt = "log";
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
        return GetSaveFileNameA(&ofn) ? std::string(path) : std::string();
    }
    ofn.lpstrTitle = "Browse";
    ofn.lpstrFilter = "MOT Files (*.mot)\0*.mot\0All Files (*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    return GetOpenFileNameA(&ofn) ? std::string(path) : std::string();
}

OwnedMessage& Message() {
    static OwnedMessage message = DefaultOwnedMessage;
    return message;
}

Question& Ask() {
    static Question question = DefaultQuestion;
    return question;
}

FileChooser& Chooser() {
    static FileChooser chooser = DefaultChooser;
    return chooser;
}

std::string WindowText(HWND window) {
    if (window == nullptr) return {};
    const int length = GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    const int got = GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

std::string ListText(HWND list, UINT get_length, UINT get_text, int index) {
    const LRESULT length = SendMessageA(list, get_length, index, 0);
    if (length < 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    SendMessageA(list, get_text, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

HFONT MakeFont(int pixels, int weight) {
    return CreateFontA(-pixels, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
}

// Writes the text to path through a new file beside it, so that a failed write leaves
// an older file of that name as it was. Empty on success, else why not.
std::string WriteWholeFile(const std::string& path, const std::string& text) {
    std::string temp;
    const int fd = borvane::platform::CreateFileBeside(path, &temp);
    if (fd < 0) return std::strerror(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const int sync = done == text.size() ? borvane::platform::SyncFile(fd) : EIO;
    close(fd);
    int rc = sync;
    if (rc == 0) rc = borvane::platform::ReplaceFileWith(temp.c_str(), path.c_str());
    if (rc != 0) {
        DeleteFileA(temp.c_str());
        return std::strerror(rc);
    }
    return {};
}

INT_PTR CALLBACK AboutProc(HWND box, UINT message, WPARAM w, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            // Its text is written as the box opens, like the rest of the box's content.
            SetDlgItemTextA(box, IDC_ABOUT_TEXT,
                            "Kestrin " KESTRIN_VERSION
                            "\r\nFirmware download for the Q810 handset\r\nover RS232 or JTAG.");
            SendDlgItemMessageA(box, IDC_ABOUT_ICON, STM_SETICON,
                                reinterpret_cast<WPARAM>(LoadIconA(nullptr, IDI_INFORMATION)), 0);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) {
                EndDialog(box, LOWORD(w));
                return TRUE;
            }
            break;
        default: break;
    }
    return FALSE;
}

// One run's worker: the operator run, told through the channel and recorded in the start
// directory's station record as every run is.
void RunWorker(frontend::KernelBinding kernel, frontend::OperatorJob job,
               std::shared_ptr<RunChannel> channel) {
    SetThreadWorkerLine(channel.get());
    DialogRunObserver view(kernel, *channel);
    records::RecordingObserver recorded(kernel, job, view, "kestrin " KESTRIN_VERSION);
    frontend::RunOperatorDownload(kernel, job, recorded);
    SetThreadWorkerLine(nullptr);
    channel->MarkFinished(view.ExitCode());
}

}  // namespace

void SetOwnedMessage(OwnedMessage message) {
    Message() = message ? std::move(message) : OwnedMessage(DefaultOwnedMessage);
}

void SetQuestion(Question question) {
    Ask() = question ? std::move(question) : Question(DefaultQuestion);
}

void SetFileChooser(FileChooser chooser) {
    Chooser() = chooser ? std::move(chooser) : FileChooser(DefaultChooser);
}

MainWindow::MainWindow(Options options) : options_(std::move(options)) {}

MainWindow::~MainWindow() {
    Shutdown();
    if (window_ != nullptr && !modal_) DestroyWindow(window_);
    for (HFONT font : {bold_font_, result_font_, result_small_font_, log_font_})
        if (font != nullptr) DeleteObject(font);
}

INT_PTR MainWindow::RunModal(HINSTANCE instance) {
    modal_ = true;
    return DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_KESTRIN_MAIN), nullptr, Proc,
                           reinterpret_cast<LPARAM>(this));
}

HWND MainWindow::Open(HINSTANCE instance) {
    modal_ = false;
    return CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_KESTRIN_MAIN), nullptr, Proc,
                              reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK MainWindow::Proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<MainWindow*>(l);
        SetWindowLongPtrA(window, DWLP_USER, l);
        self->window_ = window;
        self->StartUp();
        return TRUE;  // the default control gets the focus
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(window, DWLP_USER));
    return self != nullptr ? self->Handle(message, w, l) : FALSE;
}

INT_PTR MainWindow::Handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_TIMER:
            // Every timer message, whatever its identifier, runs the tick.
            PollTick();
            return TRUE;
        case WM_COMMAND: OnCommand(LOWORD(w), HIWORD(w)); return TRUE;
        case WM_CLOSE: OnClose(0); return TRUE;
        case WM_DRAWITEM:
            if (w == IDC_LAMP) {
                DrawLamp(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
                return TRUE;
            }
            break;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(l) == Item(IDC_RESULT))
                return ResultColours(reinterpret_cast<HDC>(w));
            break;
        case WM_DESTROY: ended_ = true; break;
        default:
            if (message == kWorkerMessage) {
                OnWorkerMessage(static_cast<uint64_t>(w), l == 1);
                return TRUE;
            }
            break;
    }
    return FALSE;
}

void MainWindow::SetText(int id, const std::string& text) const {
    SetDlgItemTextA(window_, id, text.c_str());
}

std::string MainWindow::ControlText(int id) const {
    return WindowText(Item(id));
}

// ---- start-up ----

void MainWindow::StartUp() {
    const std::string start = options_.start_directory.empty()
                                  ? borvane::platform::CurrentDirectoryOrDot()
                                  : options_.start_directory;
    config_ini_ = start + "\\config.ini";
    settings_path_ =
        options_.settings_file.empty() ? DefaultSettingsPath() : options_.settings_file;

    SendDlgItemMessageA(window_, IDC_PROGRESS, PBM_SETRANGE32, 0, 120);
    SendDlgItemMessageA(window_, IDC_PROGRESS, PBM_SETSTEP, 1, 0);
    SendDlgItemMessageA(window_, IDC_PROGRAM_ICON, STM_SETICON,
                        reinterpret_cast<WPARAM>(LoadIconA(nullptr, IDI_APPLICATION)), 0);
    bold_font_ = MakeFont(13, FW_BOLD);
    result_font_ = MakeFont(30, FW_BOLD);
    result_small_font_ = MakeFont(15, FW_BOLD);
    log_font_ = CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            FIXED_PITCH | FF_MODERN, "Courier New");
    SendDlgItemMessageA(window_, IDC_MODEL_LABEL, WM_SETFONT, reinterpret_cast<WPARAM>(bold_font_),
                        FALSE);
    SendDlgItemMessageA(window_, IDC_RESULT, WM_SETFONT, reinterpret_cast<WPARAM>(result_font_),
                        FALSE);
    SendDlgItemMessageA(window_, IDC_LOG_PANE, WM_SETFONT, reinterpret_cast<WPARAM>(log_font_),
                        FALSE);
    SendDlgItemMessageA(window_, IDC_LOG_PANE, EM_SETLIMITTEXT, 4 * kLogKeep, 0);
    // Long paths scroll sideways in the file list.
    SendDlgItemMessageA(window_, IDC_FILE_LIST, LB_SETHORIZONTALEXTENT, 2000, 0);

    std::string error;
    if (!frontend::LoadKernel(kernel_, &error, options_.kernel_file.c_str())) {
        ShowOwnedMessage(
            "Loading the kernel library " + options_.kernel_file + " failed:\r\n" + error,
            "DLL Error");
        return;
    }
    // The kernel's start directory is the current directory at its loading.
    InstallDialogHooks(kernel_, borvane::platform::CurrentDirectoryOrDot());

    FillPortList();
    const HWND interfaces = Item(IDC_INTERFACE_LIST);
    SendMessageA(interfaces, CB_RESETCONTENT, 0, 0);
    SendMessageA(interfaces, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Rs232"));
    SendMessageA(interfaces, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("JTAG"));
    SendMessageA(Item(IDC_PORT_LIST), CB_SETCURSEL, 0, 0);
    SendMessageA(interfaces, CB_SETCURSEL, 0, 0);
    FillDeviceList();

    lamp_bound_ = true;
    InvalidateRect(Item(IDC_LAMP), nullptr, TRUE);
    SetResult("");
    LoadChoices();
}

void MainWindow::FillPortList() {
    const HWND list = Item(IDC_PORT_LIST);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    // COM1..COM9, then the further ports of the system's serial map.
    ports_ = frontend::PortChoices();
    for (const frontend::PortEntry& entry : ports_) {
        const std::string text = frontend::PortChoiceText(entry);
        SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
}

void MainWindow::FillDeviceList() {
    const HWND list = Item(IDC_DEVICE_LIST);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& name : frontend::ReadFlashDeviceNames(config_ini_))
        SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    if (SendMessageA(list, CB_GETCOUNT, 0, 0) > 0) SendMessageA(list, CB_SETCURSEL, 0, 0);
}

// ---- choices remembered between starts ----

void MainWindow::LoadChoices() {
    const DialogSettings s = LoadSettings(settings_path_);
    if (!s.port.empty()) {
        const auto at =
            std::find_if(ports_.begin(), ports_.end(),
                         [&s](const frontend::PortEntry& e) { return e.name == s.port; });
        if (at != ports_.end())
            SendDlgItemMessageA(window_, IDC_PORT_LIST, CB_SETCURSEL, at - ports_.begin(), 0);
        else
            SetText(IDC_PORT_LIST, s.port);
    }
    const HWND interfaces = Item(IDC_INTERFACE_LIST);
    if (s.interface_choice >= 0 && s.interface_choice < SendMessageA(interfaces, CB_GETCOUNT, 0, 0))
        SendMessageA(interfaces, CB_SETCURSEL, s.interface_choice, 0);
    const HWND devices = Item(IDC_DEVICE_LIST);
    if (s.device >= 0 && s.device < SendMessageA(devices, CB_GETCOUNT, 0, 0))
        SendMessageA(devices, CB_SETCURSEL, s.device, 0);
    CheckDlgButton(window_, IDC_TURBO, s.turbo ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(window_, IDC_BOOTCORE, s.bootcore ? BST_CHECKED : BST_UNCHECKED);
    // The labels follow the check boxes as a click would set them.
    if (s.turbo) SetText(IDC_TURBO_LABEL, TurboLabel(true));
    if (s.bootcore) SetText(IDC_MODE_LABEL, ModeLabel(true));
    SendDlgItemMessageA(window_, IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
    for (const std::string& file : s.files)
        SendDlgItemMessageA(window_, IDC_FILE_LIST, LB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(file.c_str()));
}

void MainWindow::SaveChoices() {
    DialogSettings s;
    const HWND ports = Item(IDC_PORT_LIST);
    const int position = static_cast<int>(SendMessageA(ports, CB_GETCURSEL, 0, 0));
    const std::string shown = WindowText(ports);
    const bool typed = position < 0 || position >= static_cast<int>(ports_.size()) ||
                       shown != ListText(ports, CB_GETLBTEXTLEN, CB_GETLBTEXT, position);
    s.port = typed ? shown : ports_[static_cast<std::size_t>(position)].name;
    s.interface_choice =
        static_cast<int>(SendDlgItemMessageA(window_, IDC_INTERFACE_LIST, CB_GETCURSEL, 0, 0));
    s.device = static_cast<int>(SendDlgItemMessageA(window_, IDC_DEVICE_LIST, CB_GETCURSEL, 0, 0));
    s.turbo = IsDlgButtonChecked(window_, IDC_TURBO) == BST_CHECKED;
    s.bootcore = IsDlgButtonChecked(window_, IDC_BOOTCORE) == BST_CHECKED;
    const HWND files = Item(IDC_FILE_LIST);
    const int count = static_cast<int>(SendMessageA(files, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        s.files.push_back(ListText(files, LB_GETTEXTLEN, LB_GETTEXT, i));
    // A station whose settings cannot be written still downloads; the choices are
    // simply not remembered.
    SaveSettings(settings_path_, s);
}

void MainWindow::ShowOwnedMessage(const std::string& text, const std::string& caption) {
    Message()(window_, text, caption);
}

// ---- commands ----

void MainWindow::OnCommand(int id, int code) {
    switch (id) {
        case IDC_GO: OnGo(); break;
        case IDC_ABORT: OnAbort(); break;
        case IDC_CLOSE: OnClose(2); break;  // also Esc
        case IDC_ABOUT: OnAbout(); break;
        case IDC_BROWSE: OnBrowse(); break;
        case IDC_FILE: OnFile(); break;
        case IDC_REMOVE: OnRemove(); break;
        case IDC_CLEAR: OnClear(); break;
        case IDC_SAVE_LOG: OnSaveLog(); break;
        case IDC_TURBO:
            if (code == BN_CLICKED)
                SetText(IDC_TURBO_LABEL,
                        TurboLabel(IsDlgButtonChecked(window_, IDC_TURBO) == BST_CHECKED));
            break;
        case IDC_BOOTCORE:
            if (code == BN_CLICKED)
                SetText(IDC_MODE_LABEL,
                        ModeLabel(IsDlgButtonChecked(window_, IDC_BOOTCORE) == BST_CHECKED));
            break;
        default: break;  // any other command is ignored
    }
}

void MainWindow::OnBrowse() {
    const std::string chosen = Chooser()(window_, chooser_path_, false);
    if (chosen.empty()) return;
    chooser_path_ = chosen;
    SetText(IDC_PATH_FIELD, chosen);
}

void MainWindow::OnFile() {
    const std::string chosen = Chooser()(window_, chooser_path_, false);
    if (chosen.empty()) return;
    chooser_path_ = chosen;
    SendDlgItemMessageA(window_, IDC_FILE_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(chosen.c_str()));
}

void MainWindow::OnRemove() {
    const HWND files = Item(IDC_FILE_LIST);
    const LRESULT selected = SendMessageA(files, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR) return;
    SendMessageA(files, LB_DELETESTRING, selected, 0);
}

void MainWindow::OnClear() {
    SendDlgItemMessageA(window_, IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
}

void MainWindow::OnAbout() {
    DialogBoxParamA(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window_, GWLP_HINSTANCE)),
                    MAKEINTRESOURCEA(IDD_KESTRIN_ABOUT), window_, AboutProc, 0);
}

void MainWindow::OnSaveLog() {
    const std::string path = Chooser()(window_, log_path_, true);
    if (path.empty()) return;
    log_path_ = path;
    std::string text = WindowText(Item(IDC_LOG_PANE));
    if (text.empty() || text.back() != '\n') text += "\r\n";
    if (const std::string error = WriteWholeFile(path, text); !error.empty())
        ShowOwnedMessage("Saving the log to " + path + " failed: " + error, "Save log");
}

// ---- runs ----

void MainWindow::SetRunControlsEnabled(bool enabled) {
    for (int id : ctl::kRunControls) EnableWindow(Item(id), enabled ? TRUE : FALSE);
}

void MainWindow::OnGo() {
    block_count_ = 0;
    SetLamp(kWhite);
    SetResult("");

    if (const auto refusal = KernelRefusal(KernelLoaded(), kernel_, options_.kernel_file)) {
        ShowOwnedMessage(refusal->text, refusal->caption);
        return;
    }

    SetTimer(window_, kPollTimerId, kPollPeriodMs, nullptr);
    poll_timer_ = true;

    const HWND files = Item(IDC_FILE_LIST);
    const int count = static_cast<int>(SendMessageA(files, LB_GETCOUNT, 0, 0));
    if (count <= 0) {
        const DialogMessage warning = EmptyListWarning();
        ShowOwnedMessage(warning.text, warning.caption);
        return;
    }
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) paths.push_back(ListText(files, LB_GETTEXTLEN, LB_GETTEXT, i));

    const HWND ports = Item(IDC_PORT_LIST);
    const int position = static_cast<int>(SendMessageA(ports, CB_GETCURSEL, 0, 0));
    const bool listed = position >= 0 && position < static_cast<int>(ports_.size());
    const std::string entry =
        listed ? ListText(ports, CB_GETLBTEXTLEN, CB_GETLBTEXT, position) : "";
    const std::string entry_name = listed ? ports_[static_cast<std::size_t>(position)].name : "";
    std::string port_error;
    const auto port = ResolvePortName(position, entry, entry_name, WindowText(ports), &port_error);
    if (!port) {
        ShowOwnedMessage(port_error, "Warning");
        return;
    }

    ReapFinishedWorker();
    frontend::OperatorJob job = frontend::MakeOperatorJob(
        std::move(paths), *port, IsDlgButtonChecked(window_, IDC_TURBO) == BST_CHECKED,
        IsDlgButtonChecked(window_, IDC_BOOTCORE) == BST_CHECKED,
        static_cast<int>(SendDlgItemMessageA(window_, IDC_INTERFACE_LIST, CB_GETCURSEL, 0, 0)),
        static_cast<int>(SendDlgItemMessageA(window_, IDC_DEVICE_LIST, CB_GETCURSEL, 0, 0)));
    last_job_ = job;
    SaveChoices();

    // Times of an earlier run would read as this one's.
    SetConvertTime("(0.00s)");
    SetDownloadTime("(0.00s)");
    // The run's record in the log starts on a line of its own.
    AppendLog(frontend::RunSeparator(frontend::NowDateTime(), port->data(), job.paths) + "\n");
    clock_.Start(frontend::TickNow());
    UpdateRunLabels(false);

    kernel_.dl_ClearStop();
    current_run_ = ++run_counter_;
    auto channel = std::make_shared<RunChannel>(window_, current_run_);
    worker_ = std::make_unique<Worker>();
    worker_->channel = channel;
    worker_->thread = std::thread(RunWorker, kernel_, std::move(job), channel);
    SetRunControlsEnabled(false);
}

void MainWindow::OnAbort() {
    const bool run_under_way = worker_ != nullptr;
    block_count_ = 0;
    ForcedStop();
    EndOfRunReset();
    // A stopped station must not look like a running one; a run that had already failed
    // keeps its failure.
    if (run_under_way && result_.empty()) SetResult(frontend::kStoppedResult);
}

void MainWindow::ForcedStop() {
    SetThreadStatus("Terminate the multi_init_handle thread ...");
    // Whatever the stopped worker still queues belongs to a run the dialog has left.
    current_run_ = 0;
    if (!worker_) return;
    worker_->channel->RequestStop();
    kernel_.dl_RequestStop();
    if (worker_->channel->WaitFinished(kStopWaitMs)) {
        worker_->thread.join();
        // How the kernel wound down still reaches the log pane.
        worker_->channel->Deliver(*this, false, [this](const std::string& t) { AppendLog(t); });
    } else {
        // The kernel did not return within the bound: leave the worker to itself. The
        // kernel library stays loaded for it.
        worker_->channel->Detach();
        worker_->thread.detach();
        worker_abandoned_ = true;
        AppendLog("-- The download worker did not stop within 10 s and was abandoned.\n");
    }
    worker_.reset();
}

void MainWindow::ReapFinishedWorker() {
    if (!worker_) return;
    // The previous worker has handed over its last change; it ends at once.
    if (worker_->channel->WaitFinished(kStopWaitMs)) {
        worker_->thread.join();
        worker_->channel->Deliver(*this, worker_->channel->Run() == current_run_,
                                  [this](const std::string& t) { AppendLog(t); });
    } else {
        worker_->channel->Detach();
        worker_->thread.detach();
        worker_abandoned_ = true;
    }
    worker_.reset();
}

void MainWindow::OnWorkerMessage(uint64_t run, bool finished) {
    if (!worker_ || worker_->channel->Run() != run) return;
    worker_->channel->Deliver(*this, run == current_run_,
                              [this](const std::string& t) { AppendLog(t); });
    if (finished) ReapFinishedWorker();
}

// ---- the worker's changes ----

void MainWindow::SetThreadStatus(const std::string& text) {
    SetText(IDC_THREAD_STATUS, text);
}

void MainWindow::SetAbortEnabled(bool enabled) {
    EnableWindow(Item(IDC_ABORT), enabled ? TRUE : FALSE);
}

void MainWindow::SetConvertTime(const std::string& text) {
    SetText(IDC_CONVERT_TIME, text);
}

void MainWindow::SetDownloadTime(const std::string& text) {
    SetText(IDC_DOWNLOAD_TIME, text);
}

void MainWindow::SetBlockCount(int count) {
    block_count_ = count;
    // An empty image shows an empty bar rather than a range of nothing.
    SendDlgItemMessageA(window_, IDC_PROGRESS, PBM_SETRANGE32, 0, std::max(count, 1));
}

void MainWindow::SetRunning(bool running) {
    running_ = running;
}

void MainWindow::SetLamp(Rgb colour) {
    if (colour == lamp_colour_) return;
    lamp_colour_ = colour;
    InvalidateRect(Item(IDC_LAMP), nullptr, TRUE);
}

void MainWindow::SetResult(const std::string& text) {
    result_ = text;
    const HFONT font =
        ToneOfResult(text) == ResultTone::kFailedStatus ? result_small_font_ : result_font_;
    SendDlgItemMessageA(window_, IDC_RESULT, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetText(IDC_RESULT, text);
    InvalidateRect(Item(IDC_RESULT), nullptr, TRUE);
}

void MainWindow::StopPollTimer() {
    KillTimer(window_, kPollTimerId);
    poll_timer_ = false;
}

void MainWindow::EndOfRunReset() {
    StopPollTimer();
    block_count_ = 0;
    const auto low = SendDlgItemMessageA(window_, IDC_PROGRESS, PBM_GETRANGE, TRUE, 0);
    SendDlgItemMessageA(window_, IDC_PROGRESS, PBM_SETPOS, low, 0);
    SetRunControlsEnabled(true);
    // A run stopped in the middle of a conversion must not leave Abort disabled.
    SetAbortEnabled(true);
    SetThreadStatus("Ready");
    SetText(IDC_DL_STATUS, "Ready");
    running_ = false;
    UpdateRunLabels(true);
}

void MainWindow::UpdateRunLabels(bool ended) {
    if (!clock_.Started()) return;
    const int progress =
        KernelLoaded() && kernel_.ReportProgress ? kernel_.ReportProgress() : BORVANE_PROGRESS_IDLE;
    const bool passed = ToneOfResult(result_) == ResultTone::kPass;
    const RunLabelTexts texts = RunLabels(clock_, frontend::TickNow(), ended, passed, progress);
    SetText(IDC_RUN_POSITION, texts.position);
    SetText(IDC_RUN_ELAPSED, texts.elapsed);
    SetText(IDC_RUN_LEFT, texts.left);
}

void MainWindow::AppendLog(const std::string& piece) {
    const std::string text = LogPaneText(star_break_, piece);
    if (text.empty()) return;
    const HWND pane = Item(IDC_LOG_PANE);
    int length = GetWindowTextLengthA(pane);
    if (static_cast<std::size_t>(length) + text.size() > 2 * kLogKeep) {
        const std::string all = WindowText(pane);
        const std::size_t cut = LogPaneCut(all, kLogKeep);
        SendMessageA(pane, EM_SETSEL, 0, static_cast<LPARAM>(cut));
        SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
        length = GetWindowTextLengthA(pane);
        log_follow_line_ = static_cast<int>(SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0));
    }
    // The pane follows the log unless the person has scrolled away from where it was
    // last put.
    const int first = static_cast<int>(SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0));
    const bool follow = first == log_follow_line_;
    SendMessageA(pane, EM_SETSEL, length, length);
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    if (follow) {
        SendMessageA(pane, EM_SCROLLCARET, 0, 0);
        log_follow_line_ = static_cast<int>(SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0));
    } else {
        const int now = static_cast<int>(SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0));
        SendMessageA(pane, EM_LINESCROLL, 0, first - now);
    }
}

// ---- the status display ----

void MainWindow::PollTick() {
    if (!KernelLoaded() || kernel_.ReportProgress == nullptr) return;
    const TickView view = ProgressTick(kernel_.ReportProgress(), block_count_);
    const HWND bar = Item(IDC_PROGRESS);
    if (view.bar == TickView::Bar::kPosition) {
        const auto low = static_cast<int>(SendMessageA(bar, PBM_GETRANGE, TRUE, 0));
        const auto high = static_cast<int>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
        SendMessageA(bar, PBM_SETPOS, std::clamp(view.position, low, high), 0);
    } else if (view.bar == TickView::Bar::kRangeStart) {
        SendMessageA(bar, PBM_SETPOS, SendMessageA(bar, PBM_GETRANGE, TRUE, 0), 0);
    }
    if (view.line == ctl::kThreadStatus)
        SetThreadStatus(view.text);
    else if (view.line == ctl::kDlStatus)
        SetText(IDC_DL_STATUS, view.text);

    if (running_) {
        if (const auto colour = BlinkTick(blink_counter_)) SetLamp(*colour);
    }
    if (worker_) UpdateRunLabels(false);
}

void MainWindow::DrawLamp(const DRAWITEMSTRUCT& item) const {
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
    // Before the kernel is bound the lamp is not drawn.
    if (!lamp_bound_) return;
    const HBRUSH brush = CreateSolidBrush(RGB(lamp_colour_.r, lamp_colour_.g, lamp_colour_.b));
    const HGDIOBJ old = SelectObject(item.hDC, brush);
    Rectangle(item.hDC, item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom);
    SelectObject(item.hDC, old);
    DeleteObject(brush);
}

INT_PTR MainWindow::ResultColours(HDC dc) const {
    COLORREF colour = RGB(0xc0, 0, 0);
    switch (ToneOfResult(result_)) {
        case ResultTone::kPass: colour = RGB(0, 0x80, 0); break;
        case ResultTone::kStopped: colour = RGB(0xb0, 0x60, 0); break;
        default: break;
    }
    SetTextColor(dc, colour);
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}

// ---- closing ----

void MainWindow::Shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    if (worker_) ForcedStop();
    if (window_ != nullptr) StopPollTimer();
    if (KernelLoaded()) SaveChoices();
    if (KernelLoaded() && !worker_abandoned_) {
        RemoveDialogHooks(kernel_);
        frontend::UnloadKernel(kernel_);
    }
}

void MainWindow::OnClose(INT_PTR result) {
    if (worker_ &&
        !Ask()(window_,
               "A download is under way. Closing now stops it and leaves the handset half "
               "programmed. Close anyway?",
               "Close Kestrin"))
        return;
    Shutdown();
    ended_ = true;
    if (modal_)
        EndDialog(window_, result);
    else
        ShowWindow(window_, SW_HIDE);
}

}  // namespace kestrin::win32
