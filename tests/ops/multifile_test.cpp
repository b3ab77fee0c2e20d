// The multi-file sequence against the simulated handset: order of steps, teardown of
// every failing step, the erase rule, skip regions and region forcing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "borvane.h"
#include "link/serial_port.h"
#include "ops_fixture.h"
#include "state/kernel_state.h"

namespace opstest {
namespace {

int MarkOf(int device, int block) {
    unsigned start = 0, size = 0;
    int mark = -1;
    EXPECT_EQ(dl_GetBlockInfo(device, block, &start, &size, &mark), 0);
    return mark;
}

class MultiFileTest : public OpsTest {};

// Image over the parameter blocks 0..2 and main blocks 0..1 of device 0, and device 1's
// first block.
std::vector<Record> TwoDeviceImage() {
    return {{kDev0Start, Pattern(kDev0Start, 3 * kParaSize)},
            {Dev0Main(0), Pattern(Dev0Main(0), 2 * kMainSize)},
            {kDev1Start, Pattern(kDev1Start, kMainSize)}};
}

TEST_F(MultiFileTest, WholeSequenceProgramsVerifiesAndReleases) {
    auto& sim = StartSim();
    const auto records = TwoDeviceImage();
    const std::string image = WriteImage("Vovu.app.mot", records);

    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0) << hooks_.log;
    EXPECT_EQ(MultiFile_QueryFlash(), 0);
    ASSERT_EQ(MultiFile_Convert(image.c_str(), 1), 0);
    // Parameter blocks 0..2 (the boot run released), main blocks 0 and 1, device 1 block 0.
    EXPECT_EQ(ReportNumOfMotBlock(), 6);
    ASSERT_EQ(MultiFile_Erase(0, 0, 0), 0);
    ASSERT_EQ(MultiFile_Dl(nullptr), 0);
    EXPECT_EQ(MultiFile_FactoryCheck(), 0);
    EXPECT_EQ(MultiFile_CheckTargetWithImgData(), 0);
    EXPECT_EQ(MultiFile_End(), 0);

    const std::vector<uint8_t> flash = sim.Flash();
    for (const Record& r : records) {
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(),
                               flash.begin() + static_cast<long>(FlashOffset(r.address))))
            << "at 0x" << std::hex << r.address;
    }
    EXPECT_TRUE(EndedWithReset()) << "the sequence ends with the reset";
    // The steps' commands in order, runs of one kind folded (a block's 'M' chunks count
    // with its 'p' header): boot request and loader, two queries, erases, stamp reads,
    // programming, block tails and the full comparison, reset.
    const auto recording = sim.GetRecording();
    std::string order;
    for (const handset_sim::Frame& f : recording.frames) {
        const char kind = f.command == 'M' ? 'p' : f.command;
        if (order.empty() || order.back() != kind) order += kind;
    }
    EXPECT_EQ(order, "QLqerpr0");
    EXPECT_TRUE(recording.violations.empty());
    ExpectReleased();
}

// A second file reuses the link; each conversion replaces the plan of the previous one.
TEST_F(MultiFileTest, SecondFileUsesTheSameLink) {
    auto& sim = StartSim();
    const std::vector<Record> first = {{Dev0Main(1), Pattern(Dev0Main(1), 64, 1)}};
    const std::vector<Record> second = {{kDev1Start + kMainSize, Pattern(kDev1Start, 100, 2)}};
    const std::string a = WriteImage("a.mot", first);
    const std::string b = WriteImage("b.mot", second);

    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
    for (const std::string& path : {a, b}) {
        ASSERT_EQ(MultiFile_Convert(path.c_str(), 0), 0);
        EXPECT_EQ(ReportNumOfMotBlock(), 1);
        ASSERT_EQ(MultiFile_Dl("ignored"), 0);
        ASSERT_EQ(MultiFile_FactoryCheck(), 0);
    }
    EXPECT_EQ(MultiFile_End(), 0);
    const auto flash = sim.Flash();
    EXPECT_EQ(flash[FlashOffset(Dev0Main(1))], first[0].bytes[0]);
    EXPECT_EQ(flash[FlashOffset(kDev1Start + kMainSize + 99)], second[0].bytes[99]);
    EXPECT_EQ(sim.GetRecording().slave_opens, 1);
}

// Failures before the simulator is involved, each released with its own line.
TEST_F(MultiFileTest, InitFailuresReleaseTheKernel) {
    struct Case {
        const char* name;
        std::function<void(OpsTest&)> arrange;
        const char* port;
        int code;
        const char* line;
    };
    // In this order: each case leaves the start directory broken for the next one.
    const std::vector<Case> cases = {
        {"port missing", [](OpsTest&) {}, "/nonexistent/tty", -320,
         "-- error code in dl_OpenComPort(): -320\r\n"},
        {"no r_INTEL.mot but LoaderFile present",
         [](OpsTest& t) {
             t.dir_.Write("config.ini",
                          "[LOADER_MOT_FILE]\r\nLoaderFile=fldev.ini\r\n"
                          "[FLASH_DEVICE_EXTENDED_INI_FILE]\r\nFlDevIni0=fldev.ini\r\n");
             std::filesystem::remove(t.dir_ / "r_INTEL.mot");
         },
         "/dev/null", -317, "-- error code in dl_ConvertLd(): -317\r\n"},
        {"no config.ini", [](OpsTest& t) { std::filesystem::remove(t.dir_ / "config.ini"); },
         "/dev/null", -310, "-- error code in dl_Init(): -310\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        char field[16] = {};
        std::snprintf(field, sizeof field, "%s", c.port);
        hooks_.log.clear();
        EXPECT_EQ(MultiFile_InitRs232(field, 115200, 0, 0), c.code);
        EXPECT_TRUE(hooks_.LogContains(c.line)) << hooks_.log;
        ExpectReleased();
    }
}

// Every step of the sequence, failing in turn on a faulty handset: the step's code and
// line, nothing after it, and the kernel released with the line closed.
TEST_F(MultiFileTest, EachFailingStepTearsDown) {
    struct Case {
        const char* name;
        handset_sim::Faults faults;
        int failing_step;  // 0 init, 1 erase, 2 dl, 3 factory check
        int code;
        const char* line;
    };
    auto faults = [](auto set) {
        handset_sim::Faults f;
        set(f);
        return f;
    };
    const std::vector<Case> cases = {
        {"wrong first boot response", faults([](auto& f) { f.wrong_boot_response = 1; }), 0, -300,
         "-- error code in dl_Rs232DlLd(): -300\r\n"},
        {"erase refused", faults([](auto& f) { f.wrong_reply_at_erase = 2; }), 1, -328,
         "-- error code in dl_EraseFlash(): -328\r\n"},
        {"stamp read short", faults([](auto& f) { f.short_read_at = 2; }), 2, -345,
         "-- error code in dl_CheckTargetVerStamp(): -345\r\n"},
        {"sector refused", faults([](auto& f) { f.wrong_reply_at_block = 2; }), 2, -326,
         "-- error code in dl_ProgramFlash(): -326\r\n"},
        // The four stamp reads come first, so the fifth read is the first block tail.
        {"tail read short", faults([](auto& f) { f.short_read_at = 5; }), 3, -345,
         "-- error code in Debug_CompareCheckSumList(): -345\r\n"},
    };
    const std::string image = WriteImage("Vovu.x.mot", TwoDeviceImage());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim(c.faults);
        hooks_.log.clear();
        int step = 0;
        int rc = MultiFile_InitRs232(port_field(), 115200, 0, 0);
        if (rc == 0) {
            ASSERT_EQ(MultiFile_Convert(image.c_str(), 0), 0);
            step = 1;
            rc = MultiFile_Erase(0, 0, 0);
        }
        if (rc == 0) {
            step = 2;
            rc = MultiFile_Dl(image.c_str());
        }
        if (rc == 0) {
            step = 3;
            rc = MultiFile_FactoryCheck();
        }
        EXPECT_EQ(step, c.failing_step);
        EXPECT_EQ(rc, c.code);
        EXPECT_TRUE(hooks_.LogContains(c.line)) << hooks_.log;
        ExpectReleased();
        dl_Exit();
        sim_.reset();
    }
}

// Erase(0, 0, 0) erases what the plan marks; forcing brings skipped blocks back; a
// length without the flag is ignored.
TEST_F(MultiFileTest, EraseFollowsThePlanAndRegionForcing) {
    auto& sim = StartSim();
    // Parameter blocks 0..3 and main blocks 3..5 (index 7, 8 skipped, 9).
    const std::string image =
        WriteImage("LP.x.mot", {{kDev0Start, Pattern(kDev0Start, 4 * kParaSize)},
                                {Dev0Main(3), Pattern(Dev0Main(3), 3 * kMainSize)}});
    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);

    struct Case {
        unsigned address, length;
        int force;
        std::vector<uint32_t> erased;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, {0x2000, 0x3000, Dev0Main(3), Dev0Main(5)}},
        {kSkipMainAddr, kMainSize, 0, {0x2000, 0x3000, Dev0Main(3), Dev0Main(5)}},
        // Two blocks' worth from the skipped main block: it and the next, plus the plan.
        {kSkipMainAddr - kMainSize,
         2 * kMainSize,
         1,
         {0x2000, 0x3000, Dev0Main(3), Dev0Main(4), Dev0Main(5)}},
        // The skipped boot blocks: a piece starting inside block 0 reaches into block 1.
        {0x0800, 0x1000, 1, {0x0000, 0x1000, 0x2000, 0x3000, Dev0Main(3), Dev0Main(5)}},
        // A block the image does not touch at all.
        {kDev1Start + 0x10, 1, 1, {0x2000, 0x3000, Dev0Main(3), Dev0Main(5), kDev1Start}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << "+" << c.length);
        ASSERT_EQ(MultiFile_Convert(image.c_str(), 0), 0);
        sim.ClearRecording();
        ASSERT_EQ(MultiFile_Erase(c.address, c.length, c.force), 0);
        std::vector<uint32_t> erased = EraseAddresses();
        std::sort(erased.begin(), erased.end());
        EXPECT_EQ(erased, c.erased);
    }
}

TEST_F(MultiFileTest, SkipRegionsAndTheLeadingSkipRun) {
    // Data in every parameter block and main blocks 3..5 (block 8 is in a skip region).
    const std::string image =
        WriteImage("x.mot", {{kDev0Start, Pattern(kDev0Start, 4 * kParaSize)},
                             {Dev0Main(3), Pattern(Dev0Main(3), 3 * kMainSize)}});
    ASSERT_EQ(dl_InitExtended(0), 0);
    struct Case {
        int all_regions;
        std::vector<int> marks;  // device 0, blocks 0..9
        int blocks;
    };
    const std::vector<Case> cases = {
        {0, {'s', 's', 'x', 'x', 0, 0, 0, 'x', 's', 'x'}, 4},
        {1, {'x', 'x', 'x', 'x', 0, 0, 0, 'x', 's', 'x'}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.all_regions);
        ASSERT_EQ(MultiFile_Convert(image.c_str(), c.all_regions), 0);
        std::vector<int> marks;
        for (int b = 0; b < 10; ++b) marks.push_back(MarkOf(0, b));
        EXPECT_EQ(marks, c.marks);
        EXPECT_EQ(ReportNumOfMotBlock(), c.blocks);
    }
    hooks_.log.clear();
    EXPECT_EQ(MultiFile_Convert((dir_ / "missing.mot").c_str(), 0), -318);
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_ConvertImg(): -318\r\n")) << hooks_.log;
    ExpectReleased();
}

// A caller's field of 16 bytes whose name fills it completely is cut inside the field:
// the kernel never reads past the 16 bytes (the field sits on the heap so that the
// address sanitizer would see a read beyond it).
TEST_F(MultiFileTest, PortNameFieldIsReadWithinSixteenBytes) {
    std::vector<char> field(16, 'A');
    field[0] = '/';
    EXPECT_EQ(MultiFile_InitRs232(field.data(), 115200, 0, 0), -320);
    ExpectReleased();
}

// Over JTAG without an emulator library in the start directory the start fails and the
// sequence releases the kernel like any other step.
TEST_F(MultiFileTest, JtagStartFailureTearsDown) {
    StartSim();
    EXPECT_EQ(MultiFile_InitJtag(port_field(), 115200, 0, 0), -330);
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_JtagDlLd(): -330\r\n")) << hooks_.log;
    ExpectReleased();
}

}  // namespace
}  // namespace opstest
