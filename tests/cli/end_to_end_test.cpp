// The borvane tool as a process, in a scratch start directory made from examples/,
// against handset-sim on a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <map>
#include <thread>

#include "borvane_version.h"
#include "run_process.h"
#include "sha256.h"
#include "pattern_firmware.h"
#include "support/kernel_fixture.h"
#include "support/srecord_writer.h"

namespace {

namespace fs = std::filesystem;
using clitest::ProcessResult;

using clitest::Firmware;
using clitest::Pattern;
using clitest::Piece;

// The example layout: device 0 is 2 MiB at 0 (eight 8 KiB blocks, then 64 KiB blocks;
// 0..0x20000 is the boot core, kept unless asked), device 1 is 1 MiB at 0x01000000.
const std::vector<Piece> kApp = {{0x0, 64}, {0x60000, 0x18000}};  // boot-core record first
const std::vector<Piece> kVovu = {{0x20000, 0x10000}};
const std::vector<Piece> kLp = {{0x01000000, 0x9000}, {0x1E0000, 0x100}};
constexpr uint32_t kAppSeed = 1, kVovuSeed = 2, kLpSeed = 3, kOtherSeed = 9;
constexpr uint64_t kFlashSize = 0x200000 + 0x100000;

class Borvane : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(dir_ / ".handset-sim");
        dir_.Write("r_INTEL.mot", Firmware({{0x00800100, 512}}, 77));
        dir_.Write("App.q810.mot", Firmware(kApp, kAppSeed));
        dir_.Write("Vovu.q810.mot", Firmware(kVovu, kVovuSeed));
        dir_.Write("LP.q810.mot", Firmware(kLp, kLpSeed));
    }

    ProcessResult Run(std::vector<std::string> args,
                      const std::function<void(pid_t)>& on_started = nullptr) {
        args.insert(args.begin(), {"-C", dir_.path().string()});
        return clitest::RunProcess(BORVANE_TOOL_PATH, args, dir_.path().string(), on_started);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::vector<uint8_t> ReadBytes(const std::string& name) const {
        const std::string s = dir_.Read(name);
        return std::vector<uint8_t>(s.begin(), s.end());
    }

    // Fields of a JSON object, read back by a real JSON parser.
    std::string Json(const std::string& json, const std::string& expression) {
        dir_.Write("report.json", json);
        dir_.Write("report.py", "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(" +
                                    expression + ")\n");
        const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        const std::string command = python + " " + Path("report.py") + " " + Path("report.json");
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
            pclose(p);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // The number of lines of text (a last line without a break counts too).
    static int Lines(const std::string& text) {
        int n = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' || i + 1 == text.size()) ++n;
        }
        return n;
    }

    testsupport::ScratchStartDir dir_{BORVANE_EXAMPLES_DIR};
};

// A pseudo-terminal on which nobody answers: a port with no handset behind it.
class SilentPort {
public:
    SilentPort() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            if (const char* name = ptsname(master_)) path_ = name;
        }
    }
    ~SilentPort() {
        if (master_ >= 0) close(master_);
    }
    const std::string& path() const { return path_; }

private:
    int master_ = -1;
    std::string path_;
};

// Kills a run that would otherwise never end, so that a hang fails the test instead of
// stalling the suite; the run then reports 128 + SIGKILL.
std::function<void(pid_t)> Watchdog(int seconds) {
    return [seconds](pid_t pid) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (kill(pid, 0) != 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid, SIGKILL);
    };
}

void ExpectPattern(const std::vector<uint8_t>& bytes, uint64_t offset, const Piece& piece,
                   uint32_t seed) {
    ASSERT_GE(bytes.size(), offset + piece.length);
    for (uint32_t i = 0; i < piece.length; ++i) {
        if (bytes[offset + i] != Pattern(piece.address + i, seed)) {
            FAIL() << "byte at address 0x" << std::hex << piece.address + i;
        }
    }
}

TEST_F(Borvane, BadUsageIsOneLineWithAHintAndOneJsonObject) {
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate", "ports"},
        {"--port", "/dev/serial/by-id/x", "flash", "App.q810.mot"},
        {"dump", "0x20000"},
        {"erase"},
        {},
        {"--connect-timeout", "soon", "flash", "App.q810.mot"},
        {"--force", "backup"},
    };
    for (const auto& c : cases) {
        const std::string name = c.empty() ? "(nothing)" : c[0];
        ProcessResult r = Run(c);
        EXPECT_EQ(r.exit_code, 2) << name;
        EXPECT_EQ(Lines(r.err), 2) << name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("borvane: ", 0), 0u) << name << ": " << r.err;
        EXPECT_NE(r.err.find("\ntry 'borvane --help'\n"), std::string::npos)
            << name << ": " << r.err;
        EXPECT_EQ(r.out, "") << name;

        std::vector<std::string> json = c;
        json.insert(json.begin(), "--json");
        r = Run(json);
        EXPECT_EQ(r.exit_code, 2) << name;
        EXPECT_EQ(Lines(r.out), 1) << name << ": " << r.out;
        EXPECT_EQ(Json(r.out,
                       "d['result'], d['exit_code'], d['message'] != '', d['status'], "
                       "d['schema']"),
                  "USAGE 2 True None 2")
            << name << ": " << r.out;
    }
}

TEST_F(Borvane, VersionAndHelp) {
    ProcessResult r = Run({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "borvane " BORVANE_VERSION "\n");
    r = Run({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("usage: borvane"), std::string::npos);
    EXPECT_NE(r.out.find("--connect-timeout"), std::string::npos);
    r = Run({"--json", "--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Json(r.out, "d['result'], d['message']"), "OK borvane " BORVANE_VERSION);
}

TEST_F(Borvane, MissingConfigIniExitsOneWithTheHint) {
    fs::remove(dir_ / "config.ini");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--port", "/dev/null", "flash", "App.q810.mot"},
          std::vector<std::string>{"--sim", "backup"}}) {
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("Error: Missing config.ini file (Code:-310)"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("-C DIR"), std::string::npos) << r.err;
    }
}

TEST_F(Borvane, PortErrorsSayWhatToCheck) {
    // Missing: named, and the way to list the ports present.
    ProcessResult r = Run({"--port", "/dev/ttyNOPE9", "flash", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Error: Open serial port failed (Code:-320)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("borvane ports"), std::string::npos) << r.err;

    // COM10 is no COMn name the kernel maps: it is a path, and the hint says so.
    r = Run({"--port", "COM10", "flash", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("COM10"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ttyS9"), std::string::npos) << r.err;

    // Busy: another process holds the port; the hint names it.
    SilentPort port;
    ASSERT_FALSE(port.path().empty());
    const int held = open(port.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    r = Run({"--json", "--port", port.path(), "flash", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("process " + std::to_string(getpid())), std::string::npos) << r.err;
    EXPECT_EQ(Json(r.out, "d['status'], d['status_text'], d['port']"),
              "-320 Open serial port failed " + port.path());
    close(held);

    // Not a terminal.
    r = Run({"--port", "/dev/null", "flash", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not a terminal"), std::string::npos) << r.err;
}

TEST_F(Borvane, NoHandsetGivesUpAfterTheConnectTimeout) {
    SilentPort port;
    ASSERT_FALSE(port.path().empty());
    const ProcessResult r =
        Run({"--json", "--connect-timeout", "1", "--port", port.path(), "flash", "App.q810.mot"},
            Watchdog(30));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("no answer from the handset on " + port.path()), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("switched on"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cable"), std::string::npos) << r.err;
    EXPECT_EQ(Json(r.out, "d['result'], d['exit_code'], d['status'] < 0"), "TIMEOUT 1 True")
        << r.out;
}

TEST_F(Borvane, NonRegularFilesAreRefusedBeforeTheyAreOpened) {
    ASSERT_EQ(mkfifo(Path("pipe.mot").c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder.mot");
    const std::vector<std::vector<std::string>> cases = {
        {"flash", "pipe.mot"},   {"verify", "pipe.mot"},  {"inspect", "pipe.mot"},
        {"compare", "pipe.mot"}, {"restore", "pipe.mot"}, {"flash", "App.q810.mot", "folder.mot"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--port", "/dev/ttyNOPE9"};
        args.insert(args.end(), c.begin(), c.end());
        const ProcessResult r = Run(args, Watchdog(20));
        EXPECT_EQ(r.exit_code, 1) << c[0] << ": " << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << c[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("Code:-320"), std::string::npos) << c[0] << ": " << r.err;
    }
}

// A failure names its cause in the error line, the hint and the JSON message, also when
// quiet: the kernel's reason follows the Status text.
TEST_F(Borvane, FailuresNameTheirCause) {
    // Record 2 says it holds 0x15 bytes but carries fewer.
    std::string broken = Firmware({{0x60000, 64}}, kAppSeed);
    const std::size_t second = broken.find('\n') + 1;
    broken.replace(second + 2, 2, "15");
    dir_.Write("Broken.mot", broken);
    std::string ini = dir_.Read("flashdev/Q810-1dev.ini");
    ini.replace(ini.find("PhyLen=0x200000"), 15, "PhyLen=0x100000000");
    dir_.Write("flashdev/Q810-1dev.ini", ini);
    struct Case {
        std::vector<std::string> args;
        std::string error;   // in the error line, after the Status text
        std::string hint;    // in the hint
        std::string absent;  // nowhere on standard error
    };
    const std::vector<Case> cases = {
        {{"--sim", "--jtag", "flash", "App.q810.mot"},
         "(Code:-330): Error loading libvexolin.so: ",
         "The emulator library libvexolin.so cannot be loaded",
         "Check ComPort"},
        {{"-q", "--sim", "flash", "Broken.mot"},
         "line 2: record length disagrees with its count",
         "firmware file",
         "Check ComPort"},
        {{"--device", "1", "--port", "/dev/ttyNOPE9", "flash", "App.q810.mot"},
         "[FLASH_DEVICE_0]: PhyLen",
         "cannot be used as it stands",
         "is missing"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        const ProcessResult r = Run(args, Watchdog(30));
        EXPECT_EQ(r.exit_code, 1) << c.args.back() << ": " << r.err;
        // The tool's error line, not a kernel message captioned "... Error: ".
        const std::size_t error = ("\n" + r.err).rfind("\nError: ");
        ASSERT_NE(error, std::string::npos) << r.err;
        const std::string line = r.err.substr(error, r.err.find('\n', error) - error);
        EXPECT_NE(line.find(c.error), std::string::npos) << line;
        EXPECT_NE(r.err.find(c.hint, error), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
        EXPECT_EQ(Json(r.out, "d['message']"), line) << r.out;
    }
}

TEST_F(Borvane, InspectShowsThePlanAndWritesTheRangeBytes) {
    ProcessResult r = Run({"inspect", "App.q810.mot", "-o", "app.bin"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Block 0 (boot core) skipped, 1-12 untouched, 13-14 marked.
    EXPECT_NE(r.out.find("blocks 0 s, 1-12 -, 13-14 x, 15-38 -"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("marked blocks: 2"), std::string::npos) << r.out;
    const auto bytes = ReadBytes("app.bin");
    ASSERT_EQ(bytes.size(), 0x78000u);  // lowest record to the end of the last
    ExpectPattern(bytes, 0, kApp[0], kAppSeed);
    ExpectPattern(bytes, 0x60000, kApp[1], kAppSeed);
    EXPECT_EQ(bytes[0x100], 0xFF);  // a gap reads as erased flash

    r = Run({"--bootcore", "--json", "inspect", "App.q810.mot"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json(r.out, "d['result'], d['files'][0]['blocks']"), "OK 3");

    // Two devices: each range in device order.
    r = Run({"inspect", "LP.q810.mot", "-o", "lp.bin"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lp = ReadBytes("lp.bin");
    ASSERT_EQ(lp.size(), 0x100u + 0x9000u);
    ExpectPattern(lp, 0, kLp[1], kLpSeed);
    ExpectPattern(lp, 0x100, kLp[0], kLpSeed);

    // A file that is missing fails before anything else, and names itself.
    r = Run({"--sim", "flash", "App.q810.mot", "Missing.mot"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot read " + Path("Missing.mot")), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Switch on the target"), std::string::npos) << r.out;
    // A file the kernel cannot convert gets the kernel's code.
    dir_.Write("Outside.mot", Firmware({{0x30000000, 16}}, 5));
    r = Run({"inspect", "Outside.mot"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("(Code:-318)"), std::string::npos) << r.err;
}

TEST_F(Borvane, ALogLineAfterProgressStarsStartsOnALineOfItsOwn) {
    // Without a terminal the kernel's "*" per block goes out as it comes; the whole line
    // that follows a run of stars must not be glued to it.
    const ProcessResult r = Run({"--sim", "--bootcore", "flash", "App.q810.mot"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find('*'), std::string::npos) << r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t stars = line.find_first_not_of('*');
        EXPECT_TRUE(stars == 0 || stars == std::string::npos || line[stars] == '\r') << line;
    }
}

TEST_F(Borvane, FlashVerifyDumpBackupRestoreAndCompareOneHandset) {
    // Vovu listed first goes last, by exchange with LP.
    ProcessResult r = Run(
        {"--sim", "--bootcore", "--json", "flash", "Vovu.q810.mot", "App.q810.mot", "LP.q810.mot"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json(r.out, "d['result'], d['status'], d['status_text'], len(d['files'])"),
              "PASS 0 OK 3");
    EXPECT_EQ(Json(r.out, "' '.join(f['name'].split('/')[-1] for f in d['files'])"),
              "LP.q810.mot App.q810.mot Vovu.q810.mot");
    // Times are counted in whole milliseconds: one block over an unpaced line can take less.
    EXPECT_EQ(Json(r.out, "d['files'][2]['blocks'], d['files'][2]['download_seconds'] >= 0"),
              "1 True");
    // What the run knew of the link and the handset; the simulated handset is named by its
    // place, not by its pseudo-terminal.
    EXPECT_EQ(Json(r.out,
                   "d['port'], d['device']['index'], "
                   "d['device']['ini'], d['baud'], d['notes']"),
              "sim-1 0 flashdev/Q810-2dev.ini 115200 []");
    EXPECT_EQ(Json(r.out,
                   "len(d['loader_version']) > 0, "
                   "[len(bytes.fromhex(d['stamps'][k])) for k in "
                   "('hardware_id', 'software_id', 'time_stamp', 'seed')]"),
              "True [32, 32, 32, 32]");
    EXPECT_EQ(Json(r.out,
                   "all(__import__('re').fullmatch("
                   "r'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ', d[k]) is not None "
                   "for k in ('started', 'ended')), d['started'] <= d['ended']"),
              "True True");

    for (const char* file : {"Vovu.q810.mot", "LP.q810.mot"}) {
        r = Run({"--sim", "--bootcore", "verify", file});
        EXPECT_EQ(r.exit_code, 0) << file << "\n" << r.out << r.err;
    }
    // App's range spans Vovu's blocks. verify compares what a flash of App writes and
    // notes the rest, under --quiet and in the JSON too.
    r = Run({"--sim", "--bootcore", "--quiet", "verify", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Note: "), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("--strict"), std::string::npos) << r.out << r.err;
    r = Run({"--sim", "--bootcore", "--json", "verify", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(Json(r.out, "d['result'], len(d['notes'])"), "OK 1") << r.out;
    // --strict compares every byte of the range: it finds Vovu there (App's file leaves
    // erased bytes), and says that the difference lies in blocks App does not write.
    r = Run({"--sim", "--bootcore", "--quiet", "--strict", "verify", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    char difference[96];
    std::snprintf(difference, sizeof difference,
                  "in block 9 (0x00020000, 64 KiB): first difference at 0x00020000 (expected "
                  "0xFF, found 0x%02X)",
                  Pattern(0x20000, kVovuSeed));
    EXPECT_NE(r.out.find(difference), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("Note: the difference lies in blocks"), std::string::npos)
        << r.out << r.err;
    r = Run({"--sim", "--bootcore", "--json", "--strict", "verify", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(Json(r.out, "d['result'], len(d['notes'])"), "MISMATCH 1") << r.out;

    r = Run({"--sim", "dump", "0x20000", "0x100", "-o", "region.bin"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ExpectPattern(ReadBytes("region.bin"), 0, {0x20000, 0x100}, kVovuSeed);
    EXPECT_FALSE(fs::exists(dir_ / "TargetRegionImg.bin"));  // moved to -o
    r = Run({"--sim", "dump", "0x1FFF00", "0x200"});
    EXPECT_EQ(r.exit_code, 2) << r.err;  // runs past device 0

    fs::create_directories(dir_ / "out");
    r = Run({"--sim", "backup", "-o", "out/backup.bin"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "out/backup.bin.json"));
    EXPECT_FALSE(fs::exists(dir_ / "TargetGhost.Bin"));
    auto backup = ReadBytes("out/backup.bin");
    ASSERT_EQ(backup.size(), kFlashSize);
    ExpectPattern(backup, 0x20000, kVovu[0], kVovuSeed);
    ExpectPattern(backup, 0x200000, kLp[0], kLpSeed);

    // Another image over Vovu's block (at turbo speed, woken by the wake-up byte), then
    // the backup back: Vovu compares equal again.
    dir_.Write("Other.mot", Firmware({{0x20000, 0x800}}, kOtherSeed));
    ASSERT_EQ(Run({"--sim", "--turbo", "flash", "Other.mot"}).exit_code, 0);
    r = Run({"--sim", "compare", "Vovu.q810.mot"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.out.find("(address 0x000200"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Mismatch:"), std::string::npos) << r.out;

    r = Run({"--sim", "restore", "out/backup.bin"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = Run({"--sim", "compare", "Vovu.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("identical"), std::string::npos) << r.out;

    r = Run({"--sim", "restore", "out/none.bin"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("none.bin"), std::string::npos) << r.err;
}

TEST_F(Borvane, StuckFlashBitIsAVerificationMismatch) {
    // A bit at the tail of block 13 (0x60000), the fourteenth sample of App's walk (one
    // per block from block 0), that the image clears but the flash cannot.
    const uint32_t address = 0x6FFF8;
    const uint8_t byte = Pattern(address, kAppSeed);
    int bit = 0;
    while (bit < 8 && (byte >> bit) & 1) ++bit;
    ASSERT_LT(bit, 8);
    char stuck[32];
    std::snprintf(stuck, sizeof stuck, "0x%X:0x%X", address, 1u << bit);

    ProcessResult r =
        Run({"--sim", "--sim-arg", "--stuck-bit", "--sim-arg", stuck, "flash", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("Faided in File[0] block 0xd"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("App.q810.mot"), std::string::npos) << r.out;
    // The sample is the block's last 8 bytes, where the stuck bit sits: the byte is named
    // with what the file holds there and what the handset holds.
    EXPECT_NE(r.out.find("sampled at 0x0006FFF8)"), std::string::npos) << r.out;
    char difference[96];
    std::snprintf(difference, sizeof difference,
                  "first difference at 0x0006FFF8 (expected 0x%02X, found 0x%02X)", byte,
                  byte | (1u << bit));
    EXPECT_NE(r.out.find(difference), std::string::npos) << r.out;

    r = Run({"--sim", "--json", "--sim-arg", "--stuck-bit", "--sim-arg", stuck, "verify",
             "Vovu.q810.mot"});
    EXPECT_EQ(r.exit_code, 3) << r.err;  // never programmed: erased flash differs
    EXPECT_EQ(Json(r.out, "d['result'], d['exit_code']"), "MISMATCH 3");
    // The first byte of the file that erased flash does not hold, in the block it lies in.
    uint32_t first = 0x20000;
    while (Pattern(first, kVovuSeed) == 0xFF) ++first;
    std::snprintf(difference, sizeof difference,
                  "in block 9 (0x00020000, 64 KiB): first difference at 0x%08X (expected 0x%02X, "
                  "found 0xFF)",
                  first, Pattern(first, kVovuSeed));
    EXPECT_NE(Json(r.out, "d['message']").find(difference), std::string::npos) << r.out;
}

// A stuck bit inside a programmed block that none of the block samples covers.
std::string UnsampledStuckBit(uint32_t address, uint32_t seed) {
    const uint8_t byte = Pattern(address, seed);
    int bit = 0;
    while (bit < 8 && (byte >> bit) & 1) ++bit;
    char stuck[32];
    std::snprintf(stuck, sizeof stuck, "0x%X:0x%X", address, 1u << (bit & 7));
    return stuck;
}

TEST_F(Borvane, FlashVerifyReadsBackEveryProgrammedBlock) {
    const std::string stuck = UnsampledStuckBit(0x64000, kAppSeed);
    ASSERT_NE(Pattern(0x64000, kAppSeed), 0xFF);
    // The block samples miss it: a plain flash passes.
    ProcessResult r =
        Run({"--sim", "--sim-arg", "--stuck-bit", "--sim-arg", stuck, "flash", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    fs::remove_all(dir_ / ".handset-sim");
    r = Run({"--sim", "--json", "--sim-arg", "--stuck-bit", "--sim-arg", stuck, "flash", "--verify",
             "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_EQ(Json(r.out, "d['result']"), "MISMATCH");
    // The file, the block that holds the stuck bit, its address and both bytes.
    const uint8_t byte = Pattern(0x64000, kAppSeed);
    const auto mask = std::stoul(stuck.substr(stuck.find(':') + 1), nullptr, 16);
    char difference[160];
    std::snprintf(difference, sizeof difference,
                  "App.q810.mot: block 13 (0x00060000, 64 KiB) differs from the handset: first "
                  "difference at 0x00064000 (expected 0x%02X, found 0x%02X)",
                  byte, static_cast<unsigned>(byte | mask));
    EXPECT_NE(Json(r.out, "d['message']").find(difference), std::string::npos) << r.out;
    // Without the fault, and --no-verify after --verify turns it off again.
    fs::remove_all(dir_ / ".handset-sim");
    r = Run({"--sim", "flash", "--verify", "App.q810.mot", "Vovu.q810.mot", "LP.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    fs::remove_all(dir_ / ".handset-sim");
    r = Run({"--sim", "--sim-arg", "--stuck-bit", "--sim-arg", stuck, "flash", "--verify",
             "--no-verify", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(Borvane, StationVerifiesEveryHandset) {
    // --sim-arg reaches every simulated handset: both have the stuck bit and both workers,
    // which got --verify, find it.
    const std::string stuck = UnsampledStuckBit(0x64000, kAppSeed);
    ProcessResult r = Run({"--sim=2", "--sim-arg", "--stuck-bit", "--sim-arg", stuck, "--json",
                           "flash", "--verify", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_EQ(Json(r.out, "[h['result'] for h in d['handsets']]"), "['MISMATCH', 'MISMATCH']")
        << r.out;
    fs::remove_all(dir_ / ".handset-sim");
    r = Run({"--sim=2", "flash", "--verify", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// A copy of a firmware file with the checksum of its record on line (1-based) made wrong.
std::string WithBadChecksum(const std::string& text, int line) {
    std::string out = text;
    std::size_t at = 0;
    for (int i = 1; i < line; ++i) at = out.find('\n', at) + 1;
    std::size_t end = out.find('\n', at);
    if (end > 0 && out[end - 1] == '\r') --end;
    out[end - 1] = out[end - 1] == '0' ? '1' : '0';
    return out;
}

TEST_F(Borvane, FileWithAWrongChecksumIsRefusedBeforeTheHandset) {
    dir_.Write("Bad.q810.mot", WithBadChecksum(dir_.Read("Vovu.q810.mot"), 3));
    ProcessResult r = Run({"--sim", "flash", "Bad.q810.mot"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("File[0] " + Path("Bad.q810.mot") + ": line 3: checksum 0x"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the record adds up to 0x"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-318"), std::string::npos) << r.err;
    // Nothing reached the handset.
    if (fs::exists(dir_ / ".handset-sim" / "flash.bin")) {
        const auto flash = ReadBytes(".handset-sim/flash.bin");
        ASSERT_GT(flash.size(), 0x20000u);
        EXPECT_EQ(flash[0x20000], 0xFF);
    }
    // A loader with a wrong checksum is refused as the loader (-317).
    const std::string loader = dir_.Read("r_INTEL.mot");
    dir_.Write("r_INTEL.mot", WithBadChecksum(loader, 2));
    r = Run({"--sim", "flash", "Vovu.q810.mot"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("-317"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Loader "), std::string::npos) << r.err;
    dir_.Write("r_INTEL.mot", loader);
    // Accepted on request, with the note.
    r = Run({"--sim", "--json", "flash", "--accept-bad-checksums", "Bad.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Bad.q810.mot: 1 record with a wrong checksum accepted (first: line 3"),
              std::string::npos)
        << r.out;
}

TEST_F(Borvane, ExpectedSha256IsChecked) {
    const std::string right = frontend::support::Sha256Hex(dir_.Read("Vovu.q810.mot"));
    const std::string wrong(64, '0');
    ProcessResult r = Run({"--sim", "flash", "--expect-sha256", Path("Vovu.q810.mot") + "=" + wrong,
                           "Vovu.q810.mot"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("SHA-256 " + right + ", expected " + wrong), std::string::npos) << r.err;
    r = Run({"--sim", "flash", "--expect-sha256", Path("Vovu.q810.mot") + "=" + right,
             "Vovu.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(Run({"flash", "--expect-sha256", "Vovu.q810.mot=12", "Vovu.q810.mot"}).exit_code, 2);
}

#ifdef BORVANE_EMULATOR_PATH
TEST_F(Borvane, FlashOverJtagWritesTheBootCoreToo) {
    fs::copy_file(BORVANE_EMULATOR_PATH, dir_ / "libvexolin.so");
    dir_.Write("board.pol", "handset_socket=.handset-sim/jtag.sock\n");
    ProcessResult r = Run({"--sim", "--jtag", "flash", "App.q810.mot"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("PASS!"), std::string::npos) << r.out;
    // Over JTAG the leading skip run is released: the record in block 0 is written.
    r = Run({"--sim", "dump", "0x0", "0x40", "-o", "boot.bin"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ExpectPattern(ReadBytes("boot.bin"), 0, kApp[0], kAppSeed);
}
#endif

TEST_F(Borvane, SignalsStopTheKernelAndTheSimulator) {
    for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        fs::remove_all(dir_ / ".handset-sim");
        const auto started = std::chrono::steady_clock::now();
        const ProcessResult r =
            Run({"--sim", "--json", "--sim-arg", "--boot-silent", "flash", "App.q810.mot"},
                [signal](pid_t pid) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    kill(pid, signal);
                });
        EXPECT_EQ(r.exit_code, code) << r.out << r.err;
        // The stop is the cause, not the boot ROM's missing answer that it cut short.
        EXPECT_EQ(Json(r.out, "d['result'], d['status'], d['status_text']"),
                  "INTERRUPTED -350 Stopped by the operator");
        EXPECT_NE(Json(r.out, "d['message']").find("Interrupted"), std::string::npos) << r.out;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        // The simulator was stopped, not left behind: it saved its flash on the way out.
        EXPECT_TRUE(fs::exists(dir_ / ".handset-sim" / "flash.bin"));
    }
    // The record says the same.
    const ProcessResult r = Run({"records", "--json"});
    EXPECT_EQ(Json(r.out, "[(x['result'], x['status']) for x in d['records']]"),
              "[('INTERRUPTED', -350), ('INTERRUPTED', -350)]")
        << r.out;
}

TEST_F(Borvane, AReaderThatLeavesEarlyDoesNotKillTheRun) {
    ProcessResult r = clitest::RunProcess(BORVANE_TOOL_PATH,
                                          {"-C", dir_.path().string(), "inspect", "App.q810.mot"},
                                          dir_.path().string(), nullptr, true);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = clitest::RunProcess(BORVANE_TOOL_PATH,
                            {"-C", dir_.path().string(), "--sim", "flash", "Vovu.q810.mot"},
                            dir_.path().string(), nullptr, true);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = Run({"--sim", "verify", "Vovu.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(Borvane, FlashThenVerifyWithTheSameOptionsPasses) {
    ProcessResult r = Run({"--sim", "flash", "App.q810.mot"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = Run({"--sim", "verify", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The boot-core record was left out by the flash; --strict finds it missing.
    r = Run({"--sim", "--strict", "verify", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
}

TEST_F(Borvane, BackupManifestIsWrittenAndRestoreChecksIt) {
    ASSERT_EQ(Run({"--sim", "flash", "Vovu.q810.mot"}).exit_code, 0);
    ProcessResult r = Run({"--sim", "backup"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string manifest = dir_.Read("TargetGhost.Bin.json");
    const std::string backup = Path("TargetGhost.Bin");
    EXPECT_EQ(Json(manifest, "d['sha256'] == __import__('hashlib').sha256(open('" + backup +
                                 "', 'rb').read()).hexdigest(), d['size'], d['tool']"),
              "True " + std::to_string(kFlashSize) + " borvane " BORVANE_VERSION);
    EXPECT_EQ(Json(manifest, "[(x['start'], x['size']) for x in d['devices']]"),
              "[(0, 2097152), (16777216, 1048576)]");
    EXPECT_EQ(Json(manifest,
                   "bool(__import__('re').fullmatch("
                   "r'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ', d['date']))"),
              "True");
    EXPECT_EQ(Json(manifest,
                   "[len(bytes.fromhex(d['stamps'][k])) for k in "
                   "('hardware_id', 'software_id', 'time_stamp', 'seed')]"),
              "[32, 32, 32, 32]");

    // A good backup with its manifest restores without a note.
    r = Run({"--sim", "--json", "restore"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json(r.out, "d['result'], d['notes']"), "OK []") << r.out;

    // One byte changed: refused before the handset is touched, unless forced.
    std::string bytes = dir_.Read("TargetGhost.Bin");
    bytes[0x20010] = static_cast<char>(bytes[0x20010] ^ 0x01);
    dir_.Write("TargetGhost.Bin", bytes);
    r = Run({"--sim", "--json", "restore"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("SHA-256"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Switch on the target"), std::string::npos) << r.err;
    EXPECT_EQ(Json(r.out, "d['result'], d['exit_code']"), "REFUSED 1");
    r = Run({"--sim", "--force", "restore"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE((r.out + r.err).find("SHA-256"), std::string::npos) << r.out << r.err;

    // The layout of another configuration: refused.
    r = Run({"--sim", "--device", "1", "restore"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("layout"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Switch on the target"), std::string::npos) << r.err;

    // Other stamp records than the handset's: a note, not a refusal.
    const std::string edited = Json(manifest,
                                    "__import__('json').dumps(dict(d, sha256=__import__('hashlib')"
                                    ".sha256(open('" +
                                        backup +
                                        "', 'rb').read()).hexdigest(), "
                                        "stamps=dict(d['stamps'], seed='00' * 32)))");
    dir_.Write("TargetGhost.Bin.json", edited);
    r = Run({"--sim", "--json", "restore"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json(r.out, "len(d['notes']), 'seed' in d['notes'][0]"), "1 True") << r.out;

    // No manifest: said, and the restore goes on.
    fs::remove(dir_ / "TargetGhost.Bin.json");
    r = Run({"--sim", "restore"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(
        (r.out + r.err).find("no manifest beside " + backup + ": its integrity cannot be checked"),
        std::string::npos)
        << r.out << r.err;

    // A length that is not the flash's: refused before the handset is touched, forced or not.
    bytes.resize(bytes.size() - 1);
    dir_.Write("TargetGhost.Bin", bytes);
    r = Run({"--sim", "--force", "restore"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(std::to_string(kFlashSize)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Switch on the target"), std::string::npos) << r.err;
}

TEST_F(Borvane, BackupToAnOutputNeverMovesTheUsersFiles) {
    dir_.Write("TargetGhost.Bin", "an earlier backup");
    // Killed while it waits for a handset: nothing was set aside.
    SilentPort port;
    ASSERT_FALSE(port.path().empty());
    ProcessResult r = Run({"--port", port.path(), "backup", "-o", "elsewhere.bin"}, [](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(pid, SIGKILL);
    });
    EXPECT_EQ(r.exit_code, 128 + SIGKILL);
    EXPECT_EQ(dir_.Read("TargetGhost.Bin"), "an earlier backup");

    // An output that cannot be written: the reason, and the earlier file untouched.
    r = Run({"--sim", "backup", "-o", "no-such-folder/b.bin"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no-such-folder/b.bin"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    EXPECT_EQ(dir_.Read("TargetGhost.Bin"), "an earlier backup");
    r = Run({"--sim", "dump", "0x20000", "0x100", "-o", "no-such-folder/r.bin"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

}  // namespace
