// The Win32 Kestrin dialog under Wine: its log pane text, its settings file, the worker's
// channel with its ownerless box that a stop closes, and the dialog itself opened from
// its resource script with the built borvane.dll (no handset: runs that need one are in
// scripts/screenshots-windows.sh).
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controls.h"
#include "log_pane.h"
#include "main_window.h"
#include "resource.h"
#include "run_channel.h"
#include "screen_grab.h"
#include "settings_file.h"
#include "support/scratch_dir.h"

namespace kestrin::win32 {
namespace {

TEST(LogPane, LinesEndInCrLfAndStarsEndTheirLine) {
    frontend::StarLineBreak breaks;
    EXPECT_EQ(LogPaneText(breaks, "-- Programming flash ... \r\n"),
              "-- Programming flash ... \r\n");
    EXPECT_EQ(LogPaneText(breaks, "***"), "***");
    // A line after the stars starts on a line of its own.
    EXPECT_EQ(LogPaneText(breaks, "-- Done\r"), "\r\n-- Done");
    EXPECT_EQ(LogPaneText(breaks, "\n==== sep ====\n"), "\r\n==== sep ====\r\n");
}

TEST(LogPane, CutKeepsWholeLines) {
    EXPECT_EQ(LogPaneCut("abc\r\ndef\r\n", 100), 0u);
    const std::string text = "first line\r\nsecond\r\nthird\r\n";
    const std::size_t cut = LogPaneCut(text, 10);
    EXPECT_EQ(text.substr(cut), "third\r\n");
}

TEST(SettingsFile, RoundTripAndDefaults) {
    testsupport::ScratchDir dir("kestrin-settings");
    const std::string path = (dir / "Kestrin.ini").string();
    const DialogSettings none = LoadSettings(path);
    EXPECT_EQ(none.port, "");
    EXPECT_EQ(none.interface_choice, 0);
    EXPECT_EQ(none.device, 0);
    EXPECT_FALSE(none.turbo);
    EXPECT_TRUE(none.files.empty());

    DialogSettings s;
    s.port = "COM12";
    s.interface_choice = 1;
    s.device = 1;
    s.turbo = true;
    s.bootcore = true;
    s.files = {"C:\\fw\\App.q810.mot", "C:\\fw\\Vovu.q810.mot", "D:\\a b\\LP.q810.mot"};
    ASSERT_TRUE(SaveSettings(path, s));
    DialogSettings back = LoadSettings(path);
    EXPECT_EQ(back.port, "COM12");
    EXPECT_EQ(back.interface_choice, 1);
    EXPECT_EQ(back.device, 1);
    EXPECT_TRUE(back.turbo);
    EXPECT_TRUE(back.bootcore);
    EXPECT_EQ(back.files, s.files);

    // A shorter list replaces the longer one whole.
    s.files = {"C:\\fw\\One.mot"};
    s.turbo = false;
    ASSERT_TRUE(SaveSettings(path, s));
    back = LoadSettings(path);
    EXPECT_EQ(back.files, s.files);
    EXPECT_FALSE(back.turbo);
}

// A view that records what reaches it.
class RecordingView : public DialogView {
public:
    void SetThreadStatus(const std::string& text) override { seen.push_back("status " + text); }
    void SetAbortEnabled(bool) override {}
    void SetConvertTime(const std::string&) override {}
    void SetDownloadTime(const std::string&) override {}
    void SetBlockCount(int) override {}
    void SetRunning(bool) override {}
    void SetLamp(Rgb) override {}
    void SetResult(const std::string& text) override { seen.push_back("result " + text); }
    frontend::RunClock& Clock() override { return clock; }
    void StopPollTimer() override {}
    void EndOfRunReset() override {}
    std::vector<std::string> seen;
    frontend::RunClock clock;
};

TEST(RunChannel, StopDropsChangesButNotTheLog) {
    RunChannel channel(nullptr, 1);
    RecordingView view;
    std::vector<std::string> log;
    const auto to_log = [&log](const std::string& t) { log.push_back(t); };
    channel.Post([](DialogView& v) { v.SetThreadStatus("one"); });
    channel.PostLog("-- a\r\n");
    channel.Deliver(view, true, to_log);
    EXPECT_EQ(view.seen, (std::vector<std::string>{"status one"}));

    // Queued before the stop, delivered after it: dropped all the same.
    channel.Post([](DialogView& v) { v.SetResult("late"); });
    channel.RequestStop();
    channel.Post([](DialogView& v) { v.SetResult("later"); });
    channel.PostLog("-- b\r\n");
    channel.Deliver(view, true, to_log);
    EXPECT_EQ(view.seen.size(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"-- a\r\n", "-- b\r\n"}));

    // A run the dialog no longer follows gets nothing at all.
    RunChannel left(nullptr, 2);
    left.Post([](DialogView& v) { v.SetResult("x"); });
    left.Deliver(view, false, to_log);
    left.Detach();
    left.PostLog("-- c\r\n");
    left.Deliver(view, true, to_log);
    EXPECT_EQ(view.seen.size(), 1u);
    EXPECT_EQ(log.size(), 2u);
}

// The worker's box has no owner and blocks only the worker; a stop closes it.
TEST(RunChannel, StopClosesTheWorkersOpenBox) {
    for (const bool detach : {false, true}) {
        SCOPED_TRACE(detach);
        RunChannel channel(nullptr, 1);
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            channel.ShowAndWait("Error: Unknow status (Code:-999)\r\n ", "Error Status");
            returned = true;
        });
        while (!channel.MessageOpen()) Sleep(10);
        EXPECT_FALSE(returned.load());
        if (detach)
            channel.Detach();
        else
            channel.RequestStop();
        worker.join();
        EXPECT_TRUE(returned.load());
        EXPECT_FALSE(channel.MessageOpen());
        // Once stopped, no further box opens.
        channel.ShowAndWait("again", "Error Status");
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
    EXPECT_TRUE(shown.empty());  // the worker's box is not one of the dialog's own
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

}  // namespace
}  // namespace kestrin::win32
