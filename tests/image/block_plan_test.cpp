/*
 * Checks how MarkBlocks turns an address span into block marks across the configured devices,
 * which device FindDevice picks for an address, and what the reset and the block and length totals
 * report. Tests seed BlockMark with SetMarks and read it back with Marks, where '.' stands for an
 * empty mark.
 */
#include "image/block_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "borvane.h"
#include "image/block_walk.h"
#include "image_fixture.h"

namespace imagetest {
namespace {

using borvane::image::FindDevice;
using borvane::image::MarkBlocks;
using borvane::image::MarkMode;

// Device 0: four 4 KiB parameter blocks at 0x10000, then four 16 KiB main blocks
// (blocks 0..7, ending at 0x24000). Device 1: four 4 KiB blocks at 0x100000.
class BlockPlanTest : public ImageTest {
protected:
    void SetUp() override {
        Configure({{0x10000, 0x14000, 4, 0x4000, 4, 0x1000, 1}, Uniform(0x100000, 4, 0x1000)});
    }
};

// block is the expected return of MarkBlocks; marks0 and marks1 are the expected marks of device
// 0's eight blocks and device 1's four.
struct MarkCase {
    const char* name;
    uint32_t address;
    uint32_t length;
    uint32_t block;
    const char* marks0;
    const char* marks1;
};

TEST_F(BlockPlanTest, ProgramMarksTheBlockAndOnlyTheOneAfterIt) {
    const MarkCase cases[] = {
        {"inside one block", 0x11010, 0x10, 1, ".x......", "...."},
        {"ends on the block end", 0x11000, 0x1000, 1, ".x......", "...."},
        {"empty span", 0x14000, 0, 4, "....x...", "...."},
        {"crosses from a parameter into a main block", 0x13FF0, 0x20, 3, "...xx...", "...."},
        {"reaches over three blocks", 0x10800, 0x3000, 0, "xx......", "...."},
        {"runs past the last block of the map", 0x23FF0, 0x100, 7, ".......x", "...."},
        {"second device", 0x100FF0, 0x20, 0, "........", "xx.."},
        {"above every device falls back to blocks 0 and 1", 0x05000000, 4, 0, "xx......", "...."},
        {"below every device falls back to block 0", 0x0, 4, 0, "x.......", "...."},
    };
    // Only the first block is marked, plus the next one when the span ends past it: 0x10800 +
    // 0x3000 ends in block 3, yet only blocks 0 and 1 get 'x'.
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each string is one entry longer than its map, so BlockMark[8] starts empty in every
        // case.
        SetMarks(0, ".........");
        SetMarks(1, ".....");
        EXPECT_EQ(MarkBlocks(c.address, c.length, MarkMode::Program), c.block);
        EXPECT_EQ(Marks(0, 8), c.marks0);
        EXPECT_EQ(Marks(1, 4), c.marks1);
        EXPECT_EQ(Dev(0).BlockMark[8], 0) << "nothing is marked beyond the device's map";
    }
}

TEST_F(BlockPlanTest, SkipTurnsOnlyProgramMarksAndLookupChangesNothing) {
    SetMarks(0, "x.xs.x..");
    // Skip turns 'x' into 's', leaves '.' and 's' as they are, and returns the first block.
    EXPECT_EQ(MarkBlocks(0x10FF0, 0x20, MarkMode::Skip), 0u);  // blocks 0 and 1
    EXPECT_EQ(Marks(0, 8), "s.xs.x..");
    EXPECT_EQ(MarkBlocks(0x12FF0, 0x20, MarkMode::Skip), 2u);  // blocks 2 and 3
    EXPECT_EQ(Marks(0, 8), "s.ss.x..");
    // 0x18000 − 0x14000 = 0x4000 is the start of the second main block, so the index is 5.
    EXPECT_EQ(borvane::image::BlockIndexIn(Dev(0), 0x18000), 5u);
    EXPECT_EQ(Marks(0, 8), "s.ss.x..");
}

TEST_F(BlockPlanTest, OverlappingDevicesFindTheHighestButMarkTheLowest) {
    Configure({Uniform(0, 4, 0x1000), Uniform(0x2000, 2, 0x1000)});
    EXPECT_EQ(FindDevice(0x2800), 1u);
    EXPECT_EQ(FindDevice(0x0800), 0u);
    EXPECT_EQ(FindDevice(0x9000), 0u) << "no device: 0";
    // 0x2800 lies in both devices: FindDevice answers 1, but the block marked is device 0's block
    // 2 (0x2000..0x3000).
    EXPECT_EQ(MarkBlocks(0x2800, 1, MarkMode::Program), 2u);
    EXPECT_EQ(Marks(0, 4), "..x.");
    EXPECT_EQ(Marks(1, 2), "..");
}

TEST_F(BlockPlanTest, DeviceAtTheTopOfTheAddressSpaceHoldsItsLastByte) {
    // Start plus length is 0x100000000, which is past 32 bits, so the case under test is the
    // device's last byte.
    Configure({Uniform(0, 2, 0x1000), Uniform(0xFFFF0000, 1, 0x10000)});
    EXPECT_EQ(FindDevice(0xFFFFFFFF), 1u);
    EXPECT_EQ(MarkBlocks(0xFFFFFFF0, 0x10, MarkMode::Program), 0u);
    EXPECT_EQ(Marks(1, 2), "x.");
    EXPECT_EQ(Marks(0, 2), "..");
}

TEST_F(BlockPlanTest, ResetPreparesEveryDeviceForANewImage) {
    for (int d = 0; d < 2; ++d) {
        std::memset(Dev(d).ImageBuffer.get(), 0x5A, Dev(d).BufferLen);
        Dev(d).BlockMark.fill('x');
        Dev(d).WriteCursor = 12;
        Dev(d).LowestAddr = 0x10000;
        Dev(d).ImageLen = 99;
    }
    borvane::image::ResetImageBookkeeping();
    for (int d = 0; d < 2; ++d) {
        const auto& dev = Dev(d);
        // fill('x') set every entry, so 1024 zeros means the whole array was cleared, not only the
        // mapped blocks.
        EXPECT_EQ(std::count(dev.BlockMark.begin(), dev.BlockMark.end(), 0), 1024);
        EXPECT_EQ(std::count(dev.ImageBuffer.get(), dev.ImageBuffer.get() + dev.PhyLen, 0xFF),
                  dev.PhyLen);
        EXPECT_EQ(dev.WriteCursor, 0u);
        EXPECT_EQ(dev.LowestAddr, 0xFFFFFFFFu);
        EXPECT_EQ(dev.ImageLen, 0u);
    }
}

TEST_F(BlockPlanTest, BlockCountAndLengthCoverOnlyDevicesTheImageTouches) {
    SetMarks(0, "x.xsx...");
    Dev(0).BlockMark[9] = 'x';  // beyond the map: never counted
    Dev(0).LowestAddr = 0x10000;
    Dev(0).ImageLen = 0x300;
    SetMarks(1, "xxxx");  // untouched: LowestAddr all ones
    Dev(1).ImageLen = 0;
    // Only 'x' marks inside the map of a device whose LowestAddr is set are counted: blocks 0, 2
    // and 4 of device 0, and not the 's' at 3.
    EXPECT_EQ(dl_GetConvertImgBlock(), 3);
    Dev(1).LowestAddr = 0x100000;
    Dev(1).ImageLen = 0x20;
    EXPECT_EQ(dl_GetConvertImgBlock(), 7);
    EXPECT_EQ(dl_GetConvertImgLen(), 0x320);
}

}  // namespace
}  // namespace imagetest
