// The boot ROM handshake and the loader frame against the simulated handset.
#include <chrono>
#include <thread>

#include "link/boot_handshake.h"
#include "link_sim_fixture.h"

namespace {

using linktest::SimLinkTest;

using Bytes = std::vector<uint8_t>;

TEST(LoaderFrame, LengthHighFirstAndXorCheck) {
    std::array<uint8_t, borvane::link::kLoaderFrameCapacity> frame{};
    const Bytes loader{0xAA, 0xBB, 0xCC};
    ASSERT_EQ(borvane::link::BuildLoaderFrame(loader.data(), loader.size(), frame), 7u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 7),
              (Bytes{0x02, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0xDC}));

    // The largest loader fills the frame to 8196 bytes and no further.
    const Bytes big(9000, 0x5A);
    ASSERT_EQ(borvane::link::BuildLoaderFrame(big.data(), big.size(), frame), 8196u);
    EXPECT_EQ(frame[1], 0x20);
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_EQ(frame[8195], 0x02 ^ 0x20 ^ 0x00);  // an even count of 0x5A cancels out
}

TEST_F(SimLinkTest, HandshakeSendsRequestAndLoaderAndReadsTheVersion) {
    InitKernel();
    StartSim();
    EXPECT_EQ(dl_GetDlProgress(), -10);
    ASSERT_EQ(dl_Rs232DlLd(), 0) << hooks_.log;
    EXPECT_EQ(dl_GetDlProgress(), -3);

    const auto requests = Frames('Q');
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes, (Bytes{0x1B, 0xF6, 0x02, 0x00, 0x52, 0x01, 0x53}));
    const auto loaders = Frames('L');
    ASSERT_EQ(loaders.size(), 1u);
    EXPECT_EQ(loaders[0].bytes, (Bytes{0x02, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0xDC}));
    EXPECT_TRUE(sim_->GetRecording().loader_running);
    EXPECT_TRUE(sim_->GetRecording().violations.empty());

    EXPECT_TRUE(
        hooks_.LogContains("-- Switch on the target now!\r\n"
                           "-- Get the BootCode [1] response.\r\n"
                           "-- Get the BootCode [2] response.\r\n"
                           "-- Get the BootCode [3] response.\r\n"
                           "-- Get the LOADER Version: LDR 1.00\r\n"))
        << hooks_.log;
    EXPECT_TRUE(hooks_.messages.empty());
}

TEST_F(SimLinkTest, WakeUpBytePrecedesEachWaitOnlyWhenAsked) {
    // Without the flag the host only listens; noise before the response is skipped.
    InitKernel();
    handset_sim::Options listening;
    listening.faults.noise_before_first_response = {0x00, 0xFF, 0x13};
    StartSim(listening);
    ASSERT_EQ(dl_Rs232DlLd(), 0) << hooks_.log;
    EXPECT_EQ(sim_->GetRecording().bytes_received, 7u + 7u);

    // A boot ROM that answers only a wake-up byte, and answers it at once: one byte.
    handset_sim::Options sleeping;
    sleeping.wakeup = true;
    sim_.reset();
    StartSim(sleeping);
    borvane::Kernel().WakeUp = 1;
    ASSERT_EQ(dl_Rs232DlLd(), 0) << hooks_.log;
    EXPECT_EQ(sim_->GetRecording().bytes_received, 1u + 7u + 7u);
    EXPECT_EQ(dl_GetDlProgress(), -3);
    EXPECT_TRUE(sim_->GetRecording().violations.empty());
}

TEST_F(SimLinkTest, NoVersionTextStillSucceeds) {
    InitKernel();
    handset_sim::Options options;
    options.faults.no_version_text = true;
    StartSim(options);
    ASSERT_EQ(dl_Rs232DlLd(), 0);
    EXPECT_TRUE(hooks_.LogContains("-- Get the LOADER Version: \r\n")) << hooks_.log;
}

// The version text of the last loader start stays readable after a release, for a
// front end that reports it once the run is over; the next start replaces it.
TEST_F(SimLinkTest, LoaderVersionIsKeptUntilTheNextStart) {
    char text[13];
    EXPECT_EQ(dl_GetLoaderVersion(nullptr, 13), -1);
    EXPECT_EQ(dl_GetLoaderVersion(text, 12), -1) << "a field that cannot hold 12 characters";

    InitKernel();
    handset_sim::Options twelve;
    twelve.version_text = "LDR 2.34-abc";
    StartSim(twelve);
    ASSERT_EQ(dl_Rs232DlLd(), 0);
    dl_Exit();
    ASSERT_EQ(dl_GetLoaderVersion(text, sizeof text), 12);
    EXPECT_STREQ(text, "LDR 2.34-abc");

    InitKernel();
    handset_sim::Options silent;
    silent.faults.no_version_text = true;
    sim_.reset();
    StartSim(silent);
    ASSERT_EQ(dl_Rs232DlLd(), 0);
    EXPECT_EQ(dl_GetLoaderVersion(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST_F(SimLinkTest, WrongBootResponsesGiveTheirStepsCode) {
    struct Case {
        int wrong_step;
        Bytes noise;
        int code;
        const char* log;
    };
    const Case cases[] = {
        // The six bytes after the first 0x1B are taken as they come, even when wrong.
        {1, {0x00, 0xFF}, -300, "-- error BootCode [1] response.\r\n"},
        {2, {}, -302, "-- error BootCode [2] response.\r\n"},
        {3, {}, -304, "-- error BootCode [3] response.\r\n"},
    };
    InitKernel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wrong_step);
        handset_sim::Options options;
        options.faults.wrong_boot_response = c.wrong_step;
        options.faults.noise_before_first_response = c.noise;
        sim_.reset();
        StartSim(options);
        hooks_.log.clear();
        EXPECT_EQ(dl_Rs232DlLd(), c.code);
        EXPECT_TRUE(hooks_.LogContains(c.log)) << hooks_.log;
        EXPECT_EQ(dl_GetDlProgress(), c.wrong_step == 1 ? -10 : -c.wrong_step + 1);
        EXPECT_TRUE(hooks_.messages.empty());
    }
}

TEST_F(SimLinkTest, StopRequestEndsTheEndlessFirstResponseWait) {
    InitKernel();
    handset_sim::Options options;
    options.faults.boot_rom_silent = true;
    StartSim(options);
    std::jthread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        dl_RequestStop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dl_Rs232DlLd(), -300);
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(10));  // the wait itself never ends
}

TEST_F(SimLinkTest, HangUpEndsTheFirstResponseWait) {
    InitKernel();
    handset_sim::Options options;
    options.faults.boot_rom_silent = true;
    options.faults.hangup_after_bytes = 1;  // the first wake-up byte hangs the line up
    StartSim(options);
    borvane::Kernel().WakeUp = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dl_Rs232DlLd(), -300);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
