#include "main_window.h"

#include <commctrl.h>

#include <algorithm>

#include "controls.h"
#include "dialog_support.h"
#include "log_pane.h"
#include "resource.h"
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
              IDC_RESULT == ctl::kResult && IDC_RUN_POSITION == ctl::kRunPosition &&
              IDC_RUN_ELAPSED == ctl::kRunElapsed && IDC_RUN_LEFT == ctl::kRunLeft &&
              IDC_LOG_PANE == ctl::kLogPane && IDC_SAVE_LOG == ctl::kSaveLog &&
              IDC_VERIFY == ctl::kVerify);

namespace {

constexpr UINT_PTR kPollTimerId = 32767;
constexpr UINT kPollPeriodMs = 50;
// Posted to the dialog when a run's worker has queued something; wParam is the run.
constexpr UINT kWorkerMessage = WM_APP + 1;
// The log pane keeps about this much of the log; older lines give way.
constexpr std::size_t kLogKeep = 512 * 1024;

void DefaultOwnedMessage(HWND owner, const std::string& text, const std::string& caption) {
    MessageBoxA(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

bool DefaultQuestion(HWND owner, const std::string& text, const std::string& caption) {
    return MessageBoxA(owner, text.c_str(), caption.c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

OwnedMessage& Message() {
    static OwnedMessage message = DefaultOwnedMessage;
    return message;
}

Question& Questioner() {
    static Question question = DefaultQuestion;
    return question;
}

FileChooser& Chooser() {
    static FileChooser chooser = ChooseFileBox;
    return chooser;
}

bool IsCombo(HWND control) {
    char name[16] = {};
    GetClassNameA(control, name, sizeof name);
    return lstrcmpiA(name, "ComboBox") == 0;
}

ControllerOptions ControllerOptionsOf(const Options& options) {
    const std::string here = borvane::platform::CurrentDirectoryOrDot();
    return {options.start_directory.empty() ? here : options.start_directory, options.kernel_file,
            // The kernel's start directory is the current directory at its loading.
            here, "kestrin " KESTRIN_VERSION};
}

}  // namespace

void SetOwnedMessage(OwnedMessage message) {
    Message() = message ? std::move(message) : OwnedMessage(DefaultOwnedMessage);
}

void SetQuestion(Question question) {
    Questioner() = question ? std::move(question) : Question(DefaultQuestion);
}

void SetFileChooser(FileChooser chooser) {
    Chooser() = chooser ? std::move(chooser) : FileChooser(ChooseFileBox);
}

MainWindow::MainWindow(Options options)
    : settings_(options.settings_file.empty() ? DefaultSettingsPath() : options.settings_file),
      controller_(*this, settings_, ControllerOptionsOf(options)) {}

MainWindow::~MainWindow() {
    controller_.Shutdown();
    boxes_.CloseAll();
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
            controller_.PollTick();
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(w) == IDC_CLOSE)
                OnClose(2);  // also Esc
            else if (HIWORD(w) == BN_CLICKED)
                controller_.Command(LOWORD(w));
            return TRUE;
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
                controller_.WorkerWoke(static_cast<uint64_t>(w));
                return TRUE;
            }
            break;
    }
    return FALSE;
}

std::string MainWindow::ControlText(int id) const {
    return WindowText(Item(id));
}

void MainWindow::StartUp() {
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

    controller_.StartUp();
}

void MainWindow::OnClose(INT_PTR result) {
    if (!controller_.CloseRequested()) return;
    ended_ = true;
    if (modal_)
        EndDialog(window_, result);
    else
        ShowWindow(window_, SW_HIDE);
}

// ---- the controls by number ----

std::string MainWindow::Text(int id) const {
    return WindowText(Item(id));
}

void MainWindow::SetText(int id, const std::string& text) {
    SetDlgItemTextA(window_, id, text.c_str());
}

std::vector<std::string> MainWindow::Items(int id) const {
    const HWND list = Item(id);
    const bool combo = IsCombo(list);
    const int count = static_cast<int>(SendMessageA(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i)
        items.push_back(combo ? ListText(list, CB_GETLBTEXTLEN, CB_GETLBTEXT, i)
                              : ListText(list, LB_GETTEXTLEN, LB_GETTEXT, i));
    return items;
}

void MainWindow::SetItems(int id, const std::vector<std::string>& items) {
    const HWND list = Item(id);
    SendMessageA(list, IsCombo(list) ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) AddItem(id, item);
}

void MainWindow::AddItem(int id, const std::string& item) {
    const HWND list = Item(id);
    SendMessageA(list, IsCombo(list) ? CB_ADDSTRING : LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(item.c_str()));
}

void MainWindow::RemoveItem(int id, int index) {
    const HWND list = Item(id);
    SendMessageA(list, IsCombo(list) ? CB_DELETESTRING : LB_DELETESTRING, index, 0);
}

int MainWindow::Selection(int id) const {
    const HWND list = Item(id);
    return static_cast<int>(SendMessageA(list, IsCombo(list) ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}

void MainWindow::Select(int id, int index) {
    const HWND list = Item(id);
    SendMessageA(list, IsCombo(list) ? CB_SETCURSEL : LB_SETCURSEL, index, 0);
}

bool MainWindow::Checked(int id) const {
    return IsDlgButtonChecked(window_, id) == BST_CHECKED;
}

void MainWindow::SetChecked(int id, bool checked) {
    CheckDlgButton(window_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void MainWindow::Enable(int id, bool enabled) {
    EnableWindow(Item(id), enabled ? TRUE : FALSE);
}

void MainWindow::SetProgressRange(int maximum) {
    SendDlgItemMessageA(window_, IDC_PROGRESS, PBM_SETRANGE32, 0, maximum);
}

void MainWindow::SetProgress(int position) {
    const HWND bar = Item(IDC_PROGRESS);
    const auto low = static_cast<int>(SendMessageA(bar, PBM_GETRANGE, TRUE, 0));
    const auto high = static_cast<int>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
    SendMessageA(bar, PBM_SETPOS, std::clamp(position, low, high), 0);
}

void MainWindow::SetLamp(Rgb colour) {
    if (colour == lamp_colour_) return;
    lamp_colour_ = colour;
    InvalidateRect(Item(IDC_LAMP), nullptr, TRUE);
}

void MainWindow::SetLampBound(bool bound) {
    lamp_bound_ = bound;
    InvalidateRect(Item(IDC_LAMP), nullptr, TRUE);
}

void MainWindow::SetResult(const std::string& text, ResultTone tone) {
    result_tone_ = tone;
    const HFONT font = tone == ResultTone::kFailedStatus ? result_small_font_ : result_font_;
    SendDlgItemMessageA(window_, IDC_RESULT, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetText(IDC_RESULT, text);
    InvalidateRect(Item(IDC_RESULT), nullptr, TRUE);
}

void MainWindow::AppendLog(const std::string& piece) {
    const std::string text = LogPaneText(piece);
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

std::string MainWindow::LogText() const {
    return WindowText(Item(IDC_LOG_PANE));
}

std::string MainWindow::WriteLog(const std::string& path) const {
    std::string text = LogText();
    if (text.empty() || text.back() != '\n') text += "\r\n";
    return WriteWholeFile(path, text);
}

void MainWindow::StartPollTimer() {
    SetTimer(window_, kPollTimerId, kPollPeriodMs, nullptr);
}

void MainWindow::StopPollTimer() {
    if (window_ != nullptr) KillTimer(window_, kPollTimerId);
}

void MainWindow::ShowBox(const std::string& text, const std::string& caption) {
    Message()(window_, text, caption);
}

void MainWindow::ShowWorkerBox(const std::string& text, const std::string& caption,
                               std::function<void()> dismissed) {
    boxes_.Show(text, caption, std::move(dismissed));
}

void MainWindow::CloseWorkerBoxes() {
    boxes_.CloseAll();
}

bool MainWindow::Ask(const std::string& text, const std::string& caption) {
    return Questioner()(window_, text, caption);
}

std::string MainWindow::ChooseFile(const std::string& last, bool save) {
    return Chooser()(window_, last, save);
}

void MainWindow::ShowAbout() {
    DialogBoxParamA(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window_, GWLP_HINSTANCE)),
                    MAKEINTRESOURCEA(IDD_KESTRIN_ABOUT), window_, AboutProc, 0);
}

void MainWindow::WakeDialog(uint64_t run) {
    PostMessageA(window_, kWorkerMessage, static_cast<WPARAM>(run), 0);
}

// ---- drawing ----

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
    const Rgb colour = ToneColour(result_tone_);
    SetTextColor(dc, RGB(colour.r, colour.g, colour.b));
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}

}  // namespace kestrin::win32
