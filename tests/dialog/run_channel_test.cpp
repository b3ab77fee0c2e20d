// The run channel between a worker and its dialog: what a stop or letting go of the run
// drops, and the worker's wait for its box.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_channel.h"

namespace kestrin {
namespace {

// A view that records what reaches it; boxes are held until the test dismisses them.
class RecordingView : public DialogView {
public:
    void SetThreadStatus(const std::string& text) override { seen.push_back("status " + text); }
    void SetAbortEnabled(bool) override {}
    void SetConvertTime(const std::string&) override {}
    void SetDownloadTime(const std::string&) override {}
    void SetBlockCount(int) override {}
    void SetRunning(bool) override {}
    void SetWaiting(bool) override {}
    void SetLamp(Rgb) override {}
    void SetResult(const std::string& text) override { seen.push_back("result " + text); }
    void SetHint(const std::string&) override {}
    frontend::run::RunClock& Clock() override { return clock; }
    void StopPollTimer() override {}
    void EndOfRunReset() override {}
    void AppendLog(const std::string& text) override { log.push_back(text); }
    void ShowWorkerBox(const std::string& text, const std::string&,
                       std::function<void()> dismissed) override {
        seen.push_back("box " + text);
        boxes.push_back(std::move(dismissed));
    }
    std::vector<std::string> seen;
    std::vector<std::string> log;
    std::vector<std::function<void()>> boxes;
    frontend::run::RunClock clock;
};

TEST(RunChannel, StopDropsChangesButNotTheLog) {
    int wakes = 0;
    auto channel = std::make_shared<RunChannel>(1, [&wakes](uint64_t run) {
        EXPECT_EQ(run, 1u);
        ++wakes;
    });
    RecordingView view;
    channel->Post([](DialogView& v) { v.SetThreadStatus("one"); });
    channel->PostLog("-- a\r\n");
    EXPECT_EQ(wakes, 2);
    channel->Deliver(view, true);
    EXPECT_EQ(view.seen, (std::vector<std::string>{"status one"}));

    // Queued before the stop, delivered after it: dropped all the same.
    channel->Post([](DialogView& v) { v.SetResult("late"); });
    channel->RequestStop();
    channel->Post([](DialogView& v) { v.SetResult("later"); });
    channel->PostLog("-- b\r\n");
    channel->Deliver(view, true);
    EXPECT_EQ(view.seen.size(), 1u);
    EXPECT_EQ(view.log, (std::vector<std::string>{"-- a\r\n", "-- b\r\n"}));

    // A run the dialog no longer follows gets no changes, and once let go of, nothing.
    auto left = std::make_shared<RunChannel>(2, nullptr);
    left->Post([](DialogView& v) { v.SetResult("x"); });
    left->Deliver(view, false);
    left->Detach();
    left->PostLog("-- c\r\n");
    left->Deliver(view, true);
    EXPECT_EQ(view.seen.size(), 1u);
    EXPECT_EQ(view.log.size(), 2u);
}

// The worker waits for its box until it is dismissed, the run is stopped or the dialog
// lets go of the run; once released, no further box opens.
TEST(RunChannel, WorkerWaitsForItsBoxUntilDismissedStoppedOrLetGo) {
    enum class End { kDismiss, kStop, kDetach };
    for (const End end : {End::kDismiss, End::kStop, End::kDetach}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto channel = std::make_shared<RunChannel>(1, nullptr);
        RecordingView view;
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            channel->ShowAndWait("Error: Unknow status (Code:-999)\r\n ", "Error Status");
            returned = true;
        });
        while (!channel->MessageOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        channel->Deliver(view, true);
        ASSERT_EQ(view.boxes.size(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(returned.load());
        if (end == End::kDismiss)
            view.boxes[0]();
        else if (end == End::kStop)
            channel->RequestStop();
        else
            channel->Detach();
        worker.join();
        EXPECT_TRUE(returned.load());
        EXPECT_FALSE(channel->MessageOpen());
        if (end != End::kDismiss) {
            channel->ShowAndWait("again", "Error Status");
            channel->Deliver(view, true);
            EXPECT_EQ(view.boxes.size(), 1u);
        }
        // A late dismissal does no harm.
        view.boxes[0]();
    }
}

// A box of a run the dialog has left is dismissed at once: it would wait for nobody.
TEST(RunChannel, BoxOfARunTheDialogLeftIsDismissedAtOnce) {
    auto channel = std::make_shared<RunChannel>(1, nullptr);
    RecordingView view;
    std::thread worker([&] { channel->ShowAndWait("text", "Error Status"); });
    while (!channel->MessageOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    channel->Deliver(view, false);
    worker.join();
    EXPECT_TRUE(view.boxes.empty());
}

TEST(RunChannel, FinishedIsTheWorkersLastWordAndWakesTheDialog) {
    std::vector<uint64_t> wakes;
    auto channel =
        std::make_shared<RunChannel>(7, [&wakes](uint64_t run) { wakes.push_back(run); });
    EXPECT_FALSE(channel->WaitFinished(1));
    channel->MarkFinished(0);
    EXPECT_TRUE(channel->Finished());
    EXPECT_TRUE(channel->WaitFinished(1));
    EXPECT_EQ(channel->ExitCode(), 0);
    EXPECT_EQ(wakes, (std::vector<uint64_t>{7}));
}

}  // namespace
}  // namespace kestrin
