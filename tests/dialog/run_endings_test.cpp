// What the dialog shows at the end of a run, through the dialog controller against fake
// widgets, with the built kernel and the handset simulator on a pseudo-terminal: the
// lamp and the result after each ending, and what the dialog shows while it waits for
// the handset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controls.h"
#include "dialog_controller.h"
#include "fake_widgets.h"
#include "handset_sim.h"
#include "station_record.h"
#include "support/scratch_dir.h"
#include "support/srecord_writer.h"

namespace kestrin {
namespace {

using namespace kestrin::testing;

constexpr uint32_t kFileAddress = 0x00020000;  // the first block after the boot core

const std::filesystem::path& StartDir() {
    // The kernel takes the current directory as its start directory when it is loaded.
    static testsupport::ScratchDir dir("kestrin-endings", KESTRIN_EXAMPLES_DIR);
    static const bool entered = chdir(dir.path().string().c_str()) == 0;
    EXPECT_TRUE(entered);
    return dir.path();
}

std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = (StartDir() / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

// 256 zero bytes at the first block after the boot core.
std::string GoodFile() {
    return WriteFile("Zeros.mot",
                     "S00600004844521B\n" +
                         testsupport::S3Records(kFileAddress, std::vector<uint8_t>(256, 0x00), 32) +
                         "S70500000000FA\n");
}

class Endings : public ::testing::Test {
protected:
    void StartHandset(const handset_sim::Faults& faults,
                      const std::function<void(handset_sim::Options&)>& more = nullptr) {
        handset_sim::Options options;
        options.layout_ini = (StartDir() / "flashdev" / "Q810-2dev.ini").string();
        options.flash_file =
            (StartDir() /
             (std::string("flash-") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin"))
                .string();
        options.faults = faults;
        if (more) more(options);
        sim_ = std::make_unique<handset_sim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }

    std::unique_ptr<DialogController> Open() {
        auto d = std::make_unique<DialogController>(
            w, store,
            ControllerOptions{StartDir().string(), KESTRIN_TEST_KERNEL, StartDir().string(),
                              "kestrin test"});
        d->StartUp();
        EXPECT_TRUE(d->KernelLoaded());
        return d;
    }

    // Hands the worker's wake-ups to the controller and ticks the status display every
    // 50 ms, as the dialogs do, until done() holds (at most 30 s). on_box sees each box
    // of the run as it opens, before it is dismissed.
    bool Pump(DialogController& d, const std::function<bool()>& done,
              const std::function<void(const Box&)>& on_box = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto next_tick = std::chrono::steady_clock::now();
        std::size_t seen = 0;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::vector<uint64_t> wakes;
            {
                std::lock_guard lock(w.wake_mutex);
                wakes.swap(w.wakes);
            }
            for (uint64_t run : wakes) d.WorkerWoke(run);
            for (; seen < w.worker_boxes.size(); ++seen) {
                if (on_box) on_box(w.worker_boxes[seen]);
                if (dismiss_boxes) w.held[seen]();
            }
            if (w.timer && std::chrono::steady_clock::now() >= next_tick) {
                d.PollTick();
                next_tick += std::chrono::milliseconds(50);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    void TearDown() override { sim_.reset(); }

    FakeWidgets w;
    MemoryStore store;
    bool dismiss_boxes = true;
    std::unique_ptr<handset_sim::Simulator> sim_;
};

// Every ending leaves a lamp that tells it from two metres: green after a pass, red after
// any failure, grey after a stop; never the running colours or the idle white. The lamp
// is red already while the failure's box is open.
TEST_F(Endings, TheLampAfterEachEnding) {
    const std::string good = GoodFile();
    const std::string bad = WriteFile("Bad.mot", "not an S-record file\n");
    struct Case {
        const char* name;
        handset_sim::Faults faults;
        std::string file;
        std::string port;  // empty: the simulator's
        bool abort_while_waiting;
        Rgb lamp;
        std::string result;  // the result label's beginning
        std::string hint;    // a piece of the hint under it; empty: no hint
    };
    handset_sim::Faults silent;
    silent.boot_rom_silent = true;
    handset_sim::Faults no_block_reply;
    no_block_reply.no_reply_at_block = 1;
    handset_sim::Faults stuck_tail;
    stuck_tail.stuck_bit_address = kFileAddress + 255;
    const Case cases[] = {
        {"pass", {}, good, "", false, kGreen, "PASS!", ""},
        {"no reply to a block", no_block_reply, good, "", false, kRed,
         "FAILED: Sector response time-out (Code:-325)",
         "The handset stopped answering properly: check the cable"},
        {"a port that cannot be opened",
         {},
         good,
         "/tmp/bv-absent",
         false,
         kRed,
         "FAILED: Open serial port failed (Code:-320)",
         "The port /tmp/bv-absent does not exist: choose a port the port list shows"},
        {"a file the check refuses",
         {},
         bad,
         "",
         false,
         kRed,
         "FAILED: Convert the mot to flash bin data failed (Code:-318)",
         "is an S-record file for this handset"},
        {"a block that differs", stuck_tail, good, "", false, kRed, "Faided in File[0] block 0x0",
         ""},
        {"stopped while waiting", silent, good, "", true, kGrey, "STOPPED", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.Reset();
        StartHandset(c.faults);
        auto d = Open();
        w.SetItems(ctl::kFileList, {c.file});
        w.SetText(ctl::kPortList, c.port.empty() ? sim_->SlavePath() : c.port);
        d->Command(ctl::kGo);
        ASSERT_TRUE(d->WorkerActive());
        if (c.abort_while_waiting) {
            ASSERT_TRUE(Pump(
                *d, [&] { return w.Text(ctl::kThreadStatus) == "Wait for target ready ..."; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            d->Command(ctl::kAbort);
        }
        std::vector<Rgb> lamp_at_failure_box;
        ASSERT_TRUE(Pump(
            *d, [&] { return !d->WorkerActive(); },
            [&](const Box& box) {
                if (box.caption != "Error Status") return;
                // A few blink ticks while the box is open change nothing.
                for (int i = 0; i < 20; ++i) d->PollTick();
                lamp_at_failure_box.push_back(w.lamp);
            }))
            << w.log;
        EXPECT_EQ(w.lamp, c.lamp) << w.Text(ctl::kResult) << "\n" << w.log;
        EXPECT_EQ(w.Text(ctl::kResult).rfind(c.result, 0), 0u) << w.Text(ctl::kResult);
        for (const Rgb& colour : lamp_at_failure_box) EXPECT_EQ(colour, kRed);
        if (c.hint.empty())
            EXPECT_EQ(w.Text(ctl::kHint), "");
        else
            EXPECT_NE(w.Text(ctl::kHint).find(c.hint), std::string::npos) << w.Text(ctl::kHint);
        EXPECT_FALSE(d->Running());
        for (int i = 0; i < 20; ++i) d->PollTick();
        EXPECT_EQ(w.lamp, c.lamp);
        EXPECT_TRUE(w.At(ctl::kGo).enabled);
        d.reset();
        sim_.reset();
    }
}

// Abort while the kernel's own box tells of a failure (the port does not open): the box
// goes, and the run ends as that failure, in the dialog and in the station record.
TEST_F(Endings, AFailureBeforeAnAbortStaysThatFailure) {
    StartHandset({});
    auto d = Open();
    dismiss_boxes = false;
    w.SetItems(ctl::kFileList, {GoodFile()});
    w.SetText(ctl::kPortList, "/tmp/bv-absent");
    d->Command(ctl::kGo);
    ASSERT_TRUE(Pump(*d, [&] { return !w.worker_boxes.empty(); }));
    EXPECT_NE(w.worker_boxes[0].caption, "Error Status");  // the kernel's own box
    d->Command(ctl::kAbort);
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_EQ(w.closed_worker_boxes, 1);
    EXPECT_EQ(w.Text(ctl::kResult), "FAILED: Open serial port failed (Code:-320)");
    EXPECT_EQ(w.lamp, kRed);
    EXPECT_NE(w.Text(ctl::kHint).find("does not exist"), std::string::npos) << w.Text(ctl::kHint);
    std::vector<records::Record> found;
    ASSERT_EQ(records::ReadRecords(records::kDefaultRecordsFile, {}, &found), "");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().result, "FAIL");
    EXPECT_EQ(found.back().status, -320);
    for (auto& dismiss : w.held) dismiss();  // late: no harm
}

// While the kernel waits for the boot ROM the result label says so, with the seconds
// waited; the chosen connect time-out (remembered, "for ever" by default) ends the wait as
// a failure that says what to check, recorded as a time-out.
TEST_F(Endings, WaitingForTheHandsetIsShownAndEndsAtTheTimeOut) {
    handset_sim::Faults silent;
    silent.boot_rom_silent = true;
    StartHandset(silent);
    auto d = std::make_unique<DialogController>(
        w, store,
        ControllerOptions{
            StartDir().string(), KESTRIN_TEST_KERNEL, StartDir().string(), "kestrin test", {0, 2}});
    d->StartUp();
    EXPECT_EQ(w.Items(ctl::kConnectTimeout), (std::vector<std::string>{"for ever", "2 s"}));
    EXPECT_EQ(w.Selection(ctl::kConnectTimeout), 0);  // off unless chosen
    w.Select(ctl::kConnectTimeout, 1);
    w.SetItems(ctl::kFileList, {GoodFile()});
    w.SetText(ctl::kPortList, sim_->SlavePath());
    d->Command(ctl::kGo);

    std::vector<std::string> waiting;
    ASSERT_TRUE(Pump(*d, [&] {
        if (w.tone == ResultTone::kWaiting &&
            (waiting.empty() || waiting.back() != w.Text(ctl::kResult)))
            waiting.push_back(w.Text(ctl::kResult));
        return !d->WorkerActive();
    }));
    ASSERT_GE(waiting.size(), 2u);
    EXPECT_EQ(waiting.front(), "Switch on the handset: 0 s");
    EXPECT_EQ(waiting[1], "Switch on the handset: 1 s");
    EXPECT_EQ(w.Text(ctl::kResult), "FAILED: no answer from the handset within 2 s");
    EXPECT_EQ(w.lamp, kRed);
    EXPECT_EQ(w.Text(ctl::kHint).rfind("Check that the handset is switched on", 0), 0u)
        << w.Text(ctl::kHint);
    EXPECT_NE(w.Text(ctl::kHint).find(sim_->SlavePath()), std::string::npos);
    EXPECT_TRUE(w.At(ctl::kGo).enabled);
    EXPECT_EQ(w.Text(ctl::kThreadStatus), "Ready");
    std::vector<records::Record> found;
    ASSERT_EQ(records::ReadRecords(records::kDefaultRecordsFile, {}, &found), "");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().result, "TIMEOUT");
    EXPECT_EQ(found.back().status, -300);  // no first response, as the command line records it
    // The choice comes back at the next start.
    d->Shutdown();
    EXPECT_EQ(store.number["connect_timeout"], 1);
}

// A run stopped after the loader started leaves the handset in its loader, which ignores
// the next boot handshake: the next wait asks for the handset to be switched off and on,
// and its answer ends the wait.
TEST_F(Endings, AfterAnAbortPastTheLoaderStartTheNextWaitAsksForAPowerCycle) {
    handset_sim::Faults no_block_reply;
    no_block_reply.no_reply_at_block = 1;  // the first run hangs in its first block
    StartHandset(no_block_reply);
    auto d = Open();
    w.SetItems(ctl::kFileList, {GoodFile()});
    w.SetText(ctl::kPortList, sim_->SlavePath());
    d->Command(ctl::kGo);
    ASSERT_TRUE(
        Pump(*d, [&] { return w.Text(ctl::kThreadStatus) == "Downloading the Mot File [0] ..."; }));
    // The Abort comes once the first block has gone and its reply is withheld (the host
    // has sent the program command and falls silent): an Abort before that would leave
    // the withheld reply for the next run's first block.
    uint64_t received = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(Pump(*d, [&] {
        const handset_sim::Recording r = sim_->GetRecording();
        const bool programmed =
            std::any_of(r.frames.begin(), r.frames.end(),
                        [](const handset_sim::Frame& f) { return f.command == 'p'; });
        const auto now = std::chrono::steady_clock::now();
        if (r.bytes_received != received) {
            received = r.bytes_received;
            quiet_since = now;
        }
        return programmed && now - quiet_since > std::chrono::milliseconds(300);
    }));
    d->Command(ctl::kAbort);
    EXPECT_EQ(w.Text(ctl::kResult), "STOPPED");
    EXPECT_TRUE(d->HandsetInLoader());

    d->Command(ctl::kGo);
    std::string waiting;
    ASSERT_TRUE(Pump(*d, [&] {
        if (w.tone == ResultTone::kWaiting) waiting = w.Text(ctl::kResult);
        return !waiting.empty();
    }));
    EXPECT_EQ(waiting.rfind("Switch the handset off and on: ", 0), 0u) << waiting;
    std::string error;
    ASSERT_TRUE(sim_->PowerCycle(&error)) << error;
    ASSERT_TRUE(Pump(*d, [&] { return !d->WorkerActive(); })) << w.log;
    EXPECT_EQ(w.Text(ctl::kResult), "PASS!") << w.log;
    EXPECT_FALSE(d->HandsetInLoader());
}

// ---- repeat mode ----

std::vector<records::Record> RecordsNow() {
    std::vector<records::Record> found;
    EXPECT_EQ(records::ReadRecords(records::kDefaultRecordsFile, {}, &found), "");
    return found;
}

// Repeat mode with the wake-up byte: a handset that stays attached after its pass is not
// flashed again; the one switched on after it is, with a record and a number of its own;
// Abort while the second waits for its removal ends the loop as a stop.
TEST_F(Endings, RepeatTakesEachHandsetOnceAndAbortEndsIt) {
    StartHandset({}, [](handset_sim::Options& o) {
        o.wakeup = true;
        o.swap_pause_ms = 1500;
    });
    auto d = Open();
    const std::size_t before = RecordsNow().size();
    w.SetItems(ctl::kFileList, {GoodFile()});
    w.SetText(ctl::kPortList, sim_->SlavePath());
    w.SetChecked(ctl::kTurbo, true);
    w.SetChecked(ctl::kRepeat, true);
    d->Command(ctl::kGo);
    ASSERT_TRUE(d->Repeating());
    EXPECT_EQ(w.Text(ctl::kCounts), "Passed 0\nFailed 0");

    // Once the handset has answered, the result label says RUNNING in a tone of its own.
    bool saw_running = false;
    ASSERT_TRUE(Pump(*d, [&] {
        saw_running =
            saw_running || (w.tone == ResultTone::kRunning && w.Text(ctl::kResult) == "RUNNING");
        return d->Passed() == 1 && d->AwaitingRemovalNow();
    })) << w.log;
    EXPECT_TRUE(saw_running);
    EXPECT_EQ(w.Text(ctl::kResult), "PASS!\nRemove the handset");
    EXPECT_EQ(w.tone, ResultTone::kPass);
    EXPECT_EQ(w.lamp, kGreen);
    EXPECT_EQ(w.Text(ctl::kCounts), "Passed 1\nFailed 0");
    EXPECT_FALSE(w.At(ctl::kGo).enabled);
    EXPECT_TRUE(w.At(ctl::kAbort).enabled);
    // Its boot ROM answers the loop's wake-up bytes: it is still there, for as long as
    // it stays.
    const auto still = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    ASSERT_TRUE(Pump(*d, [&] { return std::chrono::steady_clock::now() > still; }));
    EXPECT_TRUE(d->AwaitingRemovalNow());
    ASSERT_EQ(sim_->Counts().size(), 1u);
    EXPECT_EQ(sim_->Counts()[0].programmed, 1);

    std::string error;
    ASSERT_TRUE(sim_->SwapHandset(&error)) << error;
    bool waited_for_next = false;
    ASSERT_TRUE(Pump(*d, [&] {
        waited_for_next =
            waited_for_next || w.Text(ctl::kResult).rfind("Switch on the handset", 0) == 0;
        return d->Passed() == 2 && d->AwaitingRemovalNow();
    })) << w.log;
    EXPECT_TRUE(waited_for_next);
    d->Command(ctl::kAbort);
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_FALSE(d->Repeating());
    EXPECT_EQ(w.Text(ctl::kResult), "STOPPED");
    EXPECT_EQ(w.lamp, kGrey);
    EXPECT_EQ(w.Text(ctl::kCounts), "Passed 2\nFailed 0");
    EXPECT_TRUE(w.At(ctl::kGo).enabled);
    EXPECT_FALSE(w.timer);

    const auto counts = sim_->Counts();
    ASSERT_EQ(counts.size(), 2u);
    for (const auto& handset : counts) EXPECT_EQ(handset.programmed, 1) << handset.number;
    const auto found = RecordsNow();
    ASSERT_EQ(found.size(), before + 2);
    for (int unit = 1; unit <= 2; ++unit) {
        const records::Record& r = found[before + static_cast<std::size_t>(unit) - 1];
        EXPECT_EQ(r.result, "PASS");
        EXPECT_EQ(r.unit.value_or(0), unit);
    }
    // The choice comes back at the next start.
    d->Shutdown();
    EXPECT_EQ(store.number["repeat"], 1);
}

// A handset that fails counts as failed and, once removed, the dialog waits for the next;
// Abort during that wait stops it with no record of a handset that never came.
TEST_F(Endings, RepeatCountsAFailureAndAbortWhileWaitingForTheNext) {
    handset_sim::Faults stuck_tail;
    stuck_tail.stuck_bit_address = kFileAddress + 255;
    StartHandset(stuck_tail, [](handset_sim::Options& o) {
        o.remove_after_reset_ms = 300;
        o.swap_pause_ms = 600000;  // the next handset does not come
    });
    auto d = Open();
    const std::size_t before = RecordsNow().size();
    w.SetItems(ctl::kFileList, {GoodFile()});
    w.SetText(ctl::kPortList, sim_->SlavePath());
    w.SetChecked(ctl::kRepeat, true);
    d->Command(ctl::kGo);
    std::string removal;
    ASSERT_TRUE(Pump(*d, [&] {
        if (d->AwaitingRemovalNow()) removal = w.Text(ctl::kResult);
        return d->Failed() == 1 && w.tone == ResultTone::kWaiting;
    })) << w.log;
    EXPECT_EQ(removal.rfind("Faided in File[0] block 0x0", 0), 0u) << removal;
    EXPECT_NE(removal.find("\nRemove the handset"), std::string::npos) << removal;
    EXPECT_EQ(w.Text(ctl::kResult).rfind("Switch on the handset: ", 0), 0u) << w.Text(ctl::kResult);
    EXPECT_EQ(w.lamp, kWhite);
    EXPECT_EQ(w.Text(ctl::kCounts), "Passed 0\nFailed 1");
    const auto wait_a_little = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    ASSERT_TRUE(Pump(*d, [&] { return std::chrono::steady_clock::now() > wait_a_little; }));
    d->Command(ctl::kAbort);
    EXPECT_FALSE(d->WorkerActive());
    EXPECT_EQ(w.Text(ctl::kResult), "STOPPED");
    EXPECT_EQ(w.lamp, kGrey);
    EXPECT_EQ(w.Text(ctl::kCounts), "Passed 0\nFailed 1");
    const auto found = RecordsNow();
    ASSERT_EQ(found.size(), before + 1);
    EXPECT_EQ(found.back().result, "MISMATCH");
    EXPECT_EQ(found.back().unit.value_or(0), 1);
}

}  // namespace
}  // namespace kestrin
