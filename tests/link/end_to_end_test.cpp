// A whole download through the exported operations: initialise, convert, open, meet the
// boot ROM, read the stamps, erase, program, read back and compare with the handset.
#include <cstring>
#include <set>
#include <thread>

#include "link/loader_commands.h"
#include "link_sim_fixture.h"

namespace {

using linktest::SimLinkTest;
using Bytes = std::vector<uint8_t>;

// Two devices; the image spans the end of the first and the start of the second, and
// begins inside a block.
const std::string kTwoDeviceLayout =
    "[FLASH_DEVICE_0]\nPhyStartAddr=0x0\nPhyLen=0x20000\nNumOfParaBlk=4\nParaBlkSize=0x2000\n"
    "NumOfMainBlk=3\nMainBlkSize=0x8000\nBootDevice=1\nFlashType=intel\nProgramOp=buffer\n"
    "[FLASH_DEVICE_1]\nPhyStartAddr=0x20000\nPhyLen=0x20000\nNumOfMainBlk=2\n"
    "MainBlkSize=0x10000\nBootDevice=0\nFlashType=amd\nProgramOp=word\n"
    "[VER_STAMP_INFO]\nVerHwIdAddr=0x3FF00\nVerSwIdAddr=0x3FF20\n"
    "TimeStampIdAddr=0x3FF40\nSeedIdAddr=0x3FF60\n";

TEST_F(SimLinkTest, DownloadEndToEnd) {
    InitKernel(kTwoDeviceLayout);
    handset_sim::Options options;
    StartSim(options);
    // Old contents that the erase must clear where the image goes.
    sim_->PokeFlash(0x3000, Bytes(0x1000, 0x00));
    sim_->PokeFlash(0x3FF00, Bytes(128, 0x5C));

    const uint32_t image_start = 0x3100;
    const Bytes image = linktest::Pattern(0x30000 - 0x3100 + 0x5000, 5);
    Convert(image_start, image);
    const int blocks = dl_GetConvertImgBlock();
    ASSERT_GT(blocks, 0);

    // Watch the progress value from another thread, as a front end's timer does.
    std::set<int> seen;
    std::jthread watcher([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            seen.insert(dl_GetDlProgress());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    ASSERT_EQ(dl_Rs232DlLd(), 0) << hooks_.log;
    EXPECT_EQ(dl_GetDlProgress(), -3);
    ASSERT_EQ(dl_CheckTargetVerStamp(), 0);
    EXPECT_EQ(
        Bytes(borvane::Kernel().TargetStamp[3].begin(), borvane::Kernel().TargetStamp[3].end()),
        Bytes(32, 0x5C));
    ASSERT_EQ(dl_EraseFlash(), 0) << hooks_.log;
    EXPECT_EQ(dl_GetDlProgress(), 4096 + blocks);
    ASSERT_EQ(dl_ProgramFlash(), 0) << hooks_.log;
    EXPECT_EQ(dl_GetDlProgress(), blocks);
    watcher.request_stop();
    watcher.join();
    // Every value seen belongs to a phase the sequence passes through.
    for (int value : seen) {
        const bool legal = value == -5 || (value >= -3 && value <= -1) ||
                           (value >= 0 && value <= blocks) ||
                           (value >= 4096 && value <= 4096 + blocks);
        EXPECT_TRUE(legal) << value;
    }

    const Bytes flash = sim_->Flash();
    ASSERT_EQ(flash.size(), 0x40000u);
    EXPECT_EQ(Bytes(flash.begin() + image_start, flash.begin() + image_start + image.size()),
              image);
    EXPECT_EQ(flash[0x3000], 0xFF);  // erased before the image, and left so
    EXPECT_TRUE(sim_->GetRecording().violations.empty());

    // Read the whole handset back and compare it with the simulator's flash.
    ASSERT_EQ(borvane::link::ReadAllRegions(), 0);
    const auto& k = borvane::Kernel();
    Bytes back(0x40000);
    std::memcpy(back.data(), k.Device[0].ImageBuffer.get(), 0x20000);
    std::memcpy(back.data() + 0x20000, k.Device[1].ImageBuffer.get(), 0x20000);
    EXPECT_EQ(back, flash);
    EXPECT_EQ(dl_GetDlProgress(), 12288 + 7 + 2);

    EXPECT_EQ(dl_ResetTarget(), 1);
    dl_CloseComPort();
    EXPECT_TRUE(hooks_.messages.empty());
}

}  // namespace
