// The flash devices a config.ini names, and how each is shown.
#include "flash_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

// The first nine characters (as in "flashdev/" or "flashdev\") are skipped, and the rest is cut at
// its first dot. For "fl.shdev/ABC.x.ini" that leaves "ABC". Values shorter than ten characters
// come back unchanged.
TEST(DeviceName, FromTenthCharacterCutAtFirstDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"flashdev\\ABC.ini", "ABC"},
        {"flashdev/Q810-2dev.ini", "Q810-2dev"},
        {"fl.shdev/ABC.x.ini", "ABC"},  // a dot in the first nine characters is ignored
        {"flashdev/NoDot", "NoDot"},
        {"flashdev/", "flashdev/"},  // shorter than ten: shown whole
        {"abc", "abc"},
        {"", ""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(frontend::run::DeviceDisplayName(value), expected);
}

class DeviceListTest : public ::testing::Test {
protected:
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the path is handed to the code under test.
    std::string Config(const std::string& text) {
        const auto path = dir_ / "config.ini";
        std::ofstream(path) << text;
        return path.string();
    }
    testsupport::ScratchDir dir_{"binding-devices"};
};

TEST_F(DeviceListTest, CountsFlDevIniKeysAndReadsNumberedOnesInOrder) {
    // Key names match ignoring case and with any suffix, so "fldeviniX" and "FLDEVINI0" are
    // counted but "Other" is not. The names are then read from FlDevIni0 upward, up to that count.
    const std::string path = Config(
        "[FLASH_DEVICE_EXTENDED_INI_FILE]\n"
        "FlDevIni1=flashdev/Second.ini\n"
        "fldeviniX=flashdev/Unnumbered.ini\n"
        "Other=flashdev/NotCounted.ini\n"
        "FLDEVINI0=flashdev/First.ini\n");
    // Three keys count; FlDevIni2 does not exist and is read as an empty value.
    EXPECT_EQ(frontend::run::ReadFlashDeviceNames(path),
              (std::vector<std::string>{"First", "Second", ""}));
}

// Twelve keys match, but the list stops at ten. FlDevIniA and FlDevIniB are never read, and the
// names run from D0 to D9.
TEST_F(DeviceListTest, AtMostTenDevicesCanBeNamed) {
    std::string text = "[FLASH_DEVICE_EXTENDED_INI_FILE]\n";
    for (int i = 0; i < 10; ++i)
        text += "FlDevIni" + std::to_string(i) + "=flashdev/D" + std::to_string(i) + ".ini\n";
    text += "FlDevIniA=flashdev/DA.ini\nFlDevIniB=flashdev/DB.ini\n";
    const auto names = frontend::run::ReadFlashDeviceNames(Config(text));
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "D0");
    EXPECT_EQ(names.back(), "D9");
}

// Both an absent file and a config whose section has a different name give an empty list rather
// than an error.
TEST_F(DeviceListTest, MissingFileOrSectionGivesNoDevices) {
    EXPECT_TRUE(frontend::run::ReadFlashDeviceNames((dir_ / "absent.ini").string()).empty());
    EXPECT_TRUE(
        frontend::run::ReadFlashDeviceNames(Config("[FLASH_DEVICE_INI_FILE]\nFlDevIni0=x/y.ini\n"))
            .empty());
}

TEST_F(DeviceListTest, TheIniFileOfADeviceIndexIsReadAsWritten) {
    const std::string path = Config(
        "[FLASH_DEVICE_EXTENDED_INI_FILE]\n"
        "FlDevIni0=flashdev/First.ini\n"
        "FlDevIni3=flashdev/Fourth.ini\n");
    // The key is "FlDevIni" plus the index in decimal. The value comes back as written, folder and
    // ".ini" included, and it is empty when the key or the file is absent.
    EXPECT_EQ(frontend::run::FlashDeviceKey(3), "FlDevIni3");
    EXPECT_EQ(frontend::run::FlashDeviceIniName(path, 0), "flashdev/First.ini");
    EXPECT_EQ(frontend::run::FlashDeviceIniName(path, 3), "flashdev/Fourth.ini");
    EXPECT_EQ(frontend::run::FlashDeviceIniName(path, 1), "");
    EXPECT_EQ(frontend::run::FlashDeviceIniName((dir_ / "absent.ini").string(), 0), "");
}

}  // namespace
