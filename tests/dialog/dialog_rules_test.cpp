// The Kestrin dialogs' rules that need no widgets: progress ticks, blinking, the port a run
// uses, and the operator's texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "controls.h"
#include "dialog_run.h"
#include "lamp_blink.h"
#include "operator_run.h"
#include "operator_texts.h"
#include "port_choice.h"
#include "progress_tick.h"
#include "repeat_run.h"

namespace kestrin {
namespace {

using Bar = TickView::Bar;

struct TickCase {
    int progress;
    Bar bar;
    int position;
    int line;
    const char* text;
};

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
        const TickView view = ProgressTick(c.progress, 7);
        EXPECT_EQ(view.bar, c.bar);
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

TEST(BlinkTick, FifteenTickCycleOfYellowThenAmber) {
    int32_t counter = 0;
    std::string seen;
    for (int tick = 0; tick < 31; ++tick) {
        const auto colour = BlinkTick(counter);
        seen += !colour ? '.' : *colour == kYellow ? 'Y' : *colour == kAmber ? 'A' : '?';
    }
    // Yellow at once, amber 8 ticks later, yellow again 7 after that.
    EXPECT_EQ(seen, "Y.......A......Y.......A......Y");
}

TEST(BlinkTick, CounterLeftByAnEarlierRunContinuesTheCycle) {
    int32_t counter = 5;  // never reset between runs
    std::string seen;
    for (int tick = 0; tick < 12; ++tick) {
        const auto colour = BlinkTick(counter);
        seen += !colour ? '.' : *colour == kYellow ? 'Y' : 'A';
    }
    EXPECT_EQ(seen, "...A......Y.");
}

TEST(PortName, ComposedFromListPosition) {
    const std::pair<int, const char*> cases[] = {
        {-1, "COM0"},
        {0, "COM1"},
        {4, "COM5"},
        {8, "COM9"},
    };
    for (const auto& [position, expected] : cases) {
        SCOPED_TRACE(position);
        const auto name = ComposePortName(position);
        EXPECT_STREQ(name.data(), expected);
        EXPECT_EQ(name[15], '\0');
    }
}

TEST(PortName, ResolvedFromSelectionOrTypedPath) {
    struct Case {
        int position;
        const char* entry;
        const char* name;  // the entry's port name
        const char* edit;
        const char* expected;  // null: refused
    } cases[] = {
        {4, "COM5 (/dev/ttyS4)", "COM5", "COM5 (/dev/ttyS4)", "COM5"},
        {-1, "", "", "", "COM0"},
        // Present ports after COM9 are named by their path, whatever the entry shows.
        {9, "/dev/ttyUSB0 (usb-FTDI)", "/dev/ttyUSB0", "/dev/ttyUSB0 (usb-FTDI)", "/dev/ttyUSB0"},
        // Typed text replaces the selection.
        {0, "COM1 (/dev/ttyS0)", "COM1", "/dev/pts/7", "/dev/pts/7"},
        {-1, "", "", "/tmp/handset", "/tmp/handset"},
        {0, "COM1 (/dev/ttyS0)", "COM1", "/tmp/fifteen-chr", nullptr},
        {0, "COM1 (/dev/ttyS0)", "COM1", "/tmp/fifteen-ch", "/tmp/fifteen-ch"},
        {9, "/dev/serial/by-id/usb-1", "/dev/serial/by-id/usb-1", "/dev/serial/by-id/usb-1",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        std::string error;
        const auto name = ResolvePortName(c.position, c.entry, c.name, c.edit, &error);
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

// A stable by-id name is longer than the kernel's port field: the kernel gets the device it
// leads to, while the log and the record keep the name chosen.
TEST(PortName, SymbolicLinksAreFollowedBeforeTheFieldsLimit) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kestrin-ports-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string to_null = (dir / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
    std::error_code linked;
    std::filesystem::create_symlink("/dev/null", to_null, linked);
    // Wine's C runtime makes no symbolic links; the rule is the same on every system.
    if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
    const std::string far = (dir / "a-device-with-a-long-name").string();
    std::ofstream(far).put('x');
    const std::string to_far = (dir / "to-far").string();
    std::filesystem::create_symlink(far, to_far);

    std::string error;
    // Typed, and as a listed port after COM9.
    for (const int position : {-1, 9}) {
        const auto name =
            ResolvePortName(position, "", to_null, position < 0 ? to_null : "", &error);
        ASSERT_TRUE(name) << error;
        EXPECT_STREQ(name->data(), "/dev/null");
        EXPECT_EQ(ChosenPortName(position, "", to_null, position < 0 ? to_null : ""), to_null);
    }
    EXPECT_EQ(ChosenPortName(4, "COM5 (/dev/ttyS4)", "COM5", "COM5 (/dev/ttyS4)"), "COM5");
    // What the link leads to must fit.
    EXPECT_FALSE(ResolvePortName(-1, "", "", to_far, &error));
    EXPECT_NE(error.find("leads to \"" + far + "\""), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

TEST(Texts, OperatorTexts) {
    EXPECT_EQ(AboutText(), "Kestrin " KESTRIN_VERSION
                           "\nFirmware download for the Q810 handset\nover RS232 or JTAG.");
    EXPECT_EQ(ElapsedText(frontend::run::ElapsedSeconds(1000, 2234)), "(1.23 s)");
    // the tick counter wrapped
    EXPECT_EQ(ElapsedText(frontend::run::ElapsedSeconds(0xFFFFFF00u, 0x100u)), "(0.51 s)");
    EXPECT_EQ(ElapsedText(frontend::run::ElapsedSeconds(5, 5)), "(0.00 s)");
    EXPECT_EQ(ErrorText(-318), "Error: Convert the mot to flash bin data failed (Code:-318)\r\n ");
    EXPECT_EQ(ErrorText(-999), "Error: Unknow status (Code:-999)\r\n ");
    EXPECT_EQ(VerifyFailedText(0, 5), "Faided in File[0] block 0x4");
    EXPECT_EQ(VerifyFailedText(2, 27), "Faided in File[2] block 0x1a");
    EXPECT_STREQ(TurboLabel(true), "- *** Turbo Card");
    EXPECT_STREQ(TurboLabel(false), "- Normal Rs232 Download");
    EXPECT_STREQ(ModeLabel(true), "- [ All ] Mode");
    EXPECT_STREQ(ModeLabel(false), "- [ Skip ] Mode");
}

// The result label's tone and colour: green for a pass, amber for a stop, red for a
// failure, whose long status text takes smaller type.
TEST(ResultTone, FromTheResultText) {
    const struct {
        const char* text;
        ResultTone tone;
        Rgb colour;
    } cases[] = {
        {"PASS!", ResultTone::kPass, {0x00, 0x80, 0x00}},
        {"STOPPED", ResultTone::kStopped, {0xb0, 0x60, 0x00}},
        {"FAILED: Convert the mot to flash bin data failed",
         ResultTone::kFailedStatus,
         {0xc0, 0x00, 0x00}},
        {"Faided in File[0] block 0x3", ResultTone::kFailed, {0x90, 0x00, 0xb0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ToneOfResult(c.text), c.tone);
        EXPECT_EQ(ToneColour(c.tone), c.colour);
    }
    EXPECT_EQ(ToneOfResult(""), ResultTone::kNone);
}

// Which runs of a repeat had a handset (it must go before the next), which had none (a
// stop while waiting) and which could not begin (the next would fail the same way).
TEST(Repeat, WhetherARunHadAHandset) {
    using Kind = frontend::run::OperatorRunResult::Kind;
    using Step = frontend::run::RunStep;
    using Run = frontend::run::WatchHooks::Run;
    struct Case {
        Kind kind;
        Step step;
        int status;
        bool linked;
        Run run;
    };
    const Case cases[] = {
        {Kind::kPassed, Step::kDone, 0, true, Run::kEnded},
        {Kind::kMismatch, Step::kCheck, 0, true, Run::kEnded},
        {Kind::kStopped, Step::kLink, -350, false, Run::kNone},
        {Kind::kStopped, Step::kDownload, -350, true, Run::kEnded},
        {Kind::kFailed, Step::kPreflight, -318, false, Run::kRefused},
        {Kind::kFailed, Step::kLink, -320, false, Run::kRefused},  // the port did not open
        {Kind::kFailed, Step::kLink, -300, false, Run::kEnded},    // a wrong first response
        {Kind::kFailed, Step::kLink, -305, false, Run::kEnded},
        {Kind::kFailed, Step::kDownload, -325, true, Run::kEnded},
    };
    for (const Case& c : cases) {
        frontend::run::OperatorRunResult r;
        r.kind = c.kind;
        r.step = c.step;
        r.status = c.status;
        EXPECT_EQ(HandsetOfRun(r, c.linked), c.run)
            << static_cast<int>(c.kind) << " " << static_cast<int>(c.step) << " " << c.status;
    }
}

}  // namespace
}  // namespace kestrin
