// dl_JtagDlLd against the emulator simulator and the handset simulator on a real
// pseudo-terminal: the emulator's calls as recorded by the simulator, the loader's
// version over the serial line, messages, and when the emulator library is released.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "borvane.h"
#include "emulator_files.h"
#include "handset_sim.h"
#include "jtag/emulator.h"
#include "link/serial_port.h"
#include "state/kernel_state.h"

namespace {

using jtagtest::RecordLines;
using Messages = std::vector<std::pair<std::string, std::string>>;

constexpr char kLayout[] =
    "[FLASH_DEVICE_0]\nPhyStartAddr=0x0\nPhyLen=0x40000\nNumOfMainBlk=8\n"
    "MainBlkSize=0x8000\nNumOfParaBlk=0\nParaBlkSize=0\nBootDevice=0\n"
    "[VER_STAMP_INFO]\nVerHwIdAddr=0x3F000\nVerSwIdAddr=0x3F020\n"
    "TimeStampIdAddr=0x3F040\nSeedIdAddr=0x3F060\n";
constexpr char kVersionLine[] = "-- Get the LOADER Version: LDR 1.00\r\n";
const std::pair<std::string, std::string> kJtagError{
    "JTAG not powered on or cable not well connected.", "JTAG Error"};
const std::pair<std::string, std::string> kNoVersion{
    "Can't receive the Loader Version.\r\n Check ComPort and try again.", "Error"};

// The command numbers of the recorded TRG_call lines, in order; a call whose result
// was not 0 appears negated.
std::vector<int> CallCommands(const std::vector<std::string>& lines) {
    std::vector<int> commands;
    for (const auto& line : lines) {
        const int command = std::stoi(line.substr(9));
        const bool ok = line.find(" result=0") != std::string::npos;
        commands.push_back(ok ? command : -command);
    }
    return commands;
}

// Path of a shared library of the system that has none of the emulator's entry points.
std::string ForeignLibraryPath() {
    void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) handle = dlopen("libm.so.6", RTLD_NOW);
    link_map* map = nullptr;
    std::string path;
    if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0) path = map->l_name;
    if (handle != nullptr) dlclose(handle);
    return path;
}

class JtagStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        jtagtest::InstallEmulator(dir_);
        jtagtest::WriteBoard(dir_, "handset_socket=jtag.sock\n");
        dir_.Write("flash.ini", kLayout);
        SetLoader(jtagtest::LoaderBytes(1000));

        sim_ = jtagtest::StartJtagHandset(dir_, "flash.ini");
        ASSERT_NE(sim_, nullptr);
        ASSERT_EQ(borvane::link::OpenComPort(sim_->SlavePath().c_str(), 115200), 0);
    }
    void TearDown() override { dl_Exit(); }

    void SetLoader(const std::vector<uint8_t>& bytes) {
        dir_.Write("r_INTEL.mot", jtagtest::LoaderSRecords(bytes));
        ASSERT_EQ(dl_ConvertLd(), 0);
        ASSERT_EQ(borvane::Kernel().Loader.Length, bytes.size());
    }

    std::vector<std::string> Calls() const { return RecordLines(dir_, "call "); }

    // The log lines of a start, in the order they must come.
    void ExpectLogInOrder(const std::vector<std::string>& lines) {
        std::size_t from = 0;
        for (const auto& line : lines) {
            const auto at = hooks_.log.find(line, from);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nlog:\n"
                                             << hooks_.log;
            from = at + line.size();
        }
    }

    testsupport::ScratchStartDir dir_;
    testsupport::HookRecorder hooks_;
    std::unique_ptr<handset_sim::Simulator> sim_;
};

TEST_F(JtagStartTest, LoaderOfWholeWordsIsWrittenWordSwappedAndStarted) {
    ASSERT_EQ(dl_JtagDlLd(), 0) << hooks_.log;

    const std::string board = (dir_ / "board.pol").string();
    EXPECT_EQ(RecordLines(dir_, "init"),
              std::vector<std::string>{"init io_base=0x0240 zero_4=0 zero_8=0 slots=0,0,0 "
                                       "zero_20=0 cpu=arm board=" +
                                       board + " option=1 result=0"});
    // Each call's fields as the emulator received them; fields a call does not set keep
    // the values of the call before.
    const std::vector<std::string> expected = {
        "call cmd=15 result=0",
        "call cmd=17 address=0x00000000 address_high=0 bits=0 bits_high=0 reg=0 access=0 "
        "data_slot=0 run_flags=0 data=- result=0",
        "call cmd=10 address=0x00800000 address_high=0 bits=2097152 bits_high=0 reg=0 "
        "access=3 data_slot=0 run_flags=0 data=- result=0",
        "call cmd=10 address=0xfffffb0c address_high=0 bits=32 bits_high=0 reg=0 access=3 "
        "data_slot=0 run_flags=0 data=- result=0",
        "call cmd=30 address=0xfffffb0c address_high=0 bits=16 bits_high=0 reg=0 access=3 "
        "data_slot=0 run_flags=0 data=c00e result=0",
        // 1000 bytes = 8000 bits; loader bytes 03 0a 11 18 1f 26 2d 34 arrive reversed
        // within each 32-bit word.
        "call cmd=30 address=0x00800100 address_high=0 bits=8000 bits_high=0 reg=0 access=3 "
        "data_slot=0 run_flags=0 data=18110a03342d261f result=0",
        "call cmd=30 address=0x00800000 address_high=0 bits=2048 bits_high=0 reg=0 access=3 "
        "data_slot=0 run_flags=0 data=4741544a00000000 result=0",
        "call cmd=6 address=0x00800000 address_high=0 bits=2048 bits_high=0 reg=15 access=3 "
        "data_slot=0 run_flags=0 data=0001800000000000 result=0",
        "call cmd=13 address=0x00800000 address_high=0 bits=2048 bits_high=0 reg=15 access=0 "
        "data_slot=0 run_flags=0 data=0001800000000000 result=0 pc=0x00800100 trigger=ok "
        "sysreg=ok loader=match start=ok",
    };
    EXPECT_EQ(Calls(), expected);

    ExpectLogInOrder({"-- Loading libvexolin.so Successful.\r\n", "-- Initializing JTAG ...\r\n",
                      "-- Initializing JTAG OK...\r\n", "-- Jtag: run. \r\n", kVersionLine});
    EXPECT_TRUE(hooks_.messages.empty());
    EXPECT_EQ(ReportProgress(), -3);
    EXPECT_FALSE(borvane::jtag::EmulatorLibraryLoaded());
    EXPECT_TRUE(sim_->GetRecording().loader_running);
}

TEST_F(JtagStartTest, LoaderWithAPartialWordIsWrittenAsItIs) {
    SetLoader(jtagtest::LoaderBytes(1001));
    ASSERT_EQ(dl_JtagDlLd(), 0);

    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_NE(calls[5].find("address=0x00800100 address_high=0 bits=8008 "), std::string::npos)
        << calls[5];
    EXPECT_NE(calls[5].find(" data=030a11181f262d34 "), std::string::npos) << calls[5];
    EXPECT_NE(calls[8].find("loader=match start=ok"), std::string::npos) << calls[8];
    EXPECT_EQ(ReportProgress(), -3);
}

// Results that must not stop a start: a refused first halt (retried once), and results
// whose low 16 bits are zero where only those count.
struct Tolerated {
    const char* name;
    const char* board;
    std::vector<int> commands;
};

void PrintTo(const Tolerated& t, std::ostream* os) {
    *os << t.name;
}

class JtagStartTolerates : public JtagStartTest, public ::testing::WithParamInterface<Tolerated> {};

TEST_P(JtagStartTolerates, StartStillSucceeds) {
    jtagtest::WriteBoard(dir_, std::string("handset_socket=jtag.sock\n") + GetParam().board);
    ASSERT_EQ(dl_JtagDlLd(), 0) << hooks_.log;
    const auto calls = Calls();
    EXPECT_EQ(CallCommands(calls), GetParam().commands);
    EXPECT_NE(calls.back().find("start=ok"), std::string::npos);
    EXPECT_TRUE(hooks_.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Results, JtagStartTolerates,
                         ::testing::Values(Tolerated{"HaltRefusedOnce",
                                                     "fail_command=17\nfail_times=1\n",
                                                     {15, -17, 17, 10, 10, 30, 30, 30, 6, 13}},
                                           Tolerated{"InitHighHalf",
                                                     "init_result=0x10000\n",
                                                     {15, 17, 10, 10, 30, 30, 30, 6, 13}},
                                           Tolerated{"IdentifyHighHalf",
                                                     "fail_command=15\nfail_result=0x10000\n",
                                                     {-15, 17, 10, 10, 30, 30, 30, 6, 13}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failure at each step. The handset's loader is already running, so its version still
// arrives: the start prints it and releases the library, and yet returns -330.
struct Failing {
    const char* name;
    const char* board;          // board file lines after the socket
    const char* library;        // "" the simulator, "none" no library, "foreign" not an emulator
    std::vector<int> commands;  // TRG_call commands that were made (failed ones negated)
    Messages messages;
};

void PrintTo(const Failing& f, std::ostream* os) {
    *os << f.name;
}

class JtagStartFails : public JtagStartTest, public ::testing::WithParamInterface<Failing> {};

TEST_P(JtagStartFails, ReturnsFailureAfterReportingTheRunningLoader) {
    const Failing& f = GetParam();
    jtagtest::WriteBoard(dir_, std::string("handset_socket=jtag.sock\n") + f.board);
    const std::string library = f.library;
    if (library == "none") std::filesystem::remove(dir_ / "libvexolin.so");
    if (library == "foreign") {
        const std::string foreign = ForeignLibraryPath();
        ASSERT_FALSE(foreign.empty());
        std::filesystem::copy_file(foreign, dir_ / "libvexolin.so",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    sim_->StartLoaderDirectly();

    EXPECT_EQ(dl_JtagDlLd(), -330);

    EXPECT_EQ(CallCommands(Calls()), f.commands);
    EXPECT_EQ(hooks_.messages, f.messages);
    ExpectLogInOrder({"-- Jtag: run. \r\n", kVersionLine});
    EXPECT_FALSE(borvane::jtag::EmulatorLibraryLoaded());
    EXPECT_NE(ReportProgress(), -3);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, JtagStartFails,
    ::testing::Values(
        Failing{"AdapterAbsent", "adapter=absent\n", "", {}, {kJtagError}},
        Failing{"TargetUnpowered", "adapter=unpowered\n", "", {}, {kJtagError}},
        Failing{"InitFails", "init_result=1\n", "", {}, {}},
        Failing{"IdentifyFails", "fail_command=15\n", "", {-15}, {}},
        Failing{"HaltRefusedTwice", "fail_command=17\n", "", {15, -17, -17}, {}},
        Failing{"HaltRefusedWithHighHalf",
                "fail_command=17\nfail_result=0x10000\n",
                "",
                {15, -17, -17},
                {}},
        // The RAM window's failure is remembered while the register window is still set
        // up, and stops the start once that succeeded.
        Failing{"RamWindowFails", "fail_command=10\nfail_times=1\n", "", {15, 17, -10, 10}, {}},
        Failing{"RegisterWindowFails", "fail_command=10\nfail_call=2\n", "", {15, 17, 10, -10}, {}},
        Failing{"SystemRegisterWriteFails", "fail_command=30\n", "", {15, 17, 10, 10, -30}, {}},
        Failing{"LoaderWriteFails",
                "fail_command=30\nfail_call=2\n",
                "",
                {15, 17, 10, 10, 30, -30},
                {}},
        Failing{"TriggerWriteFails",
                "fail_command=30\nfail_call=3\n",
                "",
                {15, 17, 10, 10, 30, 30, -30},
                {}},
        Failing{
            "ProgramCounterFails", "fail_command=6\n", "", {15, 17, 10, 10, 30, 30, 30, -6}, {}},
        Failing{"RunFails", "fail_command=13\n", "", {15, 17, 10, 10, 30, 30, 30, 6, -13}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a usable emulator library nothing can start the loader: the start ends at
// once with the library's own message, naming the file and why it could not be used,
// and neither runs the target nor waits for a version on the serial port (whose failure
// would blame the port).
TEST_F(JtagStartTest, WithoutTheLibraryTheStartEndsAtOnceWithTheLibrarysMessage) {
    struct Case {
        const char* name;
        const char* library;  // "none", "foreign" (no emulator entry points), "text"
        std::string reason;   // part of the message after "Error loading libvexolin.so: "
    } cases[] = {
        {"missing", "none", "No such file or directory"},
        {"not an emulator library", "foreign", "it has no TRG_init"},
        {"not a library at all", "text", "libvexolin.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string library = c.library;
        std::filesystem::remove(dir_ / "libvexolin.so");
        if (library == "foreign") {
            const std::string foreign = ForeignLibraryPath();
            ASSERT_FALSE(foreign.empty());
            std::filesystem::copy_file(foreign, dir_ / "libvexolin.so");
        }
        if (library == "text") dir_.Write("libvexolin.so", "not a library\n");
        // A loader that is running anyway would answer; the start must not listen.
        sim_->StartLoaderDirectly();
        hooks_.messages.clear();
        hooks_.log.clear();

        EXPECT_EQ(dl_JtagDlLd(), -330);

        ASSERT_EQ(hooks_.messages.size(), 1u) << hooks_.log;
        const std::string prefix = "Error loading libvexolin.so: ";
        EXPECT_EQ(hooks_.messages[0].first.rfind(prefix, 0), 0u) << hooks_.messages[0].first;
        EXPECT_NE(hooks_.messages[0].first.find(c.reason), std::string::npos)
            << hooks_.messages[0].first;
        EXPECT_EQ(hooks_.messages[0].second, "DLL Error");
        EXPECT_FALSE(hooks_.LogContains("-- Jtag: run.")) << hooks_.log;
        EXPECT_FALSE(hooks_.LogContains("LOADER Version")) << hooks_.log;
        EXPECT_TRUE(Calls().empty());
        EXPECT_FALSE(borvane::jtag::EmulatorLibraryLoaded());
        char reason[512];
        dl_GetLastReason(reason, sizeof reason);
        EXPECT_EQ(std::string(reason), hooks_.messages[0].first);
        dl_Exit();
        ASSERT_EQ(borvane::link::OpenComPort(sim_->SlavePath().c_str(), 115200), 0);
        SetLoader(jtagtest::LoaderBytes(1000));
    }
}

// No version comes back: the start says so and keeps a loaded library until dl_Exit.
TEST_F(JtagStartTest, SilentLoaderKeepsTheLibraryUntilExit) {
    jtagtest::WriteBoard(dir_, "handset_socket=nowhere.sock\n");
    ASSERT_TRUE(borvane::link::ComPortSetReadTimeout(200));

    EXPECT_EQ(dl_JtagDlLd(), -330);
    EXPECT_EQ(hooks_.messages, Messages{kNoVersion});
    EXPECT_NE(Calls().back().find("loader=match start=no-socket"), std::string::npos);
    EXPECT_FALSE(hooks_.LogContains("-- Get the LOADER Version"));
    EXPECT_TRUE(borvane::jtag::EmulatorLibraryLoaded());

    // The kept library serves the next start as it is, initialised afresh.
    jtagtest::WriteBoard(dir_, "handset_socket=jtag.sock\n");
    jtagtest::ClearRecord(dir_);
    EXPECT_EQ(dl_JtagDlLd(), 0);
    EXPECT_EQ(RecordLines(dir_, "init").size(), 1u);
    EXPECT_FALSE(borvane::jtag::EmulatorLibraryLoaded());

    jtagtest::WriteBoard(dir_, "handset_socket=nowhere.sock\n");
    EXPECT_EQ(dl_JtagDlLd(), -330);
    ASSERT_TRUE(borvane::jtag::EmulatorLibraryLoaded());
    dl_Exit();
    EXPECT_FALSE(borvane::jtag::EmulatorLibraryLoaded());
}

// The emulator simulator lets the handset start only the loader it was given: a target
// RAM that differs from the loader file runs nothing, so no version comes back.
TEST_F(JtagStartTest, TargetRunsNothingWhenRamDiffersFromTheLoaderFile) {
    auto other = jtagtest::LoaderBytes(1000);
    other[999] ^= 0xFF;
    dir_.Write("r_INTEL.mot", jtagtest::LoaderSRecords(other));
    ASSERT_TRUE(borvane::link::ComPortSetReadTimeout(200));

    EXPECT_EQ(dl_JtagDlLd(), -330);
    EXPECT_NE(Calls().back().find("loader=mismatch start=not-tried"), std::string::npos);
    EXPECT_EQ(hooks_.messages, Messages{kNoVersion});
    EXPECT_FALSE(sim_->GetRecording().loader_running);
}

TEST_F(JtagStartTest, AbsentAdapterStillWaitsForTheVersion) {
    jtagtest::WriteBoard(dir_, "handset_socket=jtag.sock\nadapter=absent\n");
    ASSERT_TRUE(borvane::link::ComPortSetReadTimeout(200));

    EXPECT_EQ(dl_JtagDlLd(), -330);
    EXPECT_EQ(hooks_.messages, (Messages{kJtagError, kNoVersion}));
    EXPECT_TRUE(hooks_.LogContains("-- Jtag: run. \r\n"));
    EXPECT_TRUE(RecordLines(dir_, "init").empty());
    EXPECT_FALSE(borvane::jtag::EmulatorLibraryLoaded());
}

}  // namespace
