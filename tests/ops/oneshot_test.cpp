// The one-shot pairs against the simulated handset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "borvane.h"
#include "link/serial_port.h"
#include "ops/verify.h"
#include "ops_fixture.h"
#include "state/kernel_state.h"

namespace opstest {
namespace {

// Adds nothing to OpsTest, so each test starts from the fixture's freshly written config.ini,
// fldev.ini and loader file.
class OneShotTest : public OpsTest {};

// The cases show that only the low byte of the selector counts: 2 and 0x0102 convert a.mot (one
// block), 3 and 0x0203 convert b.mot (two records a main block apart, so two blocks), and 1 and
// 0x0104 fail in dl_ConvertImg with -318.
TEST_F(OneShotTest, FlexDmPicksThePathByTheSelectorsLowByte) {
    const std::vector<Record> a = {{Dev0Main(0), Pattern(Dev0Main(0), 100)}};
    const std::vector<Record> b = {{kDev1Start, Pattern(kDev1Start, 100)},
                                   {kDev1Start + kMainSize, Pattern(0, 10)}};
    WriteImage("a.mot", a);
    WriteImage("b.mot", b);
    // Relative paths: flexDM makes the start directory current before converting.
    const auto field_a = PathField("a.mot");
    const auto field_b = PathField("b.mot");
    // Moving to the root means the bare file names resolve only if flexDM itself switches to the
    // start directory.
    ASSERT_EQ(chdir("/"), 0);

    struct Case {
        int selector;
        int code;
        int blocks;
    };
    const std::vector<Case> cases = {{2, 0, 1},      {0x0102, 0, 1}, {3, 0, 2},
                                     {0x0203, 0, 2}, {1, -318, 0},   {0x0104, -318, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // Clearing the log before each case means LogContains only sees the lines from this case's
        // call.
        hooks_.log.clear();
        EXPECT_EQ(flexDM(field_a.data(), 0, field_b.data(), 12345, c.selector), c.code);
        if (c.code == 0) {
            EXPECT_EQ(ReportNumOfMotBlock(), c.blocks);
        } else {
            EXPECT_TRUE(hooks_.LogContains("-- error code in dl_ConvertImg(): -318\r\n"));
            ExpectReleased();
        }
        // Checked after failures as well, so the switch to the start directory holds on both
        // paths.
        EXPECT_EQ(std::filesystem::current_path(), dir_.path());
        // Releases the kernel so that the next selector starts from nothing loaded.
        dl_Exit();
    }
}

TEST_F(OneShotTest, FlexDmLeavesTheChecksumListAlone) {
    const std::string path = WriteImage("a.mot", {{Dev0Main(0), Pattern(0, 3 * kMainSize)}});
    ASSERT_EQ(dl_InitExtended(0), 0);
    ASSERT_EQ(MultiFile_Convert(path.c_str(), 0), 0);
    // Three whole main blocks give one entry each.
    ASSERT_EQ(borvane::ops::Checksums().count, 3);
    const auto field = PathField((dir_ / "b.mot").string());
    WriteImage("b.mot", {{Dev0Main(0), Pattern(0, 16)}});
    // The new image is a single 16-byte block, so a rebuilt list would hold one entry; the count
    // staying at 3 shows that flexDM leaves the list alone.
    ASSERT_EQ(flexDM(field.data(), 1, nullptr, 0, 2), 0);
    EXPECT_EQ(borvane::ops::Checksums().count, 3);
}

TEST_F(OneShotTest, FlexDmFailuresTearDown) {
    const auto field = PathField("a.mot");
    // The configured loader file exists, the one the conversion reads does not.
    dir_.Write("config.ini",
               "[FLASH_DEVICE_INI_FILE]\r\nFlDeviniFile=fldev.ini\r\n"
               "[LOADER_MOT_FILE]\r\nLoaderFile=fldev.ini\r\n");
    std::filesystem::remove(dir_ / "r_INTEL.mot");
    EXPECT_EQ(flexDM(field.data(), 0, nullptr, 0, 2), -317);
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_ConvertLd(): -317\r\n"));
    ExpectReleased();
    // Without config.ini the failure moves earlier, into dl_Init, and the kernel is still
    // released.
    std::filesystem::remove(dir_ / "config.ini");
    EXPECT_EQ(flexDM(field.data(), 0, nullptr, 0, 2), -310);
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_Init(): -310\r\n"));
    ExpectReleased();
}

TEST_F(OneShotTest, DownloadRs232ProgramsResetsAndReleases) {
    auto& sim = StartSim();
    // Pattern is keyed to the record's own address, so the image bytes can be compared with the
    // flash at the same address; kMainSize + 77 bytes run 77 bytes into the second main block.
    const std::vector<Record> records = {{Dev0Main(0), Pattern(Dev0Main(0), kMainSize + 77)}};
    const auto field = PathField(WriteImage("app.mot", records));
    ASSERT_EQ(flexDM(field.data(), 0, nullptr, 0, 2), 0);
    EXPECT_EQ(DownloadRS232(port_field(), 115200, 0), 0);
    const auto flash = sim.Flash();
    EXPECT_TRUE(std::equal(records[0].bytes.begin(), records[0].bytes.end(),
                           flash.begin() + static_cast<long>(FlashOffset(Dev0Main(0)))));
    const auto recording = sim.GetRecording();
    EXPECT_TRUE(EndedWithReset());
    // Counts erase frames ('e') in the whole recording.
    EXPECT_EQ(std::count_if(recording.frames.begin(), recording.frames.end(),
                            [](const handset_sim::Frame& f) { return f.command == 'e'; }),
              0)
        << "the one-shot pairs never erase on their own";
    ExpectReleased();
}

TEST_F(OneShotTest, DownloadRs232FailureTearsDown) {
    handset_sim::Faults faults;
    // The simulator answers wrongly at chunk 1, so programming fails in dl_ProgramFlash with -328.
    faults.wrong_reply_at_chunk = 1;
    StartSim(faults);
    const auto field = PathField(WriteImage("app.mot", {{Dev0Main(0), Pattern(0, 64)}}));
    ASSERT_EQ(flexDM(field.data(), 0, nullptr, 0, 2), 0);
    EXPECT_EQ(DownloadRS232(port_field(), 115200, 0), -328);
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_ProgramFlash(): -328\r\n"));
    ExpectReleased();
}

// Without an emulator library the JTAG start fails; the port and the image stay.
TEST_F(OneShotTest, DownloadJtagFailureKeepsTheKernel) {
    StartSim();
    const auto field = PathField(WriteImage("app.mot", {{Dev0Main(0), Pattern(0, 64)}}));
    ASSERT_EQ(flexDM(field.data(), 0, nullptr, 0, 2), 0);
    EXPECT_EQ(DownloadJtag(port_field(), 115200), -330);
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_JtagDlLd(): -330\r\n"));
    // Unlike the RS-232 failure, the port stays open, both devices from fldev.ini stay loaded and
    // the one converted block stays; the fixture's destructor releases them.
    EXPECT_TRUE(borvane::link::IsPortOpen());
    EXPECT_EQ(dl_GetDeviceCount(), 2);
    EXPECT_EQ(ReportNumOfMotBlock(), 1);
}

TEST_F(OneShotTest, LinkFirstPairDownloadsAndChecks) {
    auto& sim = StartSim();
    const std::vector<Record> records = {{kDev1Start, Pattern(kDev1Start, 2 * kMainSize)}};
    const std::string path = WriteImage("app.mot", records);
    // -10 is the value ExpectReleased expects when nothing is held, so no link exists yet.
    EXPECT_EQ(ReportProgress(), -10);
    ASSERT_EQ(dl_flexDM(port(), 115200, 0, 0), 0);
    EXPECT_EQ(ReportProgress(), -3);
    ASSERT_EQ(dl_DownloadRS232(path.c_str(), 0), 0);
    // 2 * kMainSize from kDev1Start fills two blocks of device 1, so the download left one
    // checksum entry per block.
    EXPECT_EQ(borvane::ops::Checksums().count, 2);
    const auto flash = sim.Flash();
    EXPECT_TRUE(std::equal(records[0].bytes.begin(), records[0].bytes.end(),
                           flash.begin() + static_cast<long>(FlashOffset(kDev1Start))));
    ExpectReleased();
}

}  // namespace
}  // namespace opstest
