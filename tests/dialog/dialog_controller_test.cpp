// The dialog controller's rules, once for both toolkits, against a fake set of widgets:
// start-up with and without the kernel, the option labels, the file list, GO's
// refusals, the remembered choices, a run whose worker shows a box (Abort and the close
// question while it is open) and the log pane's line rule. The kernel is the built
// library, loaded by file name as the dialogs load it; runs against a handset are the
// toolkits' own tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls.h"
#include "dialog_controller.h"
#include "fake_widgets.h"
#include "support/scratch_dir.h"

namespace kestrin {
namespace {

using namespace kestrin::testing;

const std::filesystem::path& StartDir() {
    // The kernel takes the current directory as its start directory when it is loaded:
    // a scratch copy of the examples, made current once for the whole program.
    static testsupport::ScratchDir dir("kestrin-controller", KESTRIN_EXAMPLES_DIR);
    static const bool entered = chdir(dir.path().string().c_str()) == 0;
    EXPECT_TRUE(entered);
    return dir.path();
}

class Controller : public ::testing::Test {
protected:
    std::unique_ptr<DialogController> Open(const std::string& kernel = KESTRIN_TEST_KERNEL) {
        auto d = std::make_unique<DialogController>(
            w, store,
            ControllerOptions{StartDir().string(), kernel, StartDir().string(), "kestrin test"});
        // The controls as the dialogs open: the option labels' first texts.
        w.c[ctl::kTurboLabel].text = "- Rs232 interface ";
        w.c[ctl::kModeLabel].text = "- [ Skip ] Mode";
        d->StartUp();
        return d;
    }

    // Hands the worker's wake-ups to the controller until done() holds (at most 20 s).
    bool Pump(DialogController& d, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::vector<uint64_t> wakes;
            {
                std::lock_guard lock(w.wake_mutex);
                wakes.swap(w.wakes);
            }
            for (uint64_t run : wakes) d.WorkerWoke(run);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // A run whose file the conversion refuses: the worker's box ends it before the link.
    std::unique_ptr<DialogController> RunToTheWorkersBox() {
        const std::string bad = (StartDir() / "Bad.mot").string();
        std::FILE* f = std::fopen(bad.c_str(), "w");
        std::fputs("not an S-record file\n", f);
        std::fclose(f);
        auto d = Open();
        w.SetItems(ctl::kFileList, {bad});
        d->Command(ctl::kGo);
        EXPECT_TRUE(d->WorkerActive());
        EXPECT_FALSE(w.At(ctl::kGo).enabled);
        EXPECT_TRUE(Pump(*d, [this] { return !w.worker_boxes.empty(); }));
        EXPECT_TRUE(d->WorkerMessageOpen());
        return d;
    }

    FakeWidgets w;
    MemoryStore store;
};

TEST_F(Controller, StartUpFillsTheListsFromTheKernelAndConfig) {
    auto d = Open();
    ASSERT_TRUE(d->KernelLoaded());
    EXPECT_TRUE(w.boxes.empty());
    EXPECT_EQ(w.Items(ctl::kInterfaceList), (std::vector<std::string>{"Rs232", "JTAG"}));
    EXPECT_EQ(w.Selection(ctl::kInterfaceList), 0);
    ASSERT_GE(w.Items(ctl::kPortList).size(), 9u);
    EXPECT_EQ(d->Ports().size(), w.Items(ctl::kPortList).size());
    EXPECT_EQ(w.Selection(ctl::kPortList), 0);
    EXPECT_EQ(w.Items(ctl::kDeviceList), (std::vector<std::string>{"Q810-2dev", "Q810-1dev"}));
    EXPECT_EQ(w.Selection(ctl::kDeviceList), 0);
    EXPECT_TRUE(w.lamp_bound);
    EXPECT_EQ(w.lamp, kWhite);
    EXPECT_EQ(w.Text(ctl::kResult), "");
    // Unchecked boxes keep the labels the dialog opened with.
    EXPECT_EQ(w.Text(ctl::kTurboLabel), "- Rs232 interface ");
    EXPECT_FALSE(d->PollTimerActive());
}

TEST_F(Controller, WithoutTheKernelTheDialogStaysUnboundAndGoRefuses) {
    auto d = Open("no-such-kernel.so");
    EXPECT_FALSE(d->KernelLoaded());
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].caption, "DLL Error");
    EXPECT_NE(w.boxes[0].text.find("no-such-kernel.so"), std::string::npos);
    EXPECT_TRUE(w.Items(ctl::kInterfaceList).empty());
    EXPECT_FALSE(w.lamp_bound);
    w.SetItems(ctl::kFileList, {"/fw/A.mot"});
    d->Command(ctl::kGo);
    ASSERT_EQ(w.boxes.size(), 2u);
    EXPECT_EQ(w.boxes[1].caption, "DLL Error");
    EXPECT_NE(w.boxes[1].text.find("no-such-kernel.so beside the program"), std::string::npos);
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_FALSE(w.timer);
    // Nothing is remembered from a dialog without its kernel.
    d->Shutdown();
    EXPECT_EQ(store.saves, 0);
}

TEST_F(Controller, OptionLabelsFollowTheCheckBoxes) {
    auto d = Open();
    for (const char* expected : {"- *** Turbo Card", "- Normal Rs232 Download"}) {
        w.SetChecked(ctl::kTurbo, !w.Checked(ctl::kTurbo));
        d->Command(ctl::kTurbo);
        EXPECT_EQ(w.Text(ctl::kTurboLabel), expected);
    }
    for (const char* expected : {"- [ All ] Mode", "- [ Skip ] Mode"}) {
        w.SetChecked(ctl::kBootcore, !w.Checked(ctl::kBootcore));
        d->Command(ctl::kBootcore);
        EXPECT_EQ(w.Text(ctl::kModeLabel), expected);
    }
}

TEST_F(Controller, FileListAndPathFieldFromTheChooser) {
    auto d = Open();
    w.chooser_answers = {"/fw/B.mot", "/fw/A.mot", "/fw/A.mot", "", "/fw/C.mot"};
    for (int i = 0; i < 4; ++i) d->Command(ctl::kFile);  // the last one is cancelled
    EXPECT_EQ(w.Items(ctl::kFileList),
              (std::vector<std::string>{"/fw/B.mot", "/fw/A.mot", "/fw/A.mot"}));
    d->Command(ctl::kBrowse);
    EXPECT_EQ(w.Text(ctl::kPathField), "/fw/C.mot");
    EXPECT_EQ(w.Items(ctl::kFileList).size(), 3u);
    // Each chooser starts from the path chosen last.
    EXPECT_EQ(w.chooser_lasts,
              (std::vector<std::string>{"", "/fw/B.mot", "/fw/A.mot", "/fw/A.mot", "/fw/A.mot"}));

    d->Command(ctl::kRemove);  // nothing selected
    EXPECT_EQ(w.Items(ctl::kFileList).size(), 3u);
    w.Select(ctl::kFileList, 0);
    d->Command(ctl::kRemove);
    EXPECT_EQ(w.Items(ctl::kFileList), (std::vector<std::string>{"/fw/A.mot", "/fw/A.mot"}));
    d->Command(ctl::kClear);
    EXPECT_TRUE(w.Items(ctl::kFileList).empty());
}

// Browse takes several files at once, the list takes dropped files, and the status line
// tells the download order when it differs from the list's (the last Vovu. file last).
TEST_F(Controller, SeveralFilesAtOnceAndTheDownloadOrder) {
    auto d = Open();
    w.chooser_answers = {"/fw/Vovu.radio.mot|/fw/A.mot"};
    d->Command(ctl::kFile);
    EXPECT_EQ(w.Items(ctl::kFileList),
              (std::vector<std::string>{"/fw/Vovu.radio.mot", "/fw/A.mot"}));
    EXPECT_EQ(w.Text(ctl::kThreadStatus), "Ready - download order: A.mot, Vovu.radio.mot");
    d->FilesDropped({"/fw/B.mot", "/fw/LP.x.mot"});
    EXPECT_EQ(w.Items(ctl::kFileList).size(), 4u);
    EXPECT_EQ(w.Text(ctl::kThreadStatus),
              "Ready - download order: LP.x.mot, A.mot, B.mot, Vovu.radio.mot");
    w.Select(ctl::kFileList, 0);
    d->Command(ctl::kRemove);
    EXPECT_EQ(w.Text(ctl::kThreadStatus), "Ready");
}

TEST_F(Controller, GoRefusalsStartNoWorker) {
    auto d = Open();
    d->Command(ctl::kGo);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].text, "Please click the Browse button to choose one mot file!");
    EXPECT_EQ(w.boxes[0].caption, "Warning");
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_TRUE(w.timer);  // until the next end of a run
    EXPECT_TRUE(w.At(ctl::kGo).enabled);
    EXPECT_EQ(w.lamp, kWhite);

    // A typed path longer than the kernel's 15-character field.
    w.SetItems(ctl::kFileList, {"/fw/A.mot"});
    w.SetText(ctl::kPortList, "/dev/serial/by-id/usb-handset");
    d->Command(ctl::kGo);
    ASSERT_EQ(w.boxes.size(), 2u);
    EXPECT_EQ(w.boxes[1].caption, "Warning");
    EXPECT_NE(w.boxes[1].text.find("/dev/serial/by-id/usb-handset"), std::string::npos);
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_FALSE(d->LastJob().has_value());
}

TEST_F(Controller, ChoicesComeBackAtTheNextStart) {
    struct Case {
        const char* name;
        std::function<void(FakeWidgets&)> choose;
        std::function<void(const FakeWidgets&)> check;
    };
    const Case cases[] = {
        {"a listed port by its name, the second device, both options, the files",
         [](FakeWidgets& f) {
             f.Select(ctl::kPortList, 4);
             f.Select(ctl::kInterfaceList, 1);
             f.Select(ctl::kDeviceList, 1);
             f.SetChecked(ctl::kTurbo, true);
             f.SetChecked(ctl::kBootcore, true);
             f.SetChecked(ctl::kVerify, true);
             f.SetItems(ctl::kFileList, {"/fw/B.mot", "/fw/A.mot"});
         },
         [](const FakeWidgets& f) {
             EXPECT_EQ(f.Selection(ctl::kPortList), 4);
             EXPECT_EQ(f.Selection(ctl::kInterfaceList), 1);
             EXPECT_EQ(f.Selection(ctl::kDeviceList), 1);
             EXPECT_TRUE(f.Checked(ctl::kTurbo));
             EXPECT_TRUE(f.Checked(ctl::kBootcore));
             EXPECT_TRUE(f.Checked(ctl::kVerify));
             // The labels follow the restored boxes.
             EXPECT_EQ(f.Text(ctl::kTurboLabel), "- *** Turbo Card");
             EXPECT_EQ(f.Text(ctl::kModeLabel), "- [ All ] Mode");
             EXPECT_EQ(f.Items(ctl::kFileList),
                       (std::vector<std::string>{"/fw/B.mot", "/fw/A.mot"}));
         }},
        {"a typed port", [](FakeWidgets& f) { f.SetText(ctl::kPortList, "/dev/ttyUSB7"); },
         [](const FakeWidgets& f) {
             EXPECT_EQ(f.Text(ctl::kPortList), "/dev/ttyUSB7");
             EXPECT_EQ(f.Selection(ctl::kPortList), 0);
             EXPECT_FALSE(f.Checked(ctl::kTurbo));
             EXPECT_FALSE(f.Checked(ctl::kVerify));
             EXPECT_EQ(f.Text(ctl::kTurboLabel), "- Rs232 interface ");
             EXPECT_TRUE(f.Items(ctl::kFileList).empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = MemoryStore();
        w.Reset();
        Open();  // closed at once: remembers what StartUp found
        {
            auto d = Open();
            c.choose(w);
            d->Shutdown();
        }
        EXPECT_GE(store.saves, 1);
        w.Reset();
        auto again = Open();
        c.check(w);
    }
    // A stored position past the list's end leaves the first entry selected.
    store.number["device"] = 7;
    w.Reset();
    auto d = Open();
    EXPECT_EQ(w.Selection(ctl::kDeviceList), 0);
}

// The worker's box leaves the dialog usable; Abort while it is open returns to Ready and
// the failure keeps its text.
TEST_F(Controller, AbortWhileTheWorkersBoxIsOpen) {
    auto d = RunToTheWorkersBox();
    EXPECT_EQ(w.worker_boxes[0].caption, "Error Status");
    EXPECT_TRUE(w.boxes.empty());  // not one of the dialog's own boxes
    ASSERT_TRUE(Pump(*d, [this] { return w.Text(ctl::kResult).rfind("FAILED", 0) == 0; }));
    EXPECT_EQ(w.tone, ResultTone::kFailedStatus);
    EXPECT_TRUE(w.At(ctl::kAbort).enabled);
    d->Command(ctl::kAbort);
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_EQ(w.closed_worker_boxes, 1);
    EXPECT_EQ(w.Text(ctl::kThreadStatus), "Ready");
    EXPECT_EQ(w.Text(ctl::kDlStatus), "Ready");
    EXPECT_TRUE(w.At(ctl::kGo).enabled);
    EXPECT_FALSE(w.timer);
    EXPECT_EQ(w.Text(ctl::kResult).rfind("FAILED: Convert the mot to flash bin data failed", 0),
              0u);
    EXPECT_EQ(w.Text(ctl::kRunLeft), "Left --:--");
    // The run record's separator opened the log, and the failure is in it.
    EXPECT_EQ(w.log.find("==== "), 0u);
    EXPECT_NE(w.log.find("-- FAILED"), std::string::npos);
    for (auto& dismiss : w.held) dismiss();  // late: no harm
}

// The pre-flight asks the kernel about each record: a wrong checksum refuses the file
// before the link, with the line and both sums; the box asks the worker to wait. The
// verify box goes into the job.
TEST_F(Controller, AWrongChecksumIsRefusedInThePreflight) {
    std::FILE* in = std::fopen((StartDir() / "Vovu.q810.mot").string().c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    std::fclose(in);
    // Line 2's checksum digit changed.
    const std::size_t second = text.find('\n') + 1;
    std::size_t end = text.find('\n', second);
    if (text[end - 1] == '\r') --end;
    text[end - 1] = text[end - 1] == '0' ? '1' : '0';
    const std::string bad = (StartDir() / "BadSum.mot").string();
    std::FILE* out = std::fopen(bad.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);

    auto d = Open();
    w.SetItems(ctl::kFileList, {bad});
    w.SetChecked(ctl::kVerify, true);
    d->Command(ctl::kGo);
    ASSERT_TRUE(Pump(*d, [this] { return !w.worker_boxes.empty(); }));
    EXPECT_TRUE(d->LastJob()->verify);
    EXPECT_NE(w.worker_boxes[0].text.find("(Code:-318)"), std::string::npos)
        << w.worker_boxes[0].text;
    EXPECT_NE(w.worker_boxes[0].text.find("File[0] " + bad + ": line 2: checksum 0x"),
              std::string::npos)
        << w.worker_boxes[0].text;
    EXPECT_NE(w.worker_boxes[0].text.find(", the record adds up to 0x"), std::string::npos);
    w.held[0]();
    ASSERT_TRUE(Pump(*d, [&] { return !d->WorkerActive(); }));
}

TEST_F(Controller, DismissingTheWorkersBoxEndsTheRun) {
    auto d = RunToTheWorkersBox();
    w.held[0]();
    ASSERT_TRUE(Pump(*d, [&] { return !d->WorkerActive(); }));
    EXPECT_EQ(w.Text(ctl::kThreadStatus), "Ready");
    EXPECT_TRUE(w.At(ctl::kGo).enabled);
    EXPECT_FALSE(w.timer);
    EXPECT_EQ(d->LastJob()->paths.size(), 1u);
}

TEST_F(Controller, CloseDuringARunAsksFirst) {
    auto d = RunToTheWorkersBox();
    w.answer = false;
    EXPECT_FALSE(d->CloseRequested());
    EXPECT_TRUE(d->WorkerActive());
    EXPECT_TRUE(d->KernelLoaded());
    w.answer = true;
    EXPECT_TRUE(d->CloseRequested());
    EXPECT_EQ(w.questions, 2);
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_FALSE(d->WorkerAbandoned());
    EXPECT_FALSE(d->KernelLoaded());
    EXPECT_TRUE(d->ShutDown());
}

// Without a run Close closes at once and Esc asks; Abort has nothing to stop.
TEST_F(Controller, WithoutARunCloseClosesAndEscAsks) {
    auto d = Open();
    EXPECT_FALSE(w.At(ctl::kAbort).enabled);
    w.answer = false;
    EXPECT_FALSE(d->CloseRequested(true));
    EXPECT_EQ(w.questions, 1);
    EXPECT_TRUE(d->KernelLoaded());
    EXPECT_TRUE(d->CloseRequested());
    EXPECT_EQ(w.questions, 1);
    EXPECT_FALSE(d->KernelLoaded());
}

TEST_F(Controller, ALogLineAfterTheProgressStarsStartsOnItsOwn) {
    auto d = Open();
    for (const char* piece : {"-- Download\r\n", "*", "*", "-- Programming flash ... \r\n"})
        d->AppendLog(piece);
    EXPECT_EQ(w.log, "-- Download\r\n**\n-- Programming flash ... \r\n");
}

// Without a progress line the kernel's star per block is the log of a large image: it is
// broken into lines, not left as one line of hundreds of stars.
TEST_F(Controller, ALongRunOfStarsIsBrokenIntoLines) {
    auto d = Open();
    d->AppendLog("-- Programming flash ... \r\n");
    for (int i = 0; i < 300; ++i) d->AppendLog("*");
    d->AppendLog("-- Verify\r\n");
    std::size_t stars = 0;
    for (const char c : w.log) {
        if (c == '*') {
            ++stars;
            EXPECT_LE(stars, 64u) << w.log;
        } else {
            stars = 0;
        }
    }
    EXPECT_EQ(std::count(w.log.begin(), w.log.end(), '*'), 300);
    EXPECT_NE(w.log.find("****\n-- Verify"), std::string::npos) << w.log;
}

TEST_F(Controller, SaveLogTellsAFailure) {
    auto d = Open();
    w.chooser_answers = {"", "/nowhere/kestrin.log"};
    d->Command(ctl::kSaveLog);  // cancelled
    EXPECT_TRUE(w.boxes.empty());
    w.write_error = "No such file or directory";
    d->Command(ctl::kSaveLog);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].caption, "Save log");
    EXPECT_EQ(w.boxes[0].text,
              "Saving the log to /nowhere/kestrin.log failed: No such file or directory");
}

}  // namespace
}  // namespace kestrin
