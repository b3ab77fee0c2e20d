// A stop requested while a chain runs: the chain ends with the code of the step it
// ended, and the log says once that the run was stopped instead of reporting handset
// faults that did not happen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "borvane.h"
#include "ops_fixture.h"

namespace opstest {
namespace {

// Slow enough that a block of 32 KiB takes over a second, so the stop lands mid-step.
constexpr uint32_t kPace = 230400;

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class StopTest : public OpsTest {};

TEST_F(StopTest, StopLogsOneLineInsteadOfTheStepsFailures) {
    struct Case {
        const char* name;
        handset_sim::Faults faults;
        // Brings the kernel to the step and returns the call that the stop interrupts.
        std::function<std::function<int()>(OpsTest&)> arrange;
        std::function<bool(OpsTest&)> under_way;
        std::vector<int> codes;  // what the step gives when its wait is cut short
    };
    handset_sim::Faults silent_boot;
    silent_boot.boot_rom_silent = true;
    const std::vector<Case> cases = {
        {"waiting for the boot ROM",
         silent_boot,
         [](OpsTest& t) -> std::function<int()> {
             return [&t] { return MultiFile_InitRs232(t.port_field(), 115200, 0, 0); };
         },
         [](OpsTest& t) { return t.sim_->GetRecording().slave_opens > 0; },
         {-300}},
        {"programming",
         {},
         [](OpsTest& t) -> std::function<int()> {
             const std::string image =
                 t.WriteImage("app.mot", {{kDev1Start, Pattern(kDev1Start, kDev1Len)}});
             EXPECT_EQ(MultiFile_InitRs232(t.port_field(), 115200, 0, 0), 0);
             EXPECT_EQ(MultiFile_Convert(image.c_str(), 0), 0);
             return [] { return MultiFile_Dl(nullptr); };
         },
         [](OpsTest&) { return ReportProgress() >= 1 && ReportProgress() < 4096; },
         {-325, -327}},
        {"reading the flash back",
         {},
         [](OpsTest& t) -> std::function<int()> {
             EXPECT_EQ(MultiFile_InitRs232(t.port_field(), 115200, 0, 0), 0);
             return [] { return MultiFile_FlashGhost_DumpAllData(); };
         },
         [](OpsTest&) { return ReportProgress() > 12288; },
         {-345}},
    };
    // Each case is a new stop request after the previous one was withdrawn: each gets
    // its own line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim(c.faults, kPace);
        const std::function<int()> step = c.arrange(*this);
        hooks_.log.clear();
        hooks_.messages.clear();
        std::atomic<int> rc{1};
        std::thread worker([&] { rc = step(); });
        EXPECT_TRUE(WaitFor([&] { return c.under_way(*this); }, 60000));
        dl_RequestStop();
        dl_RequestStop();  // the same request still in force
        worker.join();

        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), rc.load()), c.codes.end()) << rc.load();
        const std::string& log = hooks_.log;
        EXPECT_EQ(Occurrences(log, "-- stopped on request\r\n"), 1u) << log;
        for (const char* fault : {"time-out", "error code in", "read flash data return error",
                                  "error status", "Error", "error BootCode"}) {
            EXPECT_EQ(log.find(fault), std::string::npos) << fault << " in\n" << log;
        }
        EXPECT_TRUE(hooks_.messages.empty()) << hooks_.messages.front().first;
        ExpectReleased();
        dl_ClearStop();
        sim_.reset();
    }
}

}  // namespace
}  // namespace opstest
