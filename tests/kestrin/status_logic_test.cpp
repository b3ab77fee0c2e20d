// The dialog's rules without widgets: progress ticks, blinking, port and device names,
// the order and erase rule of a run's files, and the operator's texts.
#include "status_logic.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrin {
namespace {

using Bar = TickView::Bar;

// One expected view per progress value; position is compared only when bar is kPosition, and line
// is the control id that receives text.
struct TickCase {
    int progress;
    Bar bar;
    int position;
    int line;
    const char* text;
};

// Each row runs ProgressTick with 7 blocks and checks the bar, the line and the text. Values 0 to
// 4095 give "Transmitting block progress+1" with the bar at progress. Values 4096 to 8191 give
// "Erasing block progress−4096+1" with the bar at progress−4096. For example, 4096 gives bar 0 and
// "Erasing block 1". The block number is not limited by the count, so 4095 reads "block 4096" of
// 7.
TEST(ProgressTick, TurnsEachProgressRangeIntoBarAndLine) {
    const TickCase cases[] = {
        {0, Bar::kPosition, 0, ctl::kDlStatus, "Transmitting block 1 ... (7 blocks)"},
        {6, Bar::kPosition, 6, ctl::kDlStatus, "Transmitting block 7 ... (7 blocks)"},
        {4095, Bar::kPosition, 4095, ctl::kDlStatus, "Transmitting block 4096 ... (7 blocks)"},
        {4096, Bar::kPosition, 0, ctl::kDlStatus, "Erasing block 1 ... (7 blocks)"},
        {8191, Bar::kPosition, 4095, ctl::kDlStatus, "Erasing block 4096 ... (7 blocks)"},
        {-1, Bar::kUnchanged, 0, ctl::kThreadStatus, "Receive the target response"},
        {-4, Bar::kUnchanged, 0, ctl::kThreadStatus, "Receive the target response"},
        {-5, Bar::kRangeStart, 0, ctl::kDlStatus, "(7 blocks)"},
        // The kernel does not say which file it converts.
        {-6, Bar::kUnchanged, 0, ctl::kThreadStatus, "Converting the Mot File [0] ..."},
        {-10, Bar::kUnchanged, 0, ctl::kDlStatus, "Ready"},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.progress);
        // The 7 is the block count that appears as "(7 blocks)" in the texts.
        const TickView view = ProgressTick(c.progress, 7);
        EXPECT_EQ(view.bar, c.bar);
        // Views that leave the bar unchanged or start its range carry no position worth comparing.
        if (c.bar == Bar::kPosition) {
            EXPECT_EQ(view.position, c.position);
        }
        EXPECT_EQ(view.line, c.line);
        EXPECT_EQ(view.text, c.text);
    }
}

TEST(ProgressTick, ValuesWithoutARowChangeNothing) {
    for (int v : {-7, -8, -9, -11, 8192, 12288, 12300, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(v);
        const TickView view = ProgressTick(v, 7);
        EXPECT_EQ(view.bar, Bar::kUnchanged);
        EXPECT_EQ(view.line, 0);
        EXPECT_TRUE(view.text.empty());
    }
}

// BlinkTick advances the counter it is given by reference and returns a colour only on the ticks
// that change the lamp. With counter 0 that is yellow at 0, amber at 8 and yellow at 15, so the
// cycle repeats every 15 ticks.
TEST(BlinkTick, FifteenTickCycleOfYellowThenAmber) {
    int32_t counter = 0;
    std::string seen;
    for (int tick = 0; tick < 31; ++tick) {
        const auto colour = BlinkTick(counter);
        // '?' marks any colour other than the two expected, so such a colour shows up in the
        // failed string.
        seen += !colour ? '.' : *colour == kYellow ? 'Y' : *colour == kAmber ? 'A' : '?';
    }
    // Yellow at once, amber 8 ticks later, yellow again 7 after that.
    EXPECT_EQ(seen, "Y.......A......Y.......A......Y");
}

// The counter starts at 5, so amber comes 3 ticks in (5+3=8) and yellow 10 ticks in (5+10=15).
// This shows the count runs on from where it was left, not from the start of the run.
TEST(BlinkTick, CounterLeftByAnEarlierRunContinuesTheCycle) {
    int32_t counter = 5;  // never reset between runs
    std::string seen;
    for (int tick = 0; tick < 12; ++tick) {
        const auto colour = BlinkTick(counter);
        seen += !colour ? '.' : *colour == kYellow ? 'Y' : 'A';
    }
    EXPECT_EQ(seen, "...A......Y.");
}

// Position p names COM(p+1): 0 to 8 give the plain name and 9 to 38 add the "\\.\" prefix.
// Positions from 39 up give an empty name, while −1 still gives COM0.
TEST(PortName, ComposedFromListPosition) {
    const std::pair<int, const char*> cases[] = {
        {-1, "COM0"},          {0, "COM1"},           {4, "COM5"},
        {8, "COM9"},           {9, "\\\\.\\COM10"},   {18, "\\\\.\\COM19"},
        {19, "\\\\.\\COM20"},  {29, "\\\\.\\COM30"},  {38, "\\\\.\\COM39"},
        {39, ""},              {1000, ""},
    };
    for (const auto& [position, expected] : cases) {
        SCOPED_TRACE(position);
        const auto name = ComposePortName(position);
        EXPECT_STREQ(name.data(), expected);
        // Byte 15 is zero for every case, so the 16-byte field always ends in a terminator, even
        // for the longest name "\\.\COM39".
        EXPECT_EQ(name[15], '\0');
    }
}

// Text in the edit field wins over the list entry when it is not empty. Names longer than 15
// characters are refused: "/tmp/fifteen-ch" has 15 and passes, while "/tmp/fifteen-chr" has 16 and
// fails. With an empty edit field the name comes from the position, so −1 gives COM0.
TEST(PortName, ResolvedFromSelectionOrTypedPath) {
    struct Case {
        int position;
        const char* entry;
        const char* edit;
        const char* expected;  // null: refused
    } cases[] = {
        {4, "COM5", "COM5", "COM5"},
        {-1, "", "", "COM0"},
        // Present ports after COM9 are named by their path.
        {9, "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        // Typed text replaces the selection.
        {0, "COM1", "/dev/pts/7", "/dev/pts/7"},
        {-1, "", "/tmp/handset", "/tmp/handset"},
        {0, "COM1", "/tmp/fifteen-chr", nullptr},
        {0, "COM1", "/tmp/fifteen-ch", "/tmp/fifteen-ch"},
        {9, "/dev/serial/by-id/usb-1", "/dev/serial/by-id/usb-1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        std::string error;
        const auto name = ResolvePortName(c.position, c.entry, c.edit, &error);
        // A refused name gives no value and an error text that names the 15-character limit.
        if (c.expected == nullptr) {
            EXPECT_FALSE(name);
            EXPECT_NE(error.find("15 characters"), std::string::npos);
        } else {
            ASSERT_TRUE(name);
            EXPECT_STREQ(name->data(), c.expected);
            // The kernel copies 16 bytes: the rest of the field is zero.
            for (std::size_t i = std::string_view(c.expected).size(); i < 16; ++i)
                EXPECT_EQ((*name)[i], '\0');
        }
    }
}

// The name is taken from index 9, the tenth character, up to the first dot at or after it. In
// "flashdev\ABC.ini" the backslash is a single character, so "ABC" starts at index 9. Strings of
// nine characters or fewer are returned unchanged.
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
    for (const auto& [value, expected] : cases) EXPECT_EQ(DeviceDisplayName(value), expected);
}

// Each test gets its own directory, named from the random seed and the test name, so concurrent
// tests never share config.ini; TearDown removes it.
class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kestrin-devices-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::string Config(const std::string& text) {
        const auto path = dir_ / "config.ini";
        std::ofstream(path) << text;
        return path.string();
    }
    std::filesystem::path dir_;
};

// Key names are matched by the FlDevIni prefix without regard to case, and "Other" is not counted.
// The number of keys then decides which numbered keys are read, here 0, 1 and 2 in that order. So
// fldeviniX is never read by its own name.
TEST_F(DeviceListTest, CountsFlDevIniKeysAndReadsNumberedOnesInOrder) {
    const std::string path = Config(
        "[FLASH_DEVICE_EXTENDED_INI_FILE]\n"
        "FlDevIni1=flashdev/Second.ini\n"
        "fldeviniX=flashdev/Unnumbered.ini\n"
        "Other=flashdev/NotCounted.ini\n"
        "FLDEVINI0=flashdev/First.ini\n");
    // Three keys count; FlDevIni2 does not exist and is read as an empty value.
    EXPECT_EQ(ReadFlashDeviceNames(path), (std::vector<std::string>{"First", "Second", ""}));
}

// Twelve keys match, but only FlDevIni0 to FlDevIni9 are read. FlDevIniA and FlDevIniB are
// dropped, so the list stops at ten.
TEST_F(DeviceListTest, AtMostTenDevicesCanBeNamed) {
    std::string text = "[FLASH_DEVICE_EXTENDED_INI_FILE]\n";
    for (int i = 0; i < 10; ++i) text += "FlDevIni" + std::to_string(i) + "=flashdev/D" + std::to_string(i) + ".ini\n";
    text += "FlDevIniA=flashdev/DA.ini\nFlDevIniB=flashdev/DB.ini\n";
    const auto names = ReadFlashDeviceNames(Config(text));
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "D0");
    EXPECT_EQ(names.back(), "D9");
}

// Both an absent file and a section with a different name yield an empty list.
TEST_F(DeviceListTest, MissingFileOrSectionGivesNoDevices) {
    EXPECT_TRUE(ReadFlashDeviceNames((dir_ / "absent.ini").string()).empty());
    EXPECT_TRUE(ReadFlashDeviceNames(Config("[FLASH_DEVICE_INI_FILE]\nFlDevIni0=x/y.ini\n")).empty());
}

// The last path whose base name starts with "Vovu." in any case swaps places with the last entry,
// and every other path keeps its place. In the second case Vovu.1 stays first while Vovu.2 and
// D.mot swap. A match that is already last leaves the list as it is.
TEST(FileOrder, OnlyTheLastVovuFileMovesByExchangeWithTheLast) {
    using Paths = std::vector<std::string>;
    const std::pair<Paths, Paths> cases[] = {
        {{"/f/A.mot", "/f/Vovu.x.mot", "/f/B.mot"}, {"/f/A.mot", "/f/B.mot", "/f/Vovu.x.mot"}},
        {{"/f/Vovu.1.mot", "/f/Vovu.2.mot", "/f/D.mot"},
         {"/f/Vovu.1.mot", "/f/D.mot", "/f/Vovu.2.mot"}},
        {{"/f/vovu.a.mot", "/f/B.mot"}, {"/f/B.mot", "/f/vovu.a.mot"}},
        {{"/f/Vovu.x.mot"}, {"/f/Vovu.x.mot"}},
        {{"/f/A.mot", "/f/Vovu.x.mot"}, {"/f/A.mot", "/f/Vovu.x.mot"}},
        // No base name without a separator, and "Vovuible" is not "Vovu.".
        {{"Vovu.x.mot", "/f/B.mot"}, {"Vovu.x.mot", "/f/B.mot"}},
        {{"/f/Vovuible.mot", "/f/B.mot"}, {"/f/Vovuible.mot", "/f/B.mot"}},
        {{"C:\\fw\\Vovu.w.mot", "C:\\fw\\B.mot"}, {"C:\\fw\\B.mot", "C:\\fw\\Vovu.w.mot"}},
    };
    for (const auto& [listed, expected] : cases) {
        Paths paths = listed;
        ExchangeVovuLast(paths);
        EXPECT_EQ(paths, expected);
    }
}

// A base name starting with "vovu.", "lp." or "rspk." in any case needs an erase, after either
// separator. A prefix in a directory name does not count, and neither does a path without a
// separator.
TEST(FileOrder, EraseRuleByBaseNamePrefix) {
    for (const char* path : {"/f/vovu.abc.mot", "/f/lp.abc.mot", "/f/rspk.abc.mot",
                             "/f/RSPK.x.mot", "C:\\fw\\LP.a.mot"})
        EXPECT_TRUE(NeedsErase(path)) << path;
    for (const char* path : {"/f/LPX.mot", "/f/Vovuible.mot", "LP.abc.mot", "/lp.d/A.mot",
                             "/f/A.mot", "/f/"})
        EXPECT_FALSE(NeedsErase(path)) << path;
}

// Turbo selects 460800 baud and flag 1, otherwise 115200 and 0. All mode is on when the boot core
// is chosen or when the interface choice is 1. The device index and port are passed through.
TEST(Job, BaudTurboAndAllModeFollowTheChoices) {
    const auto port = ComposePortName(4);
    struct Case {
        bool turbo, bootcore;
        int interface_choice;
        int baud, turbo_flag, all_mode;
    } cases[] = {
        {false, false, 0, 115200, 0, 0},
        {true, false, 0, 460800, 1, 0},
        {false, true, 0, 115200, 0, 1},
        {false, false, 1, 115200, 0, 1},  // JTAG always writes the boot core
    };
    for (const Case& c : cases) {
        const DownloadJob job = MakeJob({"/f/A.mot"}, port, c.turbo, c.bootcore,
                                        c.interface_choice, 1);
        EXPECT_EQ(job.baud, c.baud);
        EXPECT_EQ(job.turbo, c.turbo_flag);
        EXPECT_EQ(job.all_mode, c.all_mode);
        EXPECT_EQ(job.device_index, 1);
        EXPECT_STREQ(job.port.data(), "COM5");
    }
}

// Unlike device names, file paths have no ten-item limit.
TEST(Job, MoreThanTenFilesAreAllKept) {
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) files.push_back("/f/F" + std::to_string(i) + ".mot");
    EXPECT_EQ(MakeJob(files, ComposePortName(0), false, false, 0, 0).paths.size(), 12u);
}

// Elapsed times are differences in milliseconds shown as seconds to two places: 2234−1000=1234
// gives 1.23. The wrapped case works by unsigned subtraction: 0x100−0xFFFFFF00 is 0x200, which is
// 512 ms. Verify texts show block−1 in hex, so 27 gives 0x1a. Unknown codes get the generic text,
// and every string is compared exactly, trailing "\r\n " included.
TEST(Texts, OperatorTexts) {
    EXPECT_EQ(ElapsedText(1000, 2234), "(1.23 s)");
    EXPECT_EQ(ElapsedText(0xFFFFFF00u, 0x100u), "(0.51 s)");  // the tick counter wrapped
    EXPECT_EQ(ElapsedText(5, 5), "(0.00 s)");
    EXPECT_EQ(ErrorText(-318), "Error: Convert the mot to flash bin data failed (Code:-318)\r\n ");
    EXPECT_EQ(ErrorText(-999), "Error: Unknow status (Code:-999)\r\n ");
    EXPECT_EQ(VerifyFailedText(0, 5), "Faided in File[0] block 0x4");
    EXPECT_EQ(VerifyFailedText(2, 27), "Faided in File[2] block 0x1a");
    EXPECT_STREQ(TurboLabel(true), "- *** Turbo Card");
    EXPECT_STREQ(TurboLabel(false), "- Normal Rs232 Download");
    EXPECT_STREQ(ModeLabel(true), "- [ All ] Mode");
    EXPECT_STREQ(ModeLabel(false), "- [ Skip ] Mode");
}

}  // namespace
}  // namespace kestrin
