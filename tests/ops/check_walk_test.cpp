// The verification walks a front end reads (dl_GetCheckWalk) to say where a reported
// difference lies, over devices and ranges set up directly in the kernel record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "borvane.h"
#include "image_fixture.h"

namespace imagetest {
namespace {

// Two devices: a boot-block device at 0 (four 8 KiB blocks, then 64 KiB blocks) and a
// uniform one at 0x01000000. A range of start all ones holds nothing.
class CheckWalkTest : public ImageTest {
protected:
    void SetUp() override {
        Configure({{0, 0x40000, 3, 0x10000, 4, 0x2000, 1}, Uniform(0x01000000, 4, 0x10000)});
    }
    void Ranges(uint32_t r0_start, uint32_t r0_len, uint32_t r1_start, uint32_t r1_len) {
        Dev(0).LowestAddr = r0_start;
        Dev(0).ImageLen = r0_len;
        Dev(1).LowestAddr = r1_start;
        Dev(1).ImageLen = r1_len;
    }
    void MarkAll() {
        SetMarks(0, "xxxxxxx");
        SetMarks(1, "xxxx");
    }
    static std::vector<BorvaneCheckEntry> Walk(int walk) {
        const int count = dl_GetCheckWalk(walk, nullptr, 0);
        EXPECT_GE(count, 0);
        std::vector<BorvaneCheckEntry> entries(static_cast<std::size_t>(count > 0 ? count : 0));
        EXPECT_EQ(dl_GetCheckWalk(walk, entries.data(), count), count);
        return entries;
    }
    static std::vector<uint32_t> Samples() {
        std::vector<uint32_t> firsts;
        for (const auto& e : Walk(BORVANE_WALK_FACTORY_CHECK)) {
            EXPECT_EQ(e.last, e.first + 7);
            firsts.push_back(e.first);
        }
        return firsts;
    }
};

void ExpectWindow(const BorvaneCheckEntry& e, uint32_t first, uint32_t last) {
    EXPECT_EQ(e.first, first);
    EXPECT_EQ(e.last, last);
}

TEST_F(CheckWalkTest, FactoryCheckSamplesTheLastEightBytesOfEachPiece) {
    // A range starting inside block 1 steps by 8 KiB pieces that straddle blocks; each
    // sample is the piece's last 8 bytes.
    Ranges(0x3000, 0x5000, 0xFFFFFFFF, 0);
    MarkAll();
    EXPECT_EQ(Samples(), (std::vector<uint32_t>{0x4FF8, 0x6FF8, 0x7FF8}));
    Ranges(0x10000, 0x20000, 0x01010000, 0x10001);
    EXPECT_EQ(Samples(), (std::vector<uint32_t>{0x1FFF8, 0x2FFF8, 0x0101FFF8, 0x0101FFF9}));
    // A piece that runs into a block the plan keeps is sampled where its marked part
    // ends: programming writes nothing past it.
    Ranges(0x3000, 0x5000, 0xFFFFFFFF, 0);
    SetMarks(0, "xxsxxxx");
    EXPECT_EQ(Samples()[0], 0x3FF8u);
}

TEST_F(CheckWalkTest, FullCheckWindowsHold128KiBOfPiecesEach) {
    // Device 0's range holds 192 pieces of 1 KiB, device 1's 256.
    Ranges(0x0, 0x30000, 0x01000000, 0x40000);
    const auto windows = Walk(BORVANE_WALK_FULL_CHECK);
    ASSERT_EQ(windows.size(), 4u);  // a check value of 8197 names no window
    ExpectWindow(windows[0], 0x0, 0x1FFFF);
    // Pieces 128..255 straddle the two devices.
    ExpectWindow(windows[1], 0x20000, 0x0100FFFF);
    ExpectWindow(windows[2], 0x01010000, 0x0102FFFF);
}

TEST_F(CheckWalkTest, CheckOfWhatProgrammingWritesCountsOnlyPiecesInMarkedBlocks) {
    // Device 0: blocks 0-3 of 8 KiB, 4-6 of 64 KiB; only block 5 (0x18000..0x27FFF) is
    // marked: its 64 pieces make one short window.
    Ranges(0x0, 0x30000, 0x01000000, 0x40000);
    SetMarks(0, ".....x.");
    auto windows = Walk(BORVANE_WALK_PROGRAMMED_CHECK);
    ASSERT_EQ(windows.size(), 1u);
    ExpectWindow(windows[0], 0x18000, 0x27FFF);
    // With device 1's first block (0x01000000..) marked too, the first 128 compared
    // pieces reach from block 5 into device 1: 64 pieces there, 64 from 0x01000000.
    SetMarks(1, "x...");
    windows = Walk(BORVANE_WALK_PROGRAMMED_CHECK);
    ASSERT_EQ(windows.size(), 1u);
    ExpectWindow(windows[0], 0x18000, 0x0100FFFF);
    // A piece counts when any of its bytes lies in a marked block.
    Ranges(0x7F00, 0x400, 0xFFFFFFFF, 0);
    SetMarks(0, "....x..");
    SetMarks(1, "....");
    windows = Walk(BORVANE_WALK_PROGRAMMED_CHECK);
    ASSERT_EQ(windows.size(), 1u);
    ExpectWindow(windows[0], 0x7F00, 0x82FF);
}

TEST_F(CheckWalkTest, BadArgumentsAndNoImage) {
    Ranges(0x0, 0x30000, 0xFFFFFFFF, 0);
    BorvaneCheckEntry entry{};
    EXPECT_EQ(dl_GetCheckWalk(3, &entry, 1), -1);
    EXPECT_EQ(dl_GetCheckWalk(-1, &entry, 1), -1);
    EXPECT_EQ(dl_GetCheckWalk(BORVANE_WALK_FULL_CHECK, &entry, -1), -1);
    EXPECT_EQ(dl_GetCheckWalk(BORVANE_WALK_FULL_CHECK, nullptr, 1), -1);
    // A capacity below the count writes only what fits and still returns the count.
    EXPECT_EQ(dl_GetCheckWalk(BORVANE_WALK_FULL_CHECK, &entry, 1), 2);
    ExpectWindow(entry, 0x0, 0x1FFFF);
    dl_Exit();
    EXPECT_EQ(dl_GetCheckWalk(BORVANE_WALK_FACTORY_CHECK, nullptr, 0), 0);
    EXPECT_EQ(dl_GetCheckWalk(BORVANE_WALK_FULL_CHECK, nullptr, 0), 0);
}

}  // namespace
}  // namespace imagetest
