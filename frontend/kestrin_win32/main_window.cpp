/*
 * Runs the Win32 main dialog and gives the controller, which is handed this window, access to its
 * controls by number. Proc finds the window object through DWLP_USER, and Handle passes timer
 * ticks, button clicks, dropped files and worker wake-ups to controller_. StartUp records each
 * control's template rectangle in places_, and Layout and OnDpiChanged later move the controls
 * from those rectangles. Message boxes, questions and the file chooser go through replaceable
 * function-local statics, so tests can substitute them. The window owns its fonts and deletes them
 * in DeleteFonts.
 */
#include "main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "controls.h"
#include "dialog_support.h"
#include "line_settings.h"
#include "log_pane.h"
#include "resource.h"
#include "start_directory.h"

#ifndef WM_DPICHANGED
// Defined here only when the headers lack it, so the DPI handler still compiles.
#define WM_DPICHANGED 0x02E0
#endif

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
              IDC_VERIFY == ctl::kVerify && IDC_CONNECT_TIMEOUT == ctl::kConnectTimeout &&
              IDC_HINT == ctl::kHint && IDC_REPEAT == ctl::kRepeat && IDC_COUNTS == ctl::kCounts);
// The build fails if the resource numbers of the line server controls and the ctl numbers ever
// differ.
static_assert(IDC_LINE_SERVER == ctl::kLineServer && IDC_LINE_URL == ctl::kLineUrl &&
              IDC_LINE_TOKEN_FILE == ctl::kLineTokenFile &&
              IDC_LINE_TOKEN_BROWSE == ctl::kLineTokenBrowse);

namespace {

// Handle runs the tick for every WM_TIMER, so this identifier matters only for KillTimer.
constexpr UINT_PTR kPollTimerId = 32767;
// 50 ms gives about 20 poll ticks a second.
constexpr UINT kPollPeriodMs = 50;
// Posted to the dialog when a run's worker has queued something; wParam is the run.
constexpr UINT kWorkerMessage = WM_APP + 1;
// The log pane keeps about this much of the log; older lines give way.
constexpr std::size_t kLogKeep = 512 * 1024;

void DefaultOwnedMessage(HWND owner, const std::string& text, const std::string& caption) {
    MessageBoxA(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

// MB_DEFBUTTON2 makes No the default, so Enter alone answers No.
bool DefaultQuestion(HWND owner, const std::string& text, const std::string& caption) {
    return MessageBoxA(owner, text.c_str(), caption.c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

// Initialised on first use; SetOwnedMessage replaces it.
OwnedMessage& Message() {
    static OwnedMessage message = DefaultOwnedMessage;
    return message;
}

Question& Questioner() {
    static Question question = DefaultQuestion;
    return question;
}

// Whether the chooser is still the common dialog, which takes several files at once.
bool g_default_chooser = true;

// Initialised on first use; SetFileChooser replaces it and keeps g_default_chooser in step with
// it.
FileChooser& Chooser() {
    static FileChooser chooser = ChooseFileBox;
    return chooser;
}

// A static control breaks its lines at "\r\n".
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR is added only before an LF that does not already follow one: "a\nb" becomes
        // "a\r\nb", while "a\r\nb" stays as it is.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// MulDiv rounds to the nearest value: a left edge of 100 scaled from 96 to 144 gives 150.
RECT Scaled(const RECT& r, int to, int from) {
    return {MulDiv(r.left, to, from), MulDiv(r.top, to, from), MulDiv(r.right, to, from),
            MulDiv(r.bottom, to, from)};
}

// Compared without regard to case. This lets the list methods below serve combo boxes and list
// boxes alike.
bool IsCombo(HWND control) {
    char name[16] = {};
    GetClassNameA(control, name, sizeof name);
    return lstrcmpiA(name, "ComboBox") == 0;
}

// How each control follows a change of the dialog's size: the log pane takes the slack
// in both directions, the wide controls grow with the width, the right-hand column moves
// with it, everything else stays.
enum class Anchor { kStay, kGrowWidth, kMoveRight, kLogPane };

// Ids not listed here keep their template place.
Anchor AnchorOf(int id) {
    switch (id) {
        case IDC_LOG_PANE: return Anchor::kLogPane;
        case IDC_PATH_FIELD:
        case IDC_FILE_LIST:
        case IDC_PROGRESS:
        case IDC_THREAD_STATUS:
        case IDC_DL_STATUS:
        case IDC_RESULT:
        case IDC_HINT: return Anchor::kGrowWidth;
        case IDC_BROWSE:
        case IDC_FILE:
        case IDC_REMOVE:
        case IDC_CLEAR:
        case IDC_LINE_SERVER:
        case IDC_ABOUT:
        case IDC_CLOSE:
        case IDC_SAVE_LOG:
        case IDC_RUN_POSITION:
        case IDC_RUN_ELAPSED:
        case IDC_RUN_LEFT: return Anchor::kMoveRight;
        default: return Anchor::kStay;
    }
}

// Carries the dialog and the output vector through EnumChildWindows' single LPARAM.
struct Places {
    HWND dialog;
    std::vector<std::pair<HWND, RECT>>* places;
};

BOOL CALLBACK RecordPlace(HWND child, LPARAM l) {
    const auto* found = reinterpret_cast<const Places*>(l);
    // The dialog's own controls; a combo box's edit field moves with its box.
    if (GetParent(child) != found->dialog) return TRUE;
    auto* places = found->places;
    RECT r{};
    GetWindowRect(child, &r);
    // Turns the rectangle's two corners from screen coordinates into the dialog's client
    // coordinates, which DeferWindowPos expects.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    places->push_back({child, r});
    return TRUE;
}

// The start directory falls back to the current directory, while the kernel's directory is always
// the current directory.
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
    // The test runs before the move, while chooser still holds its value. Only the common dialog
    // can return several files, and ChooseFiles relies on this flag.
    g_default_chooser = !chooser;
    Chooser() = chooser ? std::move(chooser) : FileChooser(ChooseFileBox);
}

// An empty settings_file falls back to DefaultSettingsPath().
MainWindow::MainWindow(Options options)
    : settings_(options.settings_file.empty() ? DefaultSettingsPath() : options.settings_file),
      controller_(*this, settings_, ControllerOptionsOf(options)) {}

// The controller is shut down and the worker boxes closed before the window goes. A modal dialog
// has already been ended by EndDialog, so only a modeless one is destroyed. The fonts are deleted
// last, after the controls that used them.
MainWindow::~MainWindow() {
    controller_.Shutdown();
    boxes_.CloseAll();
    if (window_ != nullptr && !modal_) DestroyWindow(window_);
    DeleteFonts();
}

void MainWindow::DeleteFonts() {
    // Each handle is reset to null, so a second call deletes nothing twice.
    for (HFONT* font : {&bold_font_, &result_font_, &result_small_font_, &result_wait_font_,
                        &log_font_, &dialog_font_}) {
        if (*font != nullptr) DeleteObject(*font);
        *font = nullptr;
    }
}

// The fonts of the labels drawn larger than the dialog's, and the log pane's, in pixel
// sizes at 96 DPI scaled to dpi_.
void MainWindow::MakeFonts() {
    // MulDiv rounds: 13 px at 144 DPI gives 19.5, which becomes 20.
    const auto scaled = [this](int pixels) { return MulDiv(pixels, dpi_, 96); };
    bold_font_ = MakeFont(scaled(13), FW_BOLD);
    result_font_ = MakeFont(scaled(30), FW_BOLD);
    result_small_font_ = MakeFont(scaled(15), FW_BOLD);
    result_wait_font_ = MakeFont(scaled(21), FW_BOLD);
    // A fixed-pitch font keeps the columns of the kernel's log aligned.
    log_font_ = CreateFontA(-scaled(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            FIXED_PITCH | FF_MODERN, "Courier New");
    // Only the model label and the log pane get their fonts here; the result label's font is
    // chosen by SetResult.
    SendDlgItemMessageA(window_, IDC_MODEL_LABEL, WM_SETFONT, reinterpret_cast<WPARAM>(bold_font_),
                        FALSE);
    SendDlgItemMessageA(window_, IDC_LOG_PANE, WM_SETFONT, reinterpret_cast<WPARAM>(log_font_),
                        FALSE);
}

// Moved to a screen of another DPI: the fonts are made anew for it, the template's places
// scale with it, and the window takes the rectangle Windows suggests.
void MainWindow::OnDpiChanged(int dpi, const RECT& suggested) {
    // An invalid or unchanged DPI rebuilds nothing: the window only takes the suggested rectangle.
    if (dpi <= 0 || dpi == dpi_) {
        SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                     suggested.right - suggested.left, suggested.bottom - suggested.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    const int from = dpi_;
    dpi_ = dpi;
    // The old handles are kept until every control has been switched to the new fonts, so that no
    // control still uses a deleted font.
    const HFONT old_dialog_font = dialog_font_;
    dialog_font_ = nullptr;
    HFONT old[] = {bold_font_, result_font_, result_small_font_, result_wait_font_, log_font_};
    bold_font_ = result_font_ = result_small_font_ = result_wait_font_ = log_font_ = nullptr;
    // The dialog's own font (the template's 8 points) for every other control.
    dialog_font_ = MakeFont(MulDiv(8, dpi_, 72), FW_NORMAL);
    for (const auto& [child, r] : places_)
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(dialog_font_), FALSE);
    MakeFonts();
    // The result font depends on the tone and the text, so SetResult picks it again from the new
    // set.
    SetResult(Text(IDC_RESULT), result_tone_);
    for (HFONT font : old)
        if (font != nullptr) DeleteObject(font);
    if (old_dialog_font != nullptr) DeleteObject(old_dialog_font);
    // The template places, sizes and minimum all scale by the same ratio: from 96 to 144 DPI each
    // grows by half.
    for (auto& [child, r] : places_) r = Scaled(r, dpi_, from);
    template_size_ = {MulDiv(template_size_.cx, dpi_, from), MulDiv(template_size_.cy, dpi_, from)};
    min_size_ = {MulDiv(min_size_.cx, dpi_, from), MulDiv(min_size_.cy, dpi_, from)};
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Layout runs again from the rescaled places at the client size that results.
    RECT client{};
    GetClientRect(window_, &client);
    Layout(client.right, client.bottom);
}

INT_PTR MainWindow::RunModal(HINSTANCE instance) {
    // Set before the dialog exists, so OnClose and the destructor know whether to end or hide and
    // destroy it.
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
    // WM_INITDIALOG carries this window object in l. Messages before it find DWLP_USER still zero
    // and get FALSE, that is, default handling.
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<MainWindow*>(l);
        SetWindowLongPtrA(window, DWLP_USER, l);
        self->window_ = window;
        self->StartUp();
        // Returning TRUE lets Windows give the focus to the default control.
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
                // Esc comes without the button's window: it asks even when no run is
                // under way, since a stray key must not end the operator's dialog.
                OnClose(2, l == 0);
            else if (LOWORD(w) == IDC_LINE_SERVER && HIWORD(w) == BN_CLICKED)
                OnLineServer();
            else if (HIWORD(w) == BN_CLICKED)
                controller_.Command(LOWORD(w));
            return TRUE;
        case WM_CLOSE: OnClose(0); return TRUE;
        case WM_DROPFILES: {
            // Files dragged from Explorer join the file list, in the order given.
            const auto drop = reinterpret_cast<HDROP>(w);
            std::vector<std::string> paths;
            // Index 0xFFFFFFFF asks for the number of dropped files.
            const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count; ++i) {
                // The first query gives the length without the NUL, so one is added for room; the
                // resize keeps only the characters copied.
                std::string path(DragQueryFileA(drop, i, nullptr, 0) + 1, '\0');
                path.resize(DragQueryFileA(drop, i, path.data(), static_cast<UINT>(path.size())));
                paths.push_back(path);
            }
            // The drop handle is freed before the controller handles the paths.
            DragFinish(drop);
            controller_.FilesDropped(paths);
            return TRUE;
        }
        case WM_SIZE:
            // A minimised window reports a zero size, which would squeeze every control, so it is
            // skipped.
            if (w != SIZE_MINIMIZED) Layout(LOWORD(l), HIWORD(l));
            return TRUE;
        case WM_GETMINMAXINFO: {
            // Not smaller than the controls above the log pane need.
            auto* info = reinterpret_cast<MINMAXINFO*>(l);
            // min_size_ comes from StartUp and is rescaled on a DPI change.
            info->ptMinTrackSize.x = min_size_.cx;
            info->ptMinTrackSize.y = min_size_.cy;
            return TRUE;
        }
        case WM_DRAWITEM:
            // For WM_DRAWITEM, w is the id of the owner-drawn control.
            if (w == IDC_LAMP) {
                DrawLamp(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
                return TRUE;
            }
            break;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(l) == Item(IDC_RESULT))
                return ResultColours(reinterpret_cast<HDC>(w));
            break;
        // HIWORD(w) is the new DPI, and l points at the rectangle Windows suggests.
        case WM_DPICHANGED: OnDpiChanged(HIWORD(w), *reinterpret_cast<const RECT*>(l)); return TRUE;
        // Returning FALSE keeps the default WM_DESTROY handling.
        case WM_DESTROY: ended_ = true; break;
        default:
            if (message == kWorkerMessage) {
                // w carries the run that WakeDialog posted, so the controller can tell which run's
                // queue it is.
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
    // Each step advances the bar by 1.
    SendDlgItemMessageA(window_, IDC_PROGRESS, PBM_SETSTEP, 1, 0);
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window_, GWLP_HINSTANCE));
    HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_KESTRIN));
    // Falls back to the system application icon when the program's icon is missing.
    if (icon == nullptr) icon = LoadIconA(nullptr, IDI_APPLICATION);
    SendDlgItemMessageA(window_, IDC_PROGRAM_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageA(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    // Pixel sizes at 96 DPI, scaled to the screen's.
    const HDC screen = GetDC(window_);
    // Without a screen DC the fonts are sized for 96 DPI.
    dpi_ = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr) ReleaseDC(window_, screen);
    const auto scaled = [this](int pixels) { return MulDiv(pixels, dpi_, 96); };
    MakeFonts();
    SendDlgItemMessageA(window_, IDC_RESULT, WM_SETFONT, reinterpret_cast<WPARAM>(result_font_),
                        FALSE);
    // The limit, 4 * kLogKeep, is twice the 2 * kLogKeep at which AppendLog cuts, so an append
    // never meets it.
    SendDlgItemMessageA(window_, IDC_LOG_PANE, EM_SETLIMITTEXT, 4 * kLogKeep, 0);
    // Long paths scroll sideways in the file list.
    SendDlgItemMessageA(window_, IDC_FILE_LIST, LB_SETHORIZONTALEXTENT, 2000, 0);

    // The places of the template, from which Layout moves the controls.
    RECT client{};
    GetClientRect(window_, &client);
    // Taken before any growth: Layout measures every change against this size.
    template_size_ = {client.right, client.bottom};
    places_.clear();
    Places found{window_, &places_};
    EnumChildWindows(window_, RecordPlace, reinterpret_cast<LPARAM>(&found));
    RECT frame{};
    GetWindowRect(window_, &frame);
    RECT pane{};
    GetWindowRect(Item(IDC_LOG_PANE), &pane);
    // The minimum keeps the full width and lets the log pane shrink to 24 px at 96 DPI. A 600 px
    // frame holding a 200 px pane gives a minimum height of 424.
    min_size_ = {frame.right - frame.left,
                 frame.bottom - frame.top - (pane.bottom - pane.top) + scaled(24)};
    // A larger screen gives the log pane more room; a 1024x600 one keeps the template.
    RECT work{};
    // Example: a work area 1040 px tall and a 600 px frame leave 440 px, so the window grows by
    // 200 px at 96 DPI and moves up by 100 px, never above the work area's top.
    if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
        const int room = (work.bottom - work.top) - (frame.bottom - frame.top);
        const int grow = std::min(room, scaled(200));
        if (grow > 0) {
            // This resize sends WM_SIZE, and Layout then needs places_, which is why the places
            // are recorded first.
            SetWindowPos(window_, nullptr, frame.left,
                         std::max<LONG>(work.top, frame.top - grow / 2), frame.right - frame.left,
                         frame.bottom - frame.top + grow, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }

    // Without this call the dialog receives no WM_DROPFILES.
    DragAcceptFiles(window_, TRUE);
    // The controller starts only once the controls, fonts and layout are ready.
    controller_.StartUp();
}

void MainWindow::Layout(int width, int height) {
    if (places_.empty()) return;
    // dx is never negative, so no control becomes narrower than in the template. dy can be
    // negative, but only the log pane uses it, and the pane keeps at least 8 px of height.
    const int dx = std::max(0, width - static_cast<int>(template_size_.cx));
    const int dy = height - static_cast<int>(template_size_.cy);
    // All moves are applied together in EndDeferWindowPos. If any deferral fails, the handle
    // becomes null and no later move is deferred.
    HDWP moves = BeginDeferWindowPos(static_cast<int>(places_.size()));
    for (const auto& [child, r] : places_) {
        RECT to = r;
        switch (AnchorOf(GetDlgCtrlID(child))) {
            case Anchor::kStay: break;
            case Anchor::kGrowWidth: to.right += dx; break;
            case Anchor::kMoveRight:
                to.left += dx;
                to.right += dx;
                break;
            case Anchor::kLogPane:
                to.right += dx;
                to.bottom = std::max(to.top + 8, to.bottom + dy);
                break;
        }
        // The group box frames the settings across the whole width.
        if (GetDlgCtrlID(child) == -1 || GetDlgCtrlID(child) == 0xFFFF) {
            char name[16] = {};
            GetClassNameA(child, name, sizeof name);
            if (lstrcmpiA(name, "Button") == 0) to.right += dx;
        }
        if (moves != nullptr)
            moves = DeferWindowPos(moves, child, nullptr, to.left, to.top, to.right - to.left,
                                   to.bottom - to.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (moves != nullptr) EndDeferWindowPos(moves);
    // The whole dialog is repainted so the controls leave no traces at their old places.
    InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::OnLineServer() {
    // The controller receives the settings only when the person accepts them, and a non-empty
    // error it returns is shown.
    LineSettings settings = controller_.LineServer();
    if (!EditLineSettings(window_, &settings)) return;
    const std::string error = controller_.SetLineServer(settings);
    if (!error.empty()) ShowBox(error, "Line server");
}

void MainWindow::OnClose(INT_PTR result, bool by_escape) {
    // The controller may refuse to close. A modeless window is only hidden here; the destructor
    // destroys it.
    if (!controller_.CloseRequested(by_escape)) return;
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
    // The counts and result labels are static controls, which break lines only at "\r\n".
    if (id == IDC_COUNTS || id == IDC_RESULT)
        SetDlgItemTextA(window_, id, WithCrLf(text).c_str());
    else
        SetDlgItemTextA(window_, id, text.c_str());
}

std::vector<std::string> MainWindow::Items(int id) const {
    const HWND list = Item(id);
    const bool combo = IsCombo(list);
    // A failed count (-1) leaves the loop empty, so an error gives no items.
    const int count = static_cast<int>(SendMessageA(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i)
        items.push_back(combo ? ListText(list, CB_GETLBTEXTLEN, CB_GETLBTEXT, i)
                              : ListText(list, LB_GETTEXTLEN, LB_GETTEXT, i));
    return items;
}

void MainWindow::SetItems(int id, const std::vector<std::string>& items) {
    const HWND list = Item(id);
    // The list is emptied first, so items replace the old entries rather than join them.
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
    // PBM_GETRANGE returns the low end with TRUE and the high end with FALSE. The clamp pins the
    // position to the range: 120 on a 0..100 bar sets 100.
    const auto low = static_cast<int>(SendMessageA(bar, PBM_GETRANGE, TRUE, 0));
    const auto high = static_cast<int>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
    SendMessageA(bar, PBM_SETPOS, std::clamp(position, low, high), 0);
}

void MainWindow::SetLamp(Rgb colour) {
    // Repainting only on a change keeps a lamp that receives the same colour tick after tick from
    // flickering.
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
    // A failed step's text, and a long difference's, take smaller type.
    const bool small =
        tone == ResultTone::kFailedStatus || (tone == ResultTone::kFailed && text.size() > 32);
    // The wait's text keeps large type, on two lines of the label, as does a result with
    // a line under it (the handset to remove).
    const bool two_lines = tone == ResultTone::kWaiting || text.find('\n') != std::string::npos;
    const HFONT font = small ? result_small_font_ : (two_lines ? result_wait_font_ : result_font_);
    // The font is set without a redraw, then the text is set and the label repainted once with
    // both.
    SendDlgItemMessageA(window_, IDC_RESULT, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetText(IDC_RESULT, text);
    InvalidateRect(Item(IDC_RESULT), nullptr, TRUE);
}

void MainWindow::AppendLog(const std::string& piece) {
    const std::string text = LogPaneText(piece);
    // A piece that is empty after conversion, such as a lone "\r", changes nothing.
    if (text.empty()) return;
    const HWND pane = Item(IDC_LOG_PANE);
    int length = GetWindowTextLengthA(pane);
    // The pane is cut only when it would pass 2 * kLogKeep characters, and then down to about
    // kLogKeep at a line start. Example: 1,048,000 characters plus 1,000 new exceed 1,048,576, so
    // about the oldest 523,712 go.
    if (static_cast<std::size_t>(length) + text.size() > 2 * kLogKeep) {
        const std::string all = WindowText(pane);
        const std::size_t cut = LogPaneCut(all, kLogKeep);
        SendMessageA(pane, EM_SETSEL, 0, static_cast<LPARAM>(cut));
        SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
        length = GetWindowTextLengthA(pane);
        // The cut moves the line numbers, so the followed line is measured again; otherwise a
        // following pane would count as scrolled away.
        log_follow_line_ = static_cast<int>(SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0));
    }
    // The pane follows the log unless the person has scrolled away from where it was
    // last put.
    const int first = static_cast<int>(SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0));
    // The pane follows only if its first visible line is still the one recorded after the last
    // append.
    const bool follow = first == log_follow_line_;
    SendMessageA(pane, EM_SETSEL, length, length);
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    if (follow) {
        SendMessageA(pane, EM_SCROLLCARET, 0, 0);
        log_follow_line_ = static_cast<int>(SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0));
    } else {
        const int now = static_cast<int>(SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0));
        // The pane scrolls back by the difference, so a person reading older lines keeps their
        // place.
        SendMessageA(pane, EM_LINESCROLL, 0, first - now);
    }
}

std::string MainWindow::LogText() const {
    return WindowText(Item(IDC_LOG_PANE));
}

std::string MainWindow::WriteLog(const std::string& path) const {
    std::string text = LogText();
    // The saved file always ends with a line end.
    if (text.empty() || text.back() != '\n') text += "\r\n";
    return WriteWholeFile(path, text);
}

void MainWindow::StartPollTimer() {
    SetTimer(window_, kPollTimerId, kPollPeriodMs, nullptr);
}

void MainWindow::StopPollTimer() {
    // Guarded because the destructor can run for a window that was never created.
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

std::vector<std::string> MainWindow::ChooseFiles(const std::string& last) {
    // Only the common dialog returns several files; a replaced chooser gives at most one.
    if (g_default_chooser) return ChooseFilesBox(window_, last);
    std::string one = Chooser()(window_, last, false);
    if (one.empty()) return {};
    return {std::move(one)};
}

void MainWindow::ShowAbout() {
    DialogBoxParamA(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window_, GWLP_HINSTANCE)),
                    MAKEINTRESOURCEA(IDD_KESTRIN_ABOUT), window_, AboutProc, 0);
}

void MainWindow::WakeDialog(uint64_t run) {
    // Posted rather than sent, so the caller does not wait for the dialog to handle it.
    PostMessageA(window_, kWorkerMessage, static_cast<WPARAM>(run), 0);
}

// ---- drawing ----

void MainWindow::DrawLamp(const DRAWITEMSTRUCT& item) const {
    // The face is always filled, so before binding the lamp's area is simply blank.
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
    // Before the kernel is bound the lamp is not drawn.
    if (!lamp_bound_) return;
    // A fresh brush for each paint; the old object is selected back before the brush is deleted,
    // since a selected brush should not be deleted.
    const HBRUSH brush = CreateSolidBrush(RGB(lamp_colour_.r, lamp_colour_.g, lamp_colour_.b));
    const HGDIOBJ old = SelectObject(item.hDC, brush);
    Rectangle(item.hDC, item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom);
    SelectObject(item.hDC, old);
    DeleteObject(brush);
}

INT_PTR MainWindow::ResultColours(HDC dc) const {
    const Rgb colour = ToneColour(result_tone_);
    SetTextColor(dc, RGB(colour.r, colour.g, colour.b));
    // Transparent text mode lets the text lie on the face brush the dialog paints with.
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}

}  // namespace kestrin::win32
