// The Win32 Kestrin dialog under Wine: its widgets' mapping to the controls (the rules
// themselves are the controller's, tested once in tests/dialog/), its log pane text, its
// settings file, the run's ownerless box that a stop closes, and the dialog itself opened
// from its resource script with the built borvane.dll (no handset: runs that need one are
// in scripts/screenshots-windows.sh).
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controls.h"
#include "dialog_support.h"
#include "line_settings.h"
#include "log_pane.h"
#include "main_window.h"
#include "resource.h"
#include "screen_grab.h"
#include "settings_file.h"
#include "station_record.h"
#include "worker_boxes.h"
#include "support/scratch_dir.h"

namespace kestrin::win32 {
namespace {

TEST(LogPane, LinesEndInCrLf) {
    EXPECT_EQ(LogPaneText("-- Programming flash ... \r\n"), "-- Programming flash ... \r\n");
    EXPECT_EQ(LogPaneText("***"), "***");
    // The kernel's "\r\n" split between two pieces.
    EXPECT_EQ(LogPaneText("\n-- Done\r"), "\r\n-- Done");
    EXPECT_EQ(LogPaneText("\n==== sep ====\n"), "\r\n==== sep ====\r\n");
}

TEST(LogPane, CutKeepsWholeLines) {
    EXPECT_EQ(LogPaneCut("abc\r\ndef\r\n", 100), 0u);
    const std::string text = "first line\r\nsecond\r\nthird\r\n";
    const std::size_t cut = LogPaneCut(text, 10);
    EXPECT_EQ(text.substr(cut), "third\r\n");
}

// The remembered choices in the INI file: texts, numbers, flags and a list, which a
// shorter one replaces whole.
TEST(SettingsFile, RoundTripAndDefaults) {
    testsupport::ScratchDir dir("kestrin-settings");
    const std::string path = (dir / "Kestrin.ini").string();
    IniSettingsStore store(path);
    EXPECT_EQ(store.Text("port"), "");
    EXPECT_EQ(store.Number("interface"), 0);
    EXPECT_FALSE(store.Flag("turbo"));
    EXPECT_TRUE(store.List("files").empty());

    const std::vector<std::string> files = {"C:\\fw\\App.q810.mot", "C:\\fw\\Vovu.q810.mot",
                                            "D:\\a b\\LP.q810.mot"};
    store.SetText("port", "COM12");
    store.SetNumber("interface", 1);
    store.SetFlag("turbo", true);
    store.SetList("files", files);
    ASSERT_TRUE(store.Save());
    IniSettingsStore back(path);
    EXPECT_EQ(back.Text("port"), "COM12");
    EXPECT_EQ(back.Number("interface"), 1);
    EXPECT_TRUE(back.Flag("turbo"));
    EXPECT_EQ(back.List("files"), files);
    EXPECT_EQ(back.Text("file1"), files[1]);  // the INI layout of a list

    store.SetList("files", {"C:\\fw\\One.mot"});
    store.SetFlag("turbo", false);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(back.List("files"), (std::vector<std::string>{"C:\\fw\\One.mot"}));
    EXPECT_FALSE(back.Flag("turbo"));
    EXPECT_EQ(back.Text("file1"), "");
}

// A run's box has no owner and a thread of its own; closing the boxes takes it down and
// tells the run it was dismissed.
TEST(WorkerBoxes, CloseAllTakesAnOpenBoxDown) {
    WorkerBoxes boxes;
    std::atomic<int> dismissed{0};
    boxes.Show("Error: Unknow status (Code:-999)\r\n ", "Error Status", [&] { ++dismissed; });
    for (int i = 0; i < 500 && FindWindowA("#32770", "Error Status") == nullptr; ++i) Sleep(10);
    ASSERT_NE(FindWindowA("#32770", "Error Status"), nullptr);
    EXPECT_EQ(boxes.Open(), 1);
    EXPECT_EQ(dismissed.load(), 0);
    boxes.CloseAll();
    EXPECT_EQ(boxes.Open(), 0);
    EXPECT_EQ(dismissed.load(), 1);
    EXPECT_EQ(FindWindowA("#32770", "Error Status"), nullptr);
}

// The bytes of a literal, its NULs included, without the one that ends it.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// What the open-file dialog hands back when it returns: one full path, or the folder and
// the names chosen; a part cut off without its NUL is no file.
TEST(ChosenFiles, TheCommonDialogsAnswerAsFiles) {
    struct Case {
        const char* name;
        std::string buffer;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"one file", Bytes("C:\\fw\\App.mot\0\0"), {"C:\\fw\\App.mot"}},
        {"several, in the order given, in any script (UTF-8, the process code page)",
         Bytes("C:\\fw\0B.mot\0A.mot\0\xCE\xB1\xCE\xB2.mot\0\0"),
         {"C:\\fw\\B.mot", "C:\\fw\\A.mot", "C:\\fw\\\xCE\xB1\xCE\xB2.mot"}},
        {"from a drive's root", Bytes("D:\\\0A.mot\0B.mot\0\0"), {"D:\\A.mot", "D:\\B.mot"}},
        {"nothing", Bytes("\0\0"), {}},
        {"a last name cut off", Bytes("C:\\fw\0A.mot\0B.m"), {"C:\\fw\\A.mot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChosenFiles(c.buffer.data(), c.buffer.size()), c.files);
    }
}

TEST(ScreenGrab, PngHasItsSignatureChunksAndSize) {
    RgbImage image{2, 1, {255, 0, 0, 0, 255, 0}};
    const std::vector<uint8_t> png = EncodePng(image);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(png[19], 2);  // width
    EXPECT_EQ(png[23], 1);  // height
    EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
}

// ---- the dialog ----

struct Shown {
    std::string text;
    std::string caption;
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommonControls();
        SetOwnedMessage([this](HWND owner, const std::string& text, const std::string& caption) {
            EXPECT_NE(owner, nullptr);  // the dialog's own boxes are owned by it
            shown.push_back({text, caption});
        });
        SetQuestion([this](HWND, const std::string&, const std::string&) { return answer; });
        settings = (dir / "Kestrin.ini").string();
    }
    void TearDown() override {
        SetOwnedMessage(nullptr);
        SetQuestion(nullptr);
        SetFileChooser(nullptr);
    }

    std::unique_ptr<MainWindow> Open(const std::string& kernel = KESTRIN_TEST_KERNEL) {
        Options options;
        options.start_directory = KESTRIN_EXAMPLES_DIR;
        options.kernel_file = kernel;
        options.settings_file = settings;
        auto dialog = std::make_unique<MainWindow>(options);
        EXPECT_NE(dialog->Open(GetModuleHandleA(nullptr)), nullptr);
        return dialog;
    }

    static void Click(MainWindow& d, int id) {
        SendMessageA(d.Window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(d.Window(), id)));
    }

    static std::vector<std::string> Items(MainWindow& d, int id, bool combo) {
        const HWND list = GetDlgItem(d.Window(), id);
        const int count =
            static_cast<int>(SendMessageA(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
        std::vector<std::string> items;
        for (int i = 0; i < count; ++i) {
            char text[MAX_PATH + 64] = {};
            SendMessageA(list, combo ? CB_GETLBTEXT : LB_GETTEXT, i,
                         reinterpret_cast<LPARAM>(text));
            items.push_back(text);
        }
        return items;
    }

    // Runs the dialog's messages until done() holds (the worker's changes arrive as
    // messages).
    static void PumpUntil(const std::function<bool()>& done) {
        while (!done()) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            Sleep(10);
        }
    }

    testsupport::ScratchDir dir{"kestrin-dialog"};
    std::string settings;
    std::vector<Shown> shown;
    bool answer = true;
};

TEST_F(DialogTest, StartUpFillsTheListsFromTheKernelAndConfig) {
    auto d = Open();
    ASSERT_TRUE(d->KernelLoaded());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(Items(*d, IDC_INTERFACE_LIST, true), (std::vector<std::string>{"Rs232", "JTAG"}));
    const auto ports = Items(*d, IDC_PORT_LIST, true);
    ASSERT_GE(ports.size(), 9u);
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(ports[n - 1].rfind("COM" + std::to_string(n), 0), 0u);
    // The session maps COM5 to a pseudo-terminal: the serial map lists it as present.
    EXPECT_EQ(ports[4], "COM5");
    EXPECT_EQ(Items(*d, IDC_DEVICE_LIST, true),
              (std::vector<std::string>{"Q810-2dev", "Q810-1dev"}));
    EXPECT_EQ(d->ControlText(IDC_PORT_LIST), ports[0]);
    EXPECT_EQ(d->ControlText(IDC_THREAD_STATUS), "Ready");
    EXPECT_EQ(d->ControlText(IDC_RESULT), "");
    EXPECT_TRUE(d->LampBound());
    EXPECT_EQ(d->LampColour(), kWhite);
}

TEST_F(DialogTest, OptionLabelsFollowTheCheckBoxes) {
    auto d = Open();
    EXPECT_EQ(d->ControlText(IDC_TURBO_LABEL), "- Rs232 interface ");
    for (const char* expected : {"- *** Turbo Card", "- Normal Rs232 Download"}) {
        CheckDlgButton(d->Window(), IDC_TURBO,
                       IsDlgButtonChecked(d->Window(), IDC_TURBO) ? BST_UNCHECKED : BST_CHECKED);
        Click(*d, IDC_TURBO);
        EXPECT_EQ(d->ControlText(IDC_TURBO_LABEL), expected);
    }
    CheckDlgButton(d->Window(), IDC_BOOTCORE, BST_CHECKED);
    Click(*d, IDC_BOOTCORE);
    EXPECT_EQ(d->ControlText(IDC_MODE_LABEL), "- [ All ] Mode");
}

TEST_F(DialogTest, FileListKeepsOrderRemoveNeedsASelectionAndChoicesComeBack) {
    std::vector<std::string> answers = {"C:\\fw\\B.mot", "C:\\fw\\A.mot", "C:\\fw\\A.mot", ""};
    SetFileChooser([&answers](HWND, const std::string&, bool save) {
        EXPECT_FALSE(save);
        std::string next = answers.front();
        answers.erase(answers.begin());
        return next;
    });
    {
        auto d = Open();
        for (int i = 0; i < 4; ++i) Click(*d, IDC_FILE);  // the last one is cancelled
        EXPECT_EQ(Items(*d, IDC_FILE_LIST, false),
                  (std::vector<std::string>{"C:\\fw\\B.mot", "C:\\fw\\A.mot", "C:\\fw\\A.mot"}));
        Click(*d, IDC_REMOVE);  // nothing selected
        EXPECT_EQ(Items(*d, IDC_FILE_LIST, false).size(), 3u);
        SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_SETCURSEL, 0, 0);
        Click(*d, IDC_REMOVE);
        EXPECT_EQ(Items(*d, IDC_FILE_LIST, false),
                  (std::vector<std::string>{"C:\\fw\\A.mot", "C:\\fw\\A.mot"}));
        SetDlgItemTextA(d->Window(), IDC_PORT_LIST, "COM12");
        SendDlgItemMessageA(d->Window(), IDC_DEVICE_LIST, CB_SETCURSEL, 1, 0);
        Click(*d, IDC_CLOSE);
        EXPECT_TRUE(d->Ended());
    }
    auto again = Open();
    EXPECT_EQ(Items(*again, IDC_FILE_LIST, false),
              (std::vector<std::string>{"C:\\fw\\A.mot", "C:\\fw\\A.mot"}));
    EXPECT_EQ(again->ControlText(IDC_PORT_LIST), "COM12");
    EXPECT_EQ(again->ControlText(IDC_DEVICE_LIST), "Q810-1dev");
}

TEST_F(DialogTest, GoWithAnEmptyListWarnsAndStartsNoWorker) {
    auto d = Open();
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
    Click(*d, IDC_GO);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Please click the Browse button to choose one mot file!");
    EXPECT_EQ(shown[0].caption, "Warning");
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_TRUE(d->PollTimerActive());  // until the next end of a run
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d->Window(), IDC_GO)));
    EXPECT_EQ(d->LampColour(), kWhite);
}

TEST_F(DialogTest, WithoutTheKernelTheDialogStaysOpenAndGoRefuses) {
    auto d = Open("no-such-kernel.dll");
    EXPECT_FALSE(d->KernelLoaded());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "DLL Error");
    EXPECT_TRUE(Items(*d, IDC_INTERFACE_LIST, true).empty());
    EXPECT_FALSE(d->LampBound());
    Click(*d, IDC_GO);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].caption, "DLL Error");
    EXPECT_FALSE(d->WorkerActive());
}

// A file the conversion would refuse ends the run before the link with the worker's box;
// Abort while it is open closes it, and the dialog is ready again.
TEST_F(DialogTest, AbortWhileTheWorkersBoxIsOpen) {
    const std::string bad = (dir / "Bad.mot").string();
    {
        FILE* f = std::fopen(bad.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not an S-record file\n", f);
        std::fclose(f);
    }
    auto d = Open();
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(bad.c_str()));
    Click(*d, IDC_GO);
    ASSERT_TRUE(d->WorkerActive());
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d->Window(), IDC_GO)));
    PumpUntil([&] { return d->WorkerMessageOpen(); });
    PumpUntil([&] { return d->ControlText(IDC_RESULT).rfind("FAILED", 0) == 0; });
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d->Window(), IDC_ABORT)));
    Click(*d, IDC_ABORT);
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_EQ(d->ControlText(IDC_THREAD_STATUS), "Ready");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d->Window(), IDC_GO)));
    // The failure keeps its text; the run record's separator opened the log.
    EXPECT_EQ(
        d->ControlText(IDC_RESULT).rfind("FAILED: Convert the mot to flash bin data failed", 0),
        0u);
    EXPECT_NE(d->ControlText(IDC_LOG_PANE).find("==== "), std::string::npos);
    EXPECT_TRUE(shown.empty());          // the worker's box is not one of the dialog's own
    EXPECT_EQ(d->WorkerBoxesOpen(), 0);  // Abort took it down
}

TEST_F(DialogTest, CloseDuringARunAsksFirst) {
    const std::string bad = (dir / "Bad.mot").string();
    FILE* f = std::fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("S0\n", f);
    std::fclose(f);
    auto d = Open();
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(bad.c_str()));
    Click(*d, IDC_GO);
    PumpUntil([&] { return d->WorkerMessageOpen(); });
    answer = false;
    Click(*d, IDC_CLOSE);
    EXPECT_FALSE(d->Ended());
    EXPECT_TRUE(d->WorkerActive());
    answer = true;
    SendMessageA(d->Window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(d->Ended());
    EXPECT_FALSE(d->WorkerActive());
}

// Runs the dialog's messages until done() holds or ms pass; returns done().
bool PumpFor(const std::function<bool()>& done, int ms = 20000) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > static_cast<DWORD>(ms)) return done();
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(10);
    }
    return true;
}

// A visible message box (a "#32770" top-level window) other than the dialog.
HWND RunBox(HWND dialog) {
    struct Find {
        HWND dialog;
        HWND box;
    } find{dialog, nullptr};
    EnumWindows(
        [](HWND window, LPARAM l) -> BOOL {
            auto* f = reinterpret_cast<Find*>(l);
            char name[16] = {};
            GetClassNameA(window, name, sizeof name);
            if (window != f->dialog && IsWindowVisible(window) && std::string(name) == "#32770") {
                f->box = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.box;
}

// Whether a comes before b in the desktop's z-order (nearer the person).
bool Above(HWND a, HWND b) {
    for (HWND h = GetTopWindow(nullptr); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
        if (h == a) return true;
        if (h == b) return false;
    }
    return false;
}

std::string GoodFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return {};
    std::fputs("S00600004844521B\n", f);
    std::fputs("S325000200000000000000000000000000000000000000000000000000000000000000000000D8\n",
               f);
    std::fputs("S70500000000FA\n", f);
    std::fclose(f);
    return path;
}

// The kernel's box and the worker's box of a failed run both come to the front over the
// dialog (without an owner, so that the dialog stays usable); Abort takes them down.
TEST_F(DialogTest, ARunsBoxesComeToTheFrontOverTheDialog) {
    auto d = Open();
    ShowWindow(d->Window(), SW_SHOW);
    SetForegroundWindow(d->Window());
    const std::string file = GoodFile((dir / "A.mot").string());
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(file.c_str()));
    SetDlgItemTextA(d->Window(), IDC_PORT_LIST, "COM40");  // no such port
    Click(*d, IDC_GO);
    for (const char* which : {"the kernel's box", "the worker's box"}) {
        SCOPED_TRACE(which);
        HWND box = nullptr;
        ASSERT_TRUE(PumpFor([&] { return (box = RunBox(d->Window())) != nullptr; }))
            << d->ControlText(IDC_RESULT) << " boxes open: " << d->WorkerBoxesOpen()
            << " message open: " << d->WorkerMessageOpen() << "\n"
            << d->ControlText(IDC_LOG_PANE);
        PumpFor([] { return false; }, 300);  // let the window manager settle
        char caption[128] = {};
        GetWindowTextA(box, caption, sizeof caption);
        SCOPED_TRACE(caption);
        EXPECT_NE(GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
        EXPECT_TRUE(Above(box, d->Window()));
        EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
        if (std::string(which) == "the kernel's box") {
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            ASSERT_TRUE(PumpFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }));
        }
    }
    EXPECT_EQ(d->ControlText(IDC_RESULT).rfind("FAILED: ", 0), 0u) << d->ControlText(IDC_RESULT);
    EXPECT_EQ(d->LampColour(), kRed);
    EXPECT_NE(d->ControlText(IDC_HINT), "");
    Click(*d, IDC_ABORT);
    EXPECT_EQ(d->WorkerBoxesOpen(), 0);
    EXPECT_EQ(RunBox(d->Window()), nullptr);
}

// With UTF-8 as the process code page (the manifest), a file named in any script opens:
// the run gets past the check of its files, which reads them, to the port.
TEST_F(DialogTest, AFileNamedInAnyScriptOpens) {
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    const std::string file = GoodFile(dir.path().string() +
                                      "\\Pr\xC3\xBC"
                                      "fung-\xE5\x9B\xBA\xE4\xBB\xB6.mot");
    ASSERT_FALSE(file.empty());
    auto d = Open();
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(file.c_str()));
    EXPECT_EQ(Items(*d, IDC_FILE_LIST, false), (std::vector<std::string>{file}));
    SetDlgItemTextA(d->Window(), IDC_PORT_LIST, "COM40");
    Click(*d, IDC_GO);
    // Past the check of the files, which opens and reads each, the run goes on to the link.
    PumpFor([&] {
        return d->ControlText(IDC_THREAD_STATUS) == "Wait for target ready ..." ||
               d->ControlText(IDC_RESULT).rfind("FAILED", 0) == 0;
    });
    EXPECT_EQ(d->ControlText(IDC_RESULT).find("(Code:-318)"), std::string::npos)
        << d->ControlText(IDC_LOG_PANE);
    Click(*d, IDC_ABORT);
}

// Today's Windows dialog: the shell font, mnemonics, GO! as the default button, an icon
// and a version resource; resizable, with the log pane taking the slack, down to a
// 1024x600 screen.
TEST_F(DialogTest, ADialogOfTodayThatFitsA1024By600Screen) {
    auto d = Open();
    const HWND dialog = d->Window();
    LOGFONTA font{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, "MS Shell Dlg 2");
    EXPECT_EQ(d->ControlText(IDC_GO), "&GO!");
    EXPECT_EQ(d->ControlText(IDC_ABORT), "&Abort");
    EXPECT_EQ(d->ControlText(IDC_FILE), "&Browse...");
    EXPECT_EQ(LOWORD(SendMessageA(dialog, DM_GETDEFID, 0, 0)), IDC_GO);
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    EXPECT_NE(LoadIconA(instance, MAKEINTRESOURCEA(IDI_KESTRIN)), nullptr);
    EXPECT_NE(FindResourceA(instance, MAKEINTRESOURCEA(VS_VERSION_INFO), MAKEINTRESOURCEA(16)),
              nullptr);

    const auto height_of = [&](int id) {
        RECT r{};
        GetWindowRect(GetDlgItem(dialog, id), &r);
        return r.bottom - r.top;
    };
    SetWindowPos(dialog, nullptr, 0, 0, 1024, 600, SWP_NOZORDER);
    RECT client{};
    GetClientRect(dialog, &client);
    RECT pane{};
    GetWindowRect(GetDlgItem(dialog, IDC_LOG_PANE), &pane);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&pane), 2);
    EXPECT_LE(pane.bottom, client.bottom);
    EXPECT_GE(pane.bottom - pane.top, 20);
    const int small = height_of(IDC_LOG_PANE);
    SetWindowPos(dialog, nullptr, 0, 0, 1024, 800, SWP_NOZORDER);
    EXPECT_EQ(height_of(IDC_LOG_PANE), small + 200);
    // The smallest the dialog goes still shows every control above the pane.
    MINMAXINFO info{};
    SendMessageA(dialog, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_LE(info.ptMinTrackSize.y, 600);
    EXPECT_LE(info.ptMinTrackSize.x, 1024);
}

// Esc asks before it closes an idle dialog; Abort has nothing to stop while idle.
TEST_F(DialogTest, EscAsksBeforeItClosesAnIdleDialog) {
    auto d = Open();
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d->Window(), IDC_ABORT)));
    int questions = 0;
    SetQuestion([&](HWND, const std::string&, const std::string&) {
        ++questions;
        return false;
    });
    SendMessageA(d->Window(), WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);  // Esc
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(d->Ended());
    Click(*d, IDC_CLOSE);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(d->Ended());
}

// Files dropped from Explorer join the file list in the order given, named in any script.
TEST_F(DialogTest, DroppedFilesJoinTheListUnderTheirNames) {
    auto d = Open();
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
    const std::wstring names[] = {L"C:\\fw\\Pr\u00fcfung-\u56fa\u4ef6.mot", L"C:\\fw\\App.mot"};
    std::wstring packed;
    for (const std::wstring& name : names) packed += name + L'\0';
    packed += L'\0';
    const std::size_t bytes = sizeof(DROPFILES) + packed.size() * sizeof(wchar_t);
    HGLOBAL drop = GlobalAlloc(GHND, bytes);
    ASSERT_NE(drop, nullptr);
    auto* files = static_cast<DROPFILES*>(GlobalLock(drop));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), packed.data(),
                packed.size() * sizeof(wchar_t));
    GlobalUnlock(drop);
    SendMessageA(d->Window(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);  // frees it
    EXPECT_EQ(Items(*d, IDC_FILE_LIST, false),
              (std::vector<std::string>{"C:\\fw\\Pr\xC3\xBC"
                                        "fung-\xE5\x9B\xBA\xE4\xBB\xB6.mot",
                                        "C:\\fw\\App.mot"}));
}

// Moved to a screen of a higher DPI, the dialog takes the rectangle Windows suggests, its
// large type doubles and its controls keep their places relative to the new size.
TEST_F(DialogTest, ADpiChangeResizesTheDialogAndItsFonts) {
    auto d = Open();
    const HWND dialog = d->Window();
    const auto font_height = [&](int id) {
        LOGFONTA font{};
        GetObjectA(reinterpret_cast<HFONT>(SendDlgItemMessageA(dialog, id, WM_GETFONT, 0, 0)),
                   sizeof font, &font);
        return std::abs(font.lfHeight);
    };
    const auto place = [&](int id) {
        RECT r{};
        GetWindowRect(GetDlgItem(dialog, id), &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    const HDC screen = GetDC(dialog);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(dialog, screen);
    const int result_height = font_height(IDC_RESULT);
    const int go_top = place(IDC_GO).top;
    RECT frame{};
    GetWindowRect(dialog, &frame);
    // A quarter more, as from 96 to 120 DPI: the window stays within the test's screen.
    const int to = dpi * 5 / 4;
    RECT suggested{10, 10, 10 + MulDiv(frame.right - frame.left, to, dpi),
                   10 + MulDiv(frame.bottom - frame.top, to, dpi)};
    SendMessageA(dialog, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(dialog, &now);
    EXPECT_EQ(now.left, suggested.left);
    EXPECT_EQ(now.top, suggested.top);
    EXPECT_EQ(now.right - now.left, suggested.right - suggested.left);
    EXPECT_EQ(now.bottom - now.top, suggested.bottom - suggested.top);
    EXPECT_NEAR(font_height(IDC_RESULT), MulDiv(result_height, to, dpi), 1);
    EXPECT_NEAR(place(IDC_GO).top, MulDiv(go_top, to, dpi), 2);
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_LE(place(IDC_LOG_PANE).bottom, client.bottom);
    // The remembered repeat choice and the counts' label are there at any DPI.
    EXPECT_NE(GetDlgItem(dialog, IDC_REPEAT), nullptr);
    EXPECT_NE(GetDlgItem(dialog, IDC_COUNTS), nullptr);
}

// Repeat mode against the Linux handset simulator on the COM port KESTRIN_REPEAT_PORT names
// (kestrin_repeat.sh starts it; the simulated operator removes each handset after its reset
// and switches on a new one): two handsets, each passed and recorded with its number, then
// Abort while the dialog waits for the next. Skipped without the simulator.
TEST_F(DialogTest, RepeatTakesTwoHandsetsOnACom) {
    const char* port = std::getenv("KESTRIN_REPEAT_PORT");
    if (port == nullptr || *port == '\0')
        GTEST_SKIP() << "no simulated handset (kestrin_repeat.sh)";
    const std::string file = GoodFile((dir / "A.mot").string());
    std::vector<records::Record> before;
    records::ReadRecords(records::kDefaultRecordsFile, {}, &before);
    auto d = Open();
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageA(d->Window(), IDC_FILE_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(file.c_str()));
    SetDlgItemTextA(d->Window(), IDC_PORT_LIST, port);
    CheckDlgButton(d->Window(), IDC_REPEAT, BST_CHECKED);
    Click(*d, IDC_GO);
    ASSERT_TRUE(d->Controller().Repeating());
    ASSERT_TRUE(PumpFor(
        [&] { return d->Controller().Passed() == 2 && d->Controller().AwaitingRemovalNow(); },
        60000))
        << d->ControlText(IDC_RESULT) << "\n"
        << d->ControlText(IDC_LOG_PANE);
    EXPECT_EQ(d->ControlText(IDC_COUNTS), "Passed 2\r\nFailed 0");
    EXPECT_EQ(d->ControlText(IDC_RESULT), "PASS!\r\nRemove the handset");
    // The simulated operator removes it; the dialog then waits for the next handset.
    ASSERT_TRUE(
        PumpFor([&] { return d->ControlText(IDC_RESULT).rfind("Switch on", 0) == 0; }, 20000))
        << d->ControlText(IDC_RESULT);
    Click(*d, IDC_ABORT);
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_EQ(d->ControlText(IDC_RESULT), "STOPPED");
    EXPECT_EQ(d->LampColour(), kGrey);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d->Window(), IDC_GO)));
    std::vector<records::Record> after;
    ASSERT_EQ(records::ReadRecords(records::kDefaultRecordsFile, {}, &after), "");
    ASSERT_EQ(after.size(), before.size() + 2);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(after[before.size() + i].result, "PASS");
        EXPECT_EQ(after[before.size() + i].unit.value_or(0), static_cast<int>(i) + 1);
    }
}

// "Line server...": the settings the person gives are kept (the token file's name, never
// the token) and the dialog forwards by them; an https:// server, which this build cannot
// reach, is refused with a box; closing says in the log what is left to send.
TEST_F(DialogTest, LineServerSettingsStartForwardingAndKeepNoToken) {
    const std::string token_file = (dir / "station.token").string();
    {
        FILE* out = std::fopen(token_file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("k3stRin-t0ken-of-this-station\n", out);
        std::fclose(out);
    }
    auto d = Open();
    LineSettings given;
    SetLineSettingsEditor([&](HWND, LineSettings* settings) {
        *settings = given;
        return true;
    });
    given = {"https://127.0.0.1:1", token_file};
    Click(*d, IDC_LINE_SERVER);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("plain HTTP"), std::string::npos) << shown[0].text;
    EXPECT_FALSE(d->Controller().Forwarding());

    // Nothing listens on port 1 of the loopback: the sender waits and tries again.
    given = {"http://127.0.0.1:1", token_file};
    Click(*d, IDC_LINE_SERVER);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(d->Controller().Forwarding());
    EXPECT_EQ(d->Controller().LineServer().token_file, token_file);
    Click(*d, IDC_CLOSE);
    SetLineSettingsEditor(nullptr);
    ASSERT_TRUE(d->Ended());
    const std::string log = d->ControlText(IDC_LOG_PANE);
    EXPECT_NE(log.find("-- Line server: the station record goes to http://127.0.0.1:1."),
              std::string::npos)
        << log;
    // The last word of the sender, at the close: the records of the start directory's
    // earlier runs, if any, are left to send.
    const std::string last = log.substr(log.rfind("-- Line server: "));
    EXPECT_TRUE(last.rfind("-- Line server: nothing left to send.", 0) == 0 ||
                last.find("left to send (cannot connect to the line server)") != std::string::npos)
        << log;

    std::string kept;
    {
        FILE* in = std::fopen(settings.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) kept.append(buffer, n);
        std::fclose(in);
    }
    EXPECT_NE(kept.find("http://127.0.0.1:1"), std::string::npos) << kept;
    EXPECT_NE(kept.find("station.token"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("k3stRin-t0ken"), std::string::npos);
    EXPECT_EQ(log.find("k3stRin-t0ken"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::win32
