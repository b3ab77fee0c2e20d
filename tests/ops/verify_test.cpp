// Verification against the simulated handset: the block tail lists of the factory check
// and the byte-for-byte comparison with its version marker rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "borvane.h"
#include "link/serial_port.h"
#include "ops/verify.h"
#include "ops_fixture.h"

namespace opstest {
namespace {

using borvane::ops::BlockTail;
using borvane::ops::Checksums;

BlockTail TailOf(const std::vector<uint8_t>& bytes, std::size_t end) {
    BlockTail tail{};
    std::memcpy(tail.data(), bytes.data() + end - 8, 8);
    return tail;
}

constexpr BlockTail kErased{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class VerifyTest : public OpsTest {};

// dl_GetFirstDifference after a comparison: the poked byte when the comparison found it
// (the image holds its complement there), nothing otherwise.
void ExpectFirstDifference(bool found, uint32_t address, uint8_t poked) {
    unsigned int at = 0;
    unsigned char expected = 0, handset = 0;
    const int rc = dl_GetFirstDifference(&at, &expected, &handset);
    if (!found) {
        EXPECT_EQ(rc, -1);
        return;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(at, address);
    EXPECT_EQ(handset, poked);
    EXPECT_EQ(expected, static_cast<uint8_t>(~poked));
}

// The reference list after conversion, without a handset.
TEST_F(VerifyTest, ReferenceListHasOneTailPerBlockWalked) {
    ASSERT_EQ(dl_InitExtended(0), 0);
    const auto main = Pattern(Dev0Main(0), 3 * kMainSize + kMainSize / 2);
    const auto para = Pattern(kDev0Start, 3 * kParaSize);

    struct Case {
        const char* name;
        std::vector<Record> records;
        std::vector<BlockTail> entries;
    };
    const std::vector<Case> cases = {
        {"three whole blocks and half a fourth",
         {{Dev0Main(0), main}},
         {TailOf(main, kMainSize), TailOf(main, 2 * kMainSize), TailOf(main, 3 * kMainSize),
          TailOf(main, main.size())}},
        // Blocks 0 and 1 lie in the skip region: they repeat the zeros before them.
        {"only the third block marked",
         {{kDev0Start, para}},
         {BlockTail{}, BlockTail{}, TailOf(para, 3 * kParaSize)}},
        // An unmarked block inside a range repeats the tail of the block before it: a
        // record at the start of main block 0 (whose tail is erased flash) and one that
        // ends main block 2 leave main block 1 unmarked.
        {"gap repeats the previous tail",
         {{Dev0Main(0), Pattern(Dev0Main(0), 16)},
          {Dev0Main(3) - 16, Pattern(Dev0Main(3) - 16, 16)}},
         {kErased, kErased, TailOf(Pattern(Dev0Main(3) - 16, 16), 16)}},
        // A piece of 3 bytes at the very start of device 1: its sample starts at the
        // device's first byte rather than before it.
        {"short piece at a device start",
         {{kDev1Start, {0x11, 0x22, 0x33}}},
         {BlockTail{0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteImage("ref.mot", c.records);
        ASSERT_EQ(MultiFile_Convert(path.c_str(), 0), 0);
        ASSERT_EQ(Checksums().count, static_cast<int>(c.entries.size()));
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(Checksums().reference[i], c.entries[i]) << "entry " << i;
        }
    }
    // The list belongs to the process, not to the kernel record: a release keeps it.
    const int count = Checksums().count;
    dl_Exit();
    EXPECT_EQ(Checksums().count, count);
}

// A walk over every block of both devices needs more than 512 entries' room.
TEST_F(VerifyTest, ReferenceListCoversEveryBlockOfLargeLayouts) {
    std::string ini =
        "[FLASH_DEVICE_0]\r\nPhyStartAddr=0\r\nPhyLen=0x100000\r\n"
        "NumOfMainBlk=1024\r\nMainBlkSize=0x400\r\nBootDevice=0\r\n"
        "[FLASH_DEVICE_1]\r\nPhyStartAddr=0x100000\r\nPhyLen=0x100000\r\n"
        "NumOfMainBlk=1024\r\nMainBlkSize=0x400\r\nBootDevice=0\r\n";
    dir_.Write("fldev.ini", ini);
    ASSERT_EQ(dl_InitExtended(0), 0);
    // 8 bytes at the start of every block of both devices.
    std::vector<Record> records;
    for (uint32_t a = 0; a < 0x200000; a += 0x400) records.push_back({a, Pattern(a, 8)});
    const std::string path = WriteImage("big.mot", records);
    ASSERT_EQ(MultiFile_Convert(path.c_str(), 0), 0);
    ASSERT_EQ(Checksums().count, 2048);
    EXPECT_EQ(Checksums().reference[2047], TailOf(records.back().bytes, 8));
}

TEST_F(VerifyTest, FactoryCheckReportsTheFirstDifferingBlock) {
    const auto main = Pattern(Dev0Main(0), 3 * kMainSize);
    const auto para = Pattern(kDev0Start, 3 * kParaSize);
    struct Case {
        const char* name;
        std::vector<Record> records;
        uint32_t poke;  // a byte of the handset changed after programming
        int result;
    };
    const std::vector<Case> cases = {
        {"second of three marked blocks", {{Dev0Main(0), main}}, Dev0Main(2) - 1, 2},
        {"only the third block marked", {{kDev0Start, para}}, 3 * kParaSize - 8, 3},
        {"a difference outside every tail goes unseen", {{Dev0Main(0), main}}, Dev0Main(1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& sim = StartSim();
        const std::string path = WriteImage("f.mot", c.records);
        ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
        ASSERT_EQ(MultiFile_Convert(path.c_str(), 0), 0);
        ASSERT_EQ(MultiFile_Dl(path.c_str()), 0);
        const auto poked = static_cast<uint8_t>(~sim.Flash()[FlashOffset(c.poke)]);
        sim.PokeFlash(c.poke, {poked});
        hooks_.log.clear();
        EXPECT_EQ(MultiFile_FactoryCheck(), c.result);
        ExpectFirstDifference(c.result != 0, c.poke, poked);
        if (c.result != 0) {
            const std::string line =
                "-- error code in Debug_CompareCheckSumList(): " + std::to_string(c.result) +
                "\r\n";
            EXPECT_TRUE(hooks_.LogContains(line)) << hooks_.log;
            ExpectReleased();
        }
        dl_Exit();
        sim_.reset();
    }
}

// A bit that cannot be programmed to 0 shows up as the block that holds it, through the
// link-first one-shot pair.
TEST_F(VerifyTest, StuckBitFailsTheOneShotDownloadWithItsBlock) {
    handset_sim::Faults faults;
    faults.stuck_bit_address = kDev1Start + 2 * kMainSize - 1;
    faults.stuck_bit_mask = 0x80;
    StartSim(faults);
    std::vector<uint8_t> bytes(3 * kMainSize, 0x00);
    const std::string path = WriteImage("s.mot", {{kDev1Start, bytes}});
    ASSERT_EQ(dl_flexDM(port(), 115200, 0, 0), 0);
    EXPECT_EQ(dl_DownloadRS232(path.c_str(), 0), 2);
    ExpectReleased();
}

class ImageCompareTest : public OpsTest {
public:
    // Links, converts the records and puts them into the handset as they are.
    void Prepare(const std::vector<Record>& records) {
        StartSim();
        const std::string path = WriteImage("c.mot", records);
        ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
        ASSERT_EQ(MultiFile_Convert(path.c_str(), 0), 0);
        PokeRecords(records);
    }
};

TEST_F(ImageCompareTest, DifferenceValueTellsWhereItLies) {
    // 192 KiB in device 0 and 128 KiB in device 1: 320 pieces of 1 KiB.
    const std::vector<Record> records = {{Dev0Main(0), Pattern(Dev0Main(0), 6 * kMainSize)},
                                         {kDev1Start, Pattern(kDev1Start, kDev1Len)}};
    struct Case {
        int64_t poke;  // -1: none
        int result;
    };
    const std::vector<Case> cases = {
        {-1, 0},
        {Dev0Main(0) + 1000, 8193},
        // Piece 301 (300 equal pieces before it) lies in device 1.
        {kDev1Start + (300 - 192) * 1024 + 5, 8195},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poke);
        Prepare(records);
        uint8_t poked = 0;
        if (c.poke >= 0) {
            const auto at = static_cast<uint32_t>(c.poke);
            poked = static_cast<uint8_t>(~sim_->Flash()[FlashOffset(at)]);
            sim_->PokeFlash(at, {poked});
        }
        hooks_.log.clear();
        EXPECT_EQ(MultiFile_CheckTargetWithImgData(), c.result);
        ExpectFirstDifference(c.result != 0, static_cast<uint32_t>(c.poke), poked);
        if (c.result != 0) {
            EXPECT_TRUE(hooks_.LogContains("-- error code in Debug_CheckTargetWithImgData(): " +
                                           std::to_string(c.result) + "\r\n"))
                << hooks_.log;
            ExpectReleased();
        } else {
            EXPECT_EQ(ReportProgress(), 8192 + 2);
        }
        dl_Exit();
        sim_.reset();
    }
}

// A short last piece may differ when the image holds the version marker there.
TEST_F(ImageCompareTest, VersionMarkerInAShortLastPieceIsAccepted) {
    const std::string marker_and_nul("VOVU.90.01.01\0", 14);
    struct Case {
        std::string tail;  // image bytes of the last piece
        int result;
    };
    const std::vector<Case> cases = {
        {"VOVU.90.01.01", 0},    {marker_and_nul, 0},          {"VOVU.90", 0},
        {"VOVU.90.01.02", 8193}, {marker_and_nul + "X", 8193},  // 15 bytes: too long for the marker
                                                                // rule
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        auto body = Pattern(Dev0Main(0), 1024);
        body.insert(body.end(), c.tail.begin(), c.tail.end());
        Prepare({{Dev0Main(0), body}});
        // The handset holds something else in place of the marker.
        sim_->PokeFlash(Dev0Main(0) + 1024, std::vector<uint8_t>(c.tail.size(), 0x5A));
        EXPECT_EQ(MultiFile_CheckTargetWithImgData(), c.result);
        dl_Exit();
        sim_.reset();
    }
}

std::vector<uint8_t> Inverted(std::vector<uint8_t> bytes) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(~b);
    return bytes;
}

// The comparison of what programming writes: only the blocks marked for programming
// count; the rest of the ranges (skip regions, blocks the image leaves out) may hold
// anything and is only counted when asked.
TEST_F(ImageCompareTest, ProgrammedBlocksComparisonLeavesTheOtherBlocksOut) {
    const std::vector<Record> whole_dev0 = {{kDev0Start, Pattern(kDev0Start, kDev0Len)}};
    // The handset's own bytes in both skip regions of device 0 (0x120 bytes).
    const std::vector<Record> own_skip_bytes = {
        {0x10, Inverted(Pattern(0x10, 0x100))},
        {kSkipMainAddr + 0x40, Inverted(Pattern(kSkipMainAddr + 0x40, 0x20))}};
    // Piece 123 of the marked blocks differs: 122 equal pieces lie before it, and with
    // the 8 skipped pieces counted there would be 130.
    const uint32_t late = Dev0Main(3) + 18 * 1024 + 3;
    const std::vector<Record> gap = {{Dev0Main(0), Pattern(Dev0Main(0), 16)},
                                     {Dev0Main(3) - 16, Pattern(Dev0Main(3) - 16, 16)}};
    struct Case {
        const char* name;
        std::vector<Record> image;
        std::vector<Record> handset;  // poked over the image after programming
        int strict;
        bool count_outside;
        int result;
        unsigned outside;
        int64_t first = -1;  // the first differing address, where the case names it
    };
    const std::vector<Case> cases = {
        {"skip regions differ, strict", whole_dev0, own_skip_bytes, 1, false, 8193, 0, 0x10},
        {"skip regions differ", whole_dev0, own_skip_bytes, 0, false, 0, 0},
        {"skip regions differ, counted", whole_dev0, own_skip_bytes, 0, true, 0, 0x120},
        {"a programmed byte differs",
         whole_dev0,
         {{late, Inverted(Pattern(late, 1))}},
         0,
         true,
         8193,
         0,
         late},
        {"range starts inside a skipped block",
         {{0x1F00, Pattern(0x1F00, 0x2100)}},
         {{0x1F00, Inverted(Pattern(0x1F00, 0x100))}},
         0,
         true,
         0,
         0x100},
        {"range starts inside a skipped block, strict",
         {{0x1F00, Pattern(0x1F00, 0x2100)}},
         {{0x1F00, Inverted(Pattern(0x1F00, 0x100))}},
         1,
         false,
         8193,
         0},
        {"block the image leaves out",
         gap,
         {{Dev0Main(1), Pattern(Dev0Main(1), kMainSize)}},
         0,
         true,
         0,
         kMainSize},
        {"block the image leaves out, strict",
         gap,
         {{Dev0Main(1), Pattern(Dev0Main(1), kMainSize)}},
         1,
         false,
         8193,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ / "sim-flash.bin");  // a handset erased before the image
        Prepare(c.image);
        PokeRecords(c.handset);
        unsigned outside = 12345;
        hooks_.log.clear();
        EXPECT_EQ(MultiFile_CheckTargetWithImgDataExtended(c.strict,
                                                           c.count_outside ? &outside : nullptr),
                  c.result);
        if (c.count_outside) {
            EXPECT_EQ(outside, c.outside);
        }
        if (c.first >= 0) {
            const auto at = static_cast<uint32_t>(c.first);
            ExpectFirstDifference(true, at, Inverted(Pattern(at, 1))[0]);
        } else if (c.result == 0) {
            ExpectFirstDifference(false, 0, 0);
        }
        if (c.result != 0) {
            EXPECT_TRUE(hooks_.LogContains("-- error code in Debug_CheckTargetWithImgData(): " +
                                           std::to_string(c.result) + "\r\n"))
                << hooks_.log;
            ExpectReleased();
        } else {
            EXPECT_TRUE(borvane::link::IsPortOpen());
        }
        dl_Exit();
        sim_.reset();
    }
}

TEST_F(ImageCompareTest, ProgrammedBlocksComparisonReadFailureReleases) {
    handset_sim::Faults faults;
    faults.short_read_at = 2;
    StartSim(faults);
    const std::vector<Record> image = {{Dev0Main(0), Pattern(Dev0Main(0), 4096)}};
    const std::string path = WriteImage("c.mot", image);
    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
    ASSERT_EQ(MultiFile_Convert(path.c_str(), 0), 0);
    PokeRecords(image);
    unsigned outside = 0;
    EXPECT_EQ(MultiFile_CheckTargetWithImgDataExtended(0, &outside), -345);
    EXPECT_TRUE(hooks_.LogContains("-- error code in Debug_CheckTargetWithImgData(): -345\r\n"));
    ExpectReleased();
}

TEST_F(ImageCompareTest, ReadFailureReturnsItsCodeAfterRelease) {
    handset_sim::Faults faults;
    faults.short_read_at = 2;
    StartSim(faults);
    const std::string path = WriteImage("c.mot", {{Dev0Main(0), Pattern(Dev0Main(0), 4096)}});
    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
    ASSERT_EQ(MultiFile_Convert(path.c_str(), 0), 0);
    PokeRecords({{Dev0Main(0), Pattern(Dev0Main(0), 4096)}});
    EXPECT_EQ(MultiFile_CheckTargetWithImgData(), -345);
    EXPECT_TRUE(hooks_.LogContains("-- error code in Debug_CheckTargetWithImgData(): -345\r\n"));
    ExpectReleased();
}

}  // namespace
}  // namespace opstest
