// The read-only views: every index and span is checked against the tables and buffers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "borvane.h"
#include "state/kernel_state.h"
#include "support/kernel_fixture.h"

namespace {

// Each test starts from a scratch directory whose config names a device file and a loader file,
// with dl_Init already done; device 0 spans 0x40 bytes at 0x1000 in two 0x20-byte blocks, while
// device 1 has PhyLen 0, NumOfMainBlk 3 and NumOfParaBlk 1.
class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("config.ini",
                  "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=dev.ini\n"
                  "[LOADER_MOT_FILE]\nLoaderFile=r_INTEL.mot\n");
        dir.Write("r_INTEL.mot", "S9030000FC\n");
        dir.Write("dev.ini",
                  "[FLASH_DEVICE_0]\nPhyStartAddr=0x1000\nPhyLen=0x40\nNumOfMainBlk=2\n"
                  "MainBlkSize=0x20\nBootDevice=0\n"
                  "[FLASH_DEVICE_1]\nPhyLen=0\nNumOfMainBlk=3\nNumOfParaBlk=1\n");
        ASSERT_EQ(dl_Init(), 0);
    }

    testsupport::ScratchStartDir dir;
    testsupport::HookRecorder hooks;
};

TEST_F(ViewsTest, DeviceInfoDescribesEachDevice) {
    EXPECT_EQ(dl_GetDeviceCount(), 2);
    BorvaneDeviceInfo info{};
    ASSERT_EQ(dl_GetDeviceInfo(0, &info), 0);
    EXPECT_EQ(info.phy_start, 0x1000u);
    EXPECT_EQ(info.phy_len, 0x40u);
    EXPECT_EQ(info.block_count, 2u);
    EXPECT_EQ(info.boot_device, 0);
    ASSERT_EQ(dl_GetDeviceInfo(1, &info), 0);
    // Device 1 counts its three main blocks and one NumOfParaBlk block, 3 + 1 = 4.
    EXPECT_EQ(info.block_count, 4u);
    // Device 1 has no BootDevice key and reports 255.
    EXPECT_EQ(info.boot_device, 255);

    // Only indexes 0 and 1 are valid; 4 and 1 << 30 check that large values are refused too.
    for (int bad : {-1, 2, 4, 1 << 30}) EXPECT_EQ(dl_GetDeviceInfo(bad, &info), -1) << bad;
    EXPECT_EQ(dl_GetDeviceInfo(0, nullptr), -1);
}

TEST_F(ViewsTest, BlockInfoStaysInsideTheBlockCount) {
    // The mark is set after dl_Init, so the 'x' read below shows the view reads the live table.
    borvane::Kernel().Device[0].BlockMark[1] = borvane::kMarkProgram;
    unsigned start = 0, size = 0;
    int mark = -1;
    ASSERT_EQ(dl_GetBlockInfo(0, 1, &start, &size, &mark), 0);
    // Block 1 starts at 0x1000 + 1 * 0x20 = 0x1020.
    EXPECT_EQ(start, 0x1020u);
    EXPECT_EQ(size, 0x20u);
    EXPECT_EQ(mark, 'x');

    struct Case {
        int device, block;
    } bad[] = {{0, 2}, {0, -1}, {0, 1024}, {-1, 0}, {2, 0}, {1, 4}};
    for (const Case& c : bad) {
        EXPECT_EQ(dl_GetBlockInfo(c.device, c.block, &start, &size, &mark), -1)
            << c.device << "/" << c.block;
    }
    EXPECT_EQ(dl_GetBlockInfo(1, 3, &start, &size, &mark), 0);  // counted, though unmapped
    EXPECT_EQ(dl_GetBlockInfo(0, 0, nullptr, &size, &mark), -1);
    EXPECT_EQ(dl_GetBlockInfo(0, 0, &start, nullptr, &mark), -1);
    EXPECT_EQ(dl_GetBlockInfo(0, 0, &start, &size, nullptr), -1);
}

TEST_F(ViewsTest, ReadImageBytesRefusesSpansOutsideTheDevice) {
    auto& d0 = borvane::Kernel().Device[0];
    for (uint32_t i = 0; i < 0x40; ++i) d0.ImageBuffer[i] = static_cast<uint8_t>(i);

    std::array<uint8_t, 0x41> out{};
    // 0x3C + 4 ends exactly at 0x40, the device length, so the device's last byte is readable.
    ASSERT_EQ(dl_ReadImageBytes(0, 0x3C, out.data(), 4), 0);
    EXPECT_EQ(out[0], 0x3C);
    EXPECT_EQ(out[3], 0x3F);
    ASSERT_EQ(dl_ReadImageBytes(0, 0, out.data(), 0x40), 0);
    // An empty span at the very end is accepted even without an output buffer.
    EXPECT_EQ(dl_ReadImageBytes(0, 0x40, nullptr, 0), 0);

    struct Case {
        int device;
        unsigned offset, len;
    } bad[] = {
        {0, 0x3D, 4},        {0, 0, 0x41},        {0, 0x41, 0},
        {0, 0xFFFFFFFFu, 2}, {0, 2, 0xFFFFFFFFu}, {1, 0, 0},  // device 1 has no buffer (PhyLen 0)
        {2, 0, 1},           {-1, 0, 1},
    };
    // Offset 0xFFFFFFFF plus 2 wraps to 1 in 32 bits, yet such spans must still be refused.
    for (const Case& c : bad) {
        EXPECT_EQ(dl_ReadImageBytes(c.device, c.offset, out.data(), c.len), -1)
            << c.device << " " << c.offset << "+" << c.len;
    }
    // A non-empty span needs an output buffer.
    EXPECT_EQ(dl_ReadImageBytes(0, 0, nullptr, 1), -1);
}

// The view hands out the kernel's own bytes, without a copy, for exactly the spans that
// dl_ReadImageBytes copies.
TEST_F(ViewsTest, ViewImageBytesShowsTheBufferForTheSpansReadImageBytesCopies) {
    auto& d0 = borvane::Kernel().Device[0];
    for (uint32_t i = 0; i < 0x40; ++i) d0.ImageBuffer[i] = static_cast<uint8_t>(i);

    const void* view = nullptr;
    ASSERT_EQ(dl_ViewImageBytes(0, 0x3C, 4, &view), 0);
    EXPECT_EQ(view, d0.ImageBuffer.get() + 0x3C);
    ASSERT_EQ(dl_ViewImageBytes(0, 0, 0x40, &view), 0);
    EXPECT_EQ(view, d0.ImageBuffer.get());
    EXPECT_EQ(dl_ViewImageBytes(0, 0x40, 0, &view), 0);

    struct Case {
        int device;
        unsigned offset, len;
    } spans[] = {
        {0, 0x3D, 4}, {0, 0, 0x41}, {0, 0x41, 0}, {0, 0xFFFFFFFFu, 2}, {0, 2, 0xFFFFFFFFu},
        {1, 0, 0},    {2, 0, 1},    {-1, 0, 1},   {0, 0x10, 0x20},
    };
    uint8_t copy[0x41];
    for (const Case& c : spans) {
        SCOPED_TRACE(testing::Message() << c.device << " " << c.offset << "+" << c.len);
        // view starts non-null so that a refused call is seen to reset it to nullptr.
        view = &copy;
        const int read = dl_ReadImageBytes(c.device, c.offset, copy, c.len);
        // Both calls must accept or refuse the same spans, and an accepted view must show the
        // bytes the copy received.
        EXPECT_EQ(dl_ViewImageBytes(c.device, c.offset, c.len, &view), read);
        if (read == 0) {
            EXPECT_EQ(std::memcmp(view, copy, c.len), 0);
        } else {
            EXPECT_EQ(view, nullptr);
        }
    }
    EXPECT_EQ(dl_ViewImageBytes(0, 0, 1, nullptr), -1);
    dl_Exit();
    // Once dl_Exit has run, no view is handed out.
    EXPECT_EQ(dl_ViewImageBytes(0, 0, 1, &view), -1);
}

TEST_F(ViewsTest, ReadImageBytesEndsAtPhyLenWhenTheBufferIsLarger) {
    dir.Write("dev.ini",
              "[FLASH_DEVICE_0]\nPhyLen=0x10\nNumOfMainBlk=1\nMainBlkSize=0x10\n"
              "BootDevice=0\n");
    // Initialising again picks up the rewritten device file.
    ASSERT_EQ(dl_Init(), 0);
    // The buffer stays 0x40 bytes while PhyLen is 0x10, and reads end at PhyLen.
    EXPECT_EQ(borvane::Kernel().Device[0].BufferLen, 0x40u);
    uint8_t out[0x20];
    EXPECT_EQ(dl_ReadImageBytes(0, 0, out, 0x10), 0);
    EXPECT_EQ(dl_ReadImageBytes(0, 0, out, 0x11), -1);
}

TEST_F(ViewsTest, ViewsAfterExitSeeNoDevices) {
    // Indexes that were valid before dl_Exit are refused afterwards.
    dl_Exit();
    BorvaneDeviceInfo info{};
    unsigned start, size;
    int mark;
    uint8_t byte;
    EXPECT_EQ(dl_GetDeviceCount(), 0);
    EXPECT_EQ(dl_GetDeviceInfo(0, &info), -1);
    EXPECT_EQ(dl_GetBlockInfo(0, 0, &start, &size, &mark), -1);
    EXPECT_EQ(dl_ReadImageBytes(0, 0, &byte, 1), -1);
}

}  // namespace
