// Whole-flash backup and restore, and the region dump, against the simulated handset.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "borvane.h"
#include "link/serial_port.h"
#include "ops/backup.h"
#include "ops_fixture.h"
#include "state/kernel_state.h"

namespace opstest {
namespace {

std::vector<char> AsChars(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<char> Slice(const std::vector<uint8_t>& flash, uint32_t address, uint32_t length) {
    const auto from = flash.begin() + static_cast<long>(FlashOffset(address));
    return {from, from + length};
}

std::size_t FilesIn(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

class BackupTest : public OpsTest {};

TEST_F(BackupTest, DumpAndRestoreRoundTripStandalone) {
    auto& sim = StartSim();
    const auto saved = WholeFlashPattern(3);
    sim.PokeFlash(kDev0Start, {saved.begin(), saved.begin() + kDev0Len});
    sim.PokeFlash(kDev1Start, {saved.begin() + kDev0Len, saved.end()});

    ASSERT_EQ(DumpTargetData(port_field(), 115200, 0), 0);
    EXPECT_TRUE(borvane::link::IsPortOpen()) << "the dump leaves the loader running";
    EXPECT_EQ(MultiFile_End(), 0);
    ASSERT_EQ(ReadFile("TargetGhost.Bin"), AsChars(saved));

    // Wipe the handset, then write the backup back: every block, skip regions included.
    sim.PokeFlash(kDev0Start, std::vector<uint8_t>(kDev0Len, 0x00));
    sim.PokeFlash(kDev1Start, std::vector<uint8_t>(kDev1Len, 0x00));
    ASSERT_EQ(ReadDumpDataFromFile(), 0);
    ASSERT_EQ(WriteDumpData2Target(port_field(), 115200, 0), 0);
    EXPECT_FALSE(borvane::link::IsPortOpen());
    EXPECT_EQ(dl_GetDeviceCount(), 2) << "the kernel stays initialised";
    dl_Exit();
    EXPECT_EQ(sim.Flash(), saved);
}

TEST_F(BackupTest, DumpAndRestoreInsideASequence) {
    auto& sim = StartSim();
    const auto before = WholeFlashPattern(5);
    sim.PokeFlash(kDev0Start, {before.begin(), before.begin() + kDev0Len});
    sim.PokeFlash(kDev1Start, {before.begin() + kDev0Len, before.end()});

    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
    ASSERT_EQ(MultiFile_FlashGhost_DumpAllData(), 0);
    EXPECT_EQ(ReadFile("TargetGhost.Bin"), AsChars(before));

    // A backup of another handset, named by an absolute path outside the start directory.
    const auto other = WholeFlashPattern(9);
    dir_.Write("elsewhere/other.bin", std::string(other.begin(), other.end()));
    const std::string absolute = (dir_ / "elsewhere/other.bin").string();
    ASSERT_EQ(MultiFile_FlashGhost_WriteAllData(absolute.c_str()), 0);
    EXPECT_EQ(MultiFile_End(), 0);
    EXPECT_EQ(sim.Flash(), other);
}

// Each failing step of the backup chains: its code and line, and the kernel released.
TEST_F(BackupTest, BackupChainFailuresTearDown) {
    struct Case {
        const char* name;
        handset_sim::Faults faults;
        bool bad_port;
        std::function<int(OpsTest&)> run;
        int code;
        const char* line;
    };
    handset_sim::Faults short_read;
    short_read.short_read_at = 3;
    handset_sim::Faults bad_block;
    bad_block.wrong_reply_at_block = 2;
    auto dump = [](OpsTest& t) { return DumpTargetData(t.port_field(), 115200, 0); };
    const std::vector<Case> cases = {
        {"dump: port missing", {}, true, dump, -320, "-- error code in dl_OpenComPort(): -320\r\n"},
        {"dump: read fails", short_read, false, dump, -345,
         "-- error code in dl_DumpAllFlashData(): -345\r\n"},
        {"dump inside a sequence: read fails", short_read, false,
         [](OpsTest& t) {
             const int rc = MultiFile_InitRs232(t.port_field(), 115200, 0, 0);
             return rc != 0 ? rc : MultiFile_FlashGhost_DumpAllData();
         },
         -345, "-- error code in dl_DumpAllFlashData(): -345\r\n"},
        {"restore: programming fails", bad_block, false,
         [](OpsTest& t) {
             const auto image = WholeFlashPattern(1);
             t.dir_.Write("TargetGhost.Bin", std::string(image.begin(), image.end()));
             const int rc = ReadDumpDataFromFile();
             return rc != 0 ? rc : WriteDumpData2Target(t.port_field(), 115200, 0);
         },
         -326, "-- error code in dl_ProgramFlash(): -326\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim(c.faults);
        if (c.bad_port) std::snprintf(port_field_, sizeof port_field_, "%s", "/nonexistent/p");
        hooks_.log.clear();
        EXPECT_EQ(c.run(*this), c.code);
        EXPECT_TRUE(hooks_.LogContains(c.line)) << hooks_.log;
        if (c.bad_port) sim_.reset();  // the line was never opened
        ExpectReleased();
        dl_Exit();
        sim_.reset();
        std::filesystem::remove(dir_ / "TargetGhost.Bin");
    }
}

TEST_F(BackupTest, MissingBackupFileIsReported) {
    StartSim();
    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
    EXPECT_EQ(MultiFile_FlashGhost_WriteAllData("no-such.bin"), -355);
    EXPECT_TRUE(hooks_.LogContains("-- error code in ReadBinaryDataFromFile: -355\r\n"))
        << hooks_.log;
    ExpectReleased();

    // The standalone load reports it too, instead of letting a restore program
    // whatever the buffers held.
    hooks_.log.clear();
    EXPECT_EQ(ReadDumpDataFromFile(), -355);
    EXPECT_TRUE(hooks_.LogContains("-- error code in ReadBinaryDataFromFile: -355\r\n"));
    EXPECT_EQ(dl_GetDeviceCount(), 0);

    // A folder in the file's place cannot be loaded either.
    std::filesystem::create_directory(dir_ / "TargetGhost.Bin");
    EXPECT_EQ(ReadDumpDataFromFile(), -355);
}

// A restore takes only a file of exactly the handset's size: anything else is refused
// before the buffers or the handset are touched, with the lengths in the log.
TEST_F(BackupTest, RestoreRefusesAFileOfAnyOtherLength) {
    const std::size_t size = kDev0Len + kDev1Len;
    const auto whole = WholeFlashPattern(4);
    const std::string text = SRecordText({{Dev0Main(0), Pattern(Dev0Main(0), 0x400)}});
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"half", std::string(whole.begin(), whole.begin() + size / 2)},
        {"one byte short", std::string(whole.begin(), whole.end() - 1)},
        {"one byte long", std::string(whole.begin(), whole.end()) + "X"},
        {"S-record text", text},
    };
    const auto before = WholeFlashPattern(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.Write("TargetGhost.Bin", c.content);
        const std::string line = "-- TargetGhost.Bin is " + std::to_string(c.content.size()) +
                                 " bytes, a backup of this handset is " + std::to_string(size) +
                                 " bytes\r\n";

        // The load itself leaves the buffers and the plan as they were.
        ASSERT_EQ(dl_InitExtended(0), 0);
        for (auto& d : borvane::Kernel().Device) {
            if (d.ImageBuffer) std::fill_n(d.ImageBuffer.get(), d.BufferLen, uint8_t{0xA5});
        }
        hooks_.log.clear();
        EXPECT_EQ(borvane::ops::LoadBackupFile("TargetGhost.Bin"), -355);
        EXPECT_TRUE(hooks_.LogContains(line)) << hooks_.log;
        for (const auto& d : borvane::Kernel().Device) {
            if (!d.ImageBuffer) continue;
            EXPECT_EQ(std::count(d.ImageBuffer.get(), d.ImageBuffer.get() + d.BufferLen, 0xA5),
                      static_cast<long>(d.BufferLen));
            EXPECT_EQ(std::count(d.BlockMark.begin(), d.BlockMark.end(), 'x'), 0);
        }
        dl_Exit();

        // The standalone load reports it and releases the kernel.
        hooks_.log.clear();
        EXPECT_EQ(ReadDumpDataFromFile(), -355);
        EXPECT_TRUE(hooks_.LogContains(line + "-- error code in ReadBinaryDataFromFile: -355\r\n"))
            << hooks_.log;
        EXPECT_EQ(dl_GetDeviceCount(), 0);

        // Inside a sequence the handset is left as it was: nothing erased or programmed.
        auto& sim = StartSim();
        sim.PokeFlash(kDev0Start, {before.begin(), before.begin() + kDev0Len});
        sim.PokeFlash(kDev1Start, {before.begin() + kDev0Len, before.end()});
        ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
        sim.ClearRecording();
        hooks_.log.clear();
        EXPECT_EQ(MultiFile_FlashGhost_WriteAllData("TargetGhost.Bin"), -355);
        EXPECT_TRUE(hooks_.LogContains(line + "-- error code in ReadBinaryDataFromFile: -355\r\n"))
            << hooks_.log;
        ExpectReleased();
        for (const auto& f : sim.GetRecording().frames) {
            EXPECT_TRUE(f.command != 'e' && f.command != 'p' && f.command != 'M') << f.command;
        }
        EXPECT_EQ(sim.Flash(), before);
        sim_.reset();
    }
    // The exact length loads, every block marked.
    dir_.Write("TargetGhost.Bin", std::string(whole.begin(), whole.end()));
    ASSERT_EQ(dl_InitExtended(0), 0);
    EXPECT_EQ(borvane::ops::LoadBackupFile("TargetGhost.Bin"), 0);
    std::vector<uint8_t> loaded(size);
    ASSERT_EQ(dl_ReadImageBytes(0, 0, loaded.data(), kDev0Len), 0);
    ASSERT_EQ(dl_ReadImageBytes(1, 0, loaded.data() + kDev0Len, kDev1Len), 0);
    EXPECT_EQ(loaded, whole);
    EXPECT_EQ(dl_GetConvertImgBlock(), 10 + 4);
}

// The extended dumps write to the caller's path, absolute or relative to the start
// directory, replacing a file that is there and creating nothing else.
TEST_F(BackupTest, ExtendedDumpsWriteStraightToTheCallersPath) {
    auto& sim = StartSim();
    const auto flash = WholeFlashPattern(12);
    sim.PokeFlash(kDev0Start, {flash.begin(), flash.begin() + kDev0Len});
    sim.PokeFlash(kDev1Start, {flash.begin() + kDev0Len, flash.end()});
    dir_.Write("out/whole.bin", "an earlier backup");
    const std::string absolute = (dir_ / "out/whole.bin").string();
    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);

    ASSERT_EQ(MultiFile_FlashGhost_DumpExtended(kDev1Start + 0x40, 0x200, "region.bin"), 0);
    EXPECT_EQ(ReadFile("region.bin"), Slice(flash, kDev1Start + 0x40, 0x200));
    ASSERT_EQ(MultiFile_FlashGhost_DumpAllDataExtended(absolute.c_str()), 0) << hooks_.log;
    EXPECT_EQ(ReadFile("out/whole.bin"), AsChars(flash));
    EXPECT_EQ(FilesIn(dir_ / "out"), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "TargetGhost.Bin"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "TargetRegionImg.bin"));
    EXPECT_EQ(MultiFile_End(), 0);
}

// A dump that cannot be written says where and why, keeps the file that was there, and
// leaves no temporary file. (As root, permissions cannot make writing fail: a missing
// folder, a folder in the file's place and a file size limit do.)
TEST_F(BackupTest, ExtendedDumpFailuresNameTheCauseAndKeepTheEarlierFile) {
    rlimit saved_limit{};
    getrlimit(RLIMIT_FSIZE, &saved_limit);
    const std::string earlier = "an earlier good file";
    struct Case {
        const char* name;
        std::string path;   // relative to the start directory
        bool earlier_file;  // an earlier file lies at the path
        bool size_limit;
        int code;
        std::string line;  // what the log line says after the path
    };
    const std::vector<Case> cases = {
        {"folder does not exist", "missing/out.bin", false, false, -355,
         ": No such file or directory\r\n"},
        {"a folder in the file's place", "out/folder", false, false, -356, ": Is a directory\r\n"},
        {"file size limit", "out/limited.bin", true, true, -356, ": File too large\r\n"},
    };
    std::signal(SIGXFSZ, SIG_IGN);
    std::filesystem::create_directories(dir_ / "out/folder");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.earlier_file) dir_.Write(c.path, earlier);
        const std::string path = (dir_ / c.path).string();
        StartSim();
        ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
        const std::size_t files = FilesIn(dir_ / "out");
        rlimit small = saved_limit;
        small.rlim_cur = 64 * 1024;

        // The region dump keeps the link.
        hooks_.log.clear();
        if (c.size_limit) setrlimit(RLIMIT_FSIZE, &small);
        int rc = MultiFile_FlashGhost_DumpExtended(kDev1Start, kDev1Len, path.c_str());
        setrlimit(RLIMIT_FSIZE, &saved_limit);
        EXPECT_EQ(rc, c.code);
        EXPECT_TRUE(hooks_.LogContains(path + c.line)) << hooks_.log;
        EXPECT_FALSE(hooks_.LogContains("Success")) << hooks_.log;
        EXPECT_TRUE(borvane::link::IsPortOpen());

        // The whole-flash dump releases the kernel.
        hooks_.log.clear();
        if (c.size_limit) setrlimit(RLIMIT_FSIZE, &small);
        rc = MultiFile_FlashGhost_DumpAllDataExtended(path.c_str());
        setrlimit(RLIMIT_FSIZE, &saved_limit);
        EXPECT_EQ(rc, c.code);
        EXPECT_TRUE(hooks_.LogContains(path + c.line)) << hooks_.log;
        EXPECT_TRUE(hooks_.LogContains(
            "-- error code in SaveDumpDataInFile: " + std::to_string(c.code) + "\r\n"))
            << hooks_.log;
        ExpectReleased();

        EXPECT_EQ(FilesIn(dir_ / "out"), files) << "a temporary file was left behind";
        if (std::filesystem::is_regular_file(path)) {
            EXPECT_EQ(dir_.Read(c.path), earlier);
        }
        EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
        sim_.reset();
    }
    // No name is refused as a file that cannot be created, without teardown for the region.
    StartSim();
    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
    EXPECT_EQ(MultiFile_FlashGhost_DumpExtended(kDev1Start, 0x100, nullptr), -355);
    EXPECT_EQ(MultiFile_FlashGhost_DumpExtended(kDev1Start, 0x100, ""), -355);
    EXPECT_TRUE(borvane::link::IsPortOpen());
    EXPECT_EQ(MultiFile_FlashGhost_DumpAllDataExtended(nullptr), -355);
    ExpectReleased();
}

// A backup that cannot be completed leaves the earlier file as it was and no stray
// temporary file. (The tests run as root, so permissions cannot make writing fail: a
// file size limit, a folder in the file's place and a vanished start folder do.)
TEST_F(BackupTest, FailedSaveKeepsTheEarlierBackup) {
    struct Case {
        const char* name;
        std::function<void(OpsTest&)> arrange;
        std::function<void()> restore;
        int code;
    };
    const std::string earlier(1000, 'E');  // an earlier good backup
    const std::string start_dir = borvane::Names().StartDirectory;
    rlimit saved_limit{};
    getrlimit(RLIMIT_FSIZE, &saved_limit);
    const std::vector<Case> cases = {
        {"file size limit",
         [&](OpsTest& t) {
             t.dir_.Write("TargetGhost.Bin", earlier);
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit small = saved_limit;
             small.rlim_cur = 64 * 1024;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] { setrlimit(RLIMIT_FSIZE, &saved_limit); }, -356},
        {"folder in the file's place",
         [](OpsTest& t) {
             std::filesystem::remove(t.dir_ / "TargetGhost.Bin");
             std::filesystem::create_directory(t.dir_ / "TargetGhost.Bin");
         },
         [] {}, -356},
        {"start folder gone",
         [](OpsTest&) {
             std::snprintf(borvane::Names().StartDirectory, borvane::kPathSize, "%s",
                           "/nonexistent-borvane-dir");
         },
         [&] {
             std::snprintf(borvane::Names().StartDirectory, borvane::kPathSize, "%s",
                           start_dir.c_str());
         },
         -355},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim();
        ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
        c.arrange(*this);
        const std::size_t files = FilesIn(dir_.path());
        hooks_.log.clear();
        const int rc = MultiFile_FlashGhost_DumpAllData();
        c.restore();
        EXPECT_EQ(rc, c.code);
        EXPECT_TRUE(hooks_.LogContains(
            "-- error code in SaveDumpDataInFile: " + std::to_string(c.code) + "\r\n"))
            << hooks_.log;
        ExpectReleased();
        EXPECT_EQ(FilesIn(dir_.path()), files) << "a temporary file was left behind";
        if (std::filesystem::is_regular_file(dir_ / "TargetGhost.Bin")) {
            EXPECT_EQ(dir_.Read("TargetGhost.Bin"), earlier);
        }
        dl_Exit();
        sim_.reset();
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "TargetGhost.Bin"));
    std::filesystem::remove(dir_ / "TargetGhost.Bin");
}

TEST_F(BackupTest, RegionDumpWritesTheRequestedBytes) {
    auto& sim = StartSim();
    const auto flash = WholeFlashPattern(11);
    sim.PokeFlash(kDev0Start, {flash.begin(), flash.begin() + kDev0Len});
    sim.PokeFlash(kDev1Start, {flash.begin() + kDev0Len, flash.end()});
    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);

    struct Case {
        const char* name;
        unsigned address, length;
        std::vector<char> file;
    };
    const std::vector<Case> cases = {
        {"inside device 1", kDev1Start + 0x20, 0x100, Slice(flash, kDev1Start + 0x20, 0x100)},
        {"inside device 0, over a block edge", 0x1F00, 0x300, Slice(flash, 0x1F00, 0x300)},
        {"running past the device's end", kDev0Len - 0x80, 0x1000,
         Slice(flash, kDev0Len - 0x80, 0x80)},
        {"outside every device", 0x00800000, 0x100, {}},
        {"length 0", 0x20000, 0, {}},
    };
    // Only the requested device has a range: the conversion touched nothing yet. Each
    // dump sets the range of the device holding the address; the earlier dumps' ranges
    // of the other device stay, so the cases empty both first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& d : borvane::Kernel().Device) d.ImageLen = 0;
        ASSERT_EQ(MultiFile_FlashGhost_Dump(c.address, c.length), 0);
        EXPECT_EQ(ReadFile("TargetRegionImg.bin"), c.file);
    }
    // After a conversion that touched both devices, their ranges are read too, in order.
    const std::string path = WriteImage(
        "two.mot", {{Dev0Main(1), Pattern(0, 0x40)}, {kDev1Start + 0x1000, Pattern(0, 0x20)}});
    ASSERT_EQ(MultiFile_Convert(path.c_str(), 0), 0);
    ASSERT_EQ(MultiFile_FlashGhost_Dump(0x100, 0x10), 0);
    std::vector<char> expected = Slice(flash, 0x100, 0x10);
    const auto dev1 = Slice(flash, kDev1Start + 0x1000, 0x20);
    expected.insert(expected.end(), dev1.begin(), dev1.end());
    EXPECT_EQ(ReadFile("TargetRegionImg.bin"), expected);
    EXPECT_EQ(MultiFile_End(), 0);
}

TEST_F(BackupTest, RegionDumpReadFailureKeepsTheLink) {
    handset_sim::Faults faults;
    faults.short_read_at = 1;
    StartSim(faults);
    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
    EXPECT_EQ(MultiFile_FlashGhost_Dump(kDev1Start, 0x100), -345);
    EXPECT_TRUE(borvane::link::IsPortOpen());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "TargetRegionImg.bin"));
}

// Reading back 12288 + one step per block's worth of 1 KiB pieces.
TEST_F(BackupTest, RegionDumpCountsProgressPerBlock) {
    StartSim();
    ASSERT_EQ(MultiFile_InitRs232(port_field(), 115200, 0, 0), 0);
    for (auto& d : borvane::Kernel().Device) d.ImageLen = 0;
    ASSERT_EQ(MultiFile_FlashGhost_Dump(kDev1Start, 2 * kMainSize), 0);
    EXPECT_EQ(ReportProgress(), 12288 + 2);
}

}  // namespace
}  // namespace opstest
