// The example start directory converts as the demo expects: every file fits the example
// flash devices, and the skip regions and the boot-core option act on the files as their
// layout intends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "borvane.h"
#include "image/skip_regions.h"
#include "state/kernel_state.h"
#include "support/kernel_fixture.h"

namespace {

class ExamplesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& names = borvane::Names();
        saved_ = names.StartDirectory;
        std::snprintf(names.StartDirectory, sizeof names.StartDirectory, "%s",
                      BORVANE_EXAMPLES_DIR);
        ASSERT_EQ(dl_InitExtended(0), 0) << hooks_.log;  // the two-device Q810
    }
    void TearDown() override {
        dl_Exit();
        auto& names = borvane::Names();
        std::snprintf(names.StartDirectory, sizeof names.StartDirectory, "%s", saved_.c_str());
    }

    // Converts an example and applies the skip regions (and the release on request), as
    // the multi-file sequence does.
    void Convert(const char* name, bool boot_core) {
        path_ = std::string(BORVANE_EXAMPLES_DIR) + "/" + name;
        ASSERT_EQ(dl_ConvertImg(path_.c_str()), 0) << hooks_.log;
        borvane::image::ApplySkipRegions();
        if (boot_core) borvane::image::ReleaseLeadingSkipRun();
    }
    std::string Marks(int device, int first, int n) {
        std::string out;
        for (int i = first; i < first + n; ++i) {
            const uint8_t m = borvane::Kernel().Device[device].BlockMark[i];
            out += m == 0 ? '.' : static_cast<char>(m);
        }
        return out;
    }
    const borvane::FlashDevice& Dev(int i) { return borvane::Kernel().Device[i]; }

    testsupport::HookRecorder hooks_;
    std::string saved_;
    std::string path_;
};

TEST_F(ExamplesTest, LoaderConverts) {
    ASSERT_EQ(dl_ConvertLd(), 0);
    EXPECT_EQ(borvane::Kernel().Loader.BaseAddr, 0x00800100u);
    EXPECT_GT(borvane::Kernel().Loader.Length, 1024u);
    EXPECT_LE(borvane::Kernel().Loader.Length, 2048u);
}

// Device 0: blocks 0..7 are 8 KiB, block 8 starts at 0x10000, block 8 + j at
// 0x10000 + j * 64 KiB; the skip regions are 0..0x20000 and 0x1F0000..0x200000.
TEST_F(ExamplesTest, VersionImageLiesAboveTheApplicationAndCarriesItsVersion) {
    Convert("Vovu.q810.mot", false);
    EXPECT_EQ(Dev(0).LowestAddr, 0xC0000u);
    EXPECT_EQ(Dev(0).ImageLen, 0x40000u);
    EXPECT_EQ(Marks(0, 18, 6), ".xxxx.");
    EXPECT_EQ(dl_GetConvertImgBlock(), 4);
    const std::string text = "VOVU.90.01.01";
    const uint8_t* image = Dev(0).ImageBuffer.get() + 0xC0000;
    EXPECT_NE(std::search(image, image + 0x40000, text.begin(), text.end()), image + 0x40000);
}

TEST_F(ExamplesTest, LanguagePackSpansBothDevicesAndStopsBelowTheCalibrationBlock) {
    Convert("LP.q810.mot", true);
    EXPECT_EQ(Dev(0).LowestAddr, 0x1EFE00u);
    EXPECT_EQ(Dev(0).ImageLen, 0x200u);
    EXPECT_EQ(Marks(0, 36, 3), ".x.");
    EXPECT_EQ(Dev(1).LowestAddr, 0x01000000u);
    EXPECT_EQ(Dev(1).ImageLen, 200u * 1024);
    EXPECT_EQ(Marks(1, 0, 5), "xxxx.");
    EXPECT_EQ(dl_GetConvertImgBlock(), 5);
}

TEST_F(ExamplesTest, ApplicationBootCoreRecordIsWrittenOnlyWithTheBootCoreOption) {
    for (bool boot_core : {false, true}) {
        SCOPED_TRACE(boot_core);
        Convert("App.q810.mot", boot_core);
        EXPECT_EQ(Dev(0).LowestAddr, 0x100u);
        EXPECT_EQ(Dev(0).ImageLen, 0xC0000u - 0x100u) << "the highest record is placed last";
        EXPECT_EQ(Marks(0, 0, 1), boot_core ? "x" : "s");
        EXPECT_EQ(Marks(0, 12, 8), ".xxxxxx.");
        EXPECT_EQ(dl_GetConvertImgBlock(), boot_core ? 7 : 6);
        EXPECT_EQ(Dev(1).LowestAddr, 0xFFFFFFFFu);
    }
}

}  // namespace
