// The handset-sim executable: usage, the slave path on the first line, the link, the
// save on SIGTERM, the lock on the state file, the checks at start and the power cycle
// on SIGHUP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "sim_client.h"
#include "sim_command.h"

using namespace simtest;

namespace {

// For a simulator that should have refused to start: one that serves after all fails the
// test and is told to end, so that waiting for it does not hang.
void EndIfServing(Child& child) {
    const std::string port = FirstLine(child);
    EXPECT_EQ(port, "") << "a simulator that should have refused to start serves";
    if (!port.empty()) kill(child.pid, SIGTERM);
}

TEST(HandsetSimCommand, UsageAndBadUsage) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* error =
            nullptr;  // the whole of stderr for a usage error, before "\n(try --help)\n"
    };
    const std::vector<std::string> files = {"--layout", "x.ini", "--flash", "f.bin"};
    auto with_files = [&files](std::vector<std::string> more) {
        more.insert(more.begin(), files.begin(), files.end());
        return more;
    };
    const Case cases[] = {
        {{"--help"}, 0},
        {{"-h"}, 0},
        {{}, 2, "--layout is required"},
        {{"--layout", "x.ini"}, 2, "--flash is required"},
        {with_files({"--bogus"}), 2, "unknown option --bogus"},
        {with_files({"--bogus=1"}), 2, "unknown option --bogus=1"},
        {with_files({"--lay", "x.ini"}), 2, "unknown option --lay"},  // no abbreviations
        {with_files({"-x"}), 2, "unknown option -x"},
        {with_files({"-hh"}), 2, "unknown option -hh"},
        {with_files({"stray"}), 2, "unknown option stray"},
        {with_files({"--"}), 2, "unknown option --"},
        {{"--help", "--bogus"}, 2, "unknown option --bogus"},
        {with_files({"--pace-baud", "fast"}), 2, "bad or missing value for --pace-baud"},
        {with_files({"--stuck-bit", "0x10:0x100"}), 2, "bad or missing value for --stuck-bit"},
        {with_files({"--noise", "0F0"}), 2, "bad or missing value for --noise"},
        {with_files({"--version", "1234567890123"}), 2, "bad or missing value for --version"},
        {with_files({"--wrong-boot", "4"}), 2, "bad or missing value for --wrong-boot"},
        {with_files({"--wakeup=yes"}), 2, "bad or missing value for --wakeup"},
        {with_files({"--help=1"}), 2, "bad or missing value for --help"},
        {{"--layout=", "--flash", "f.bin"}, 2, "bad or missing value for --layout"},
        {with_files({"--short-read"}), 2, "bad or missing value for --short-read"},
        {with_files({"--remove-after-reset", "1.2345"}), 2,
         "bad or missing value for --remove-after-reset"},
        {with_files({"--swap-pause", "1."}), 2, "bad or missing value for --swap-pause"},
        {with_files({"--swap-pause", "-1"}), 2, "bad or missing value for --swap-pause"},
        {with_files({"--jtag-port", "65536"}), 2, "bad or missing value for --jtag-port"},
        {with_files({"--stats="}), 2, "bad or missing value for --stats"},
        {{"--layout", "/nonexistent/x.ini", "--flash", "f.bin"}, 1},
        {{"--layout=/nonexistent/x.ini", "--flash=f.bin", "--pace-baud=0x10"}, 1},
        {{"--flash", "f.bin", "--layout", "--wakeup"}, 1},  // a value may begin with "--"
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        Child child = Spawn(c.args);
        ASSERT_GT(child.pid, 0);
        char first[64] = {};
        const bool printed = std::fgets(first, sizeof first, child.out) != nullptr;
        std::string err;
        EXPECT_EQ(Wait(child, &err), c.exit_code);
        if (c.exit_code == 0) {
            EXPECT_TRUE(printed && std::string(first).find("usage") == 0);
        }
        if (c.error != nullptr) {
            EXPECT_FALSE(printed);
            EXPECT_EQ(err, "handset-sim: " + std::string(c.error) + "\n(try --help)\n");
        }
    }
}

TEST(HandsetSimCommand, ServesOnTheLinkUntilSigtermAndSaves) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    const std::string link = dir / "ttyHANDSET";
    dir.Write("ttyHANDSET-target", "");
    ASSERT_EQ(symlink((dir / "ttyHANDSET-target").c_str(), link.c_str()), 0);  // an old link
    Child child = Spawn({"--layout", options.layout_ini, "--flash", options.flash_file, "--link",
                         link, "--jtag-socket", dir / "jtag.sock", "--version", "SIM"});
    ASSERT_GT(child.pid, 0);
    const std::string slave = FirstLine(child);
    ASSERT_FALSE(slave.empty());
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), slave);
    {
        RawLine line(link);
        ASSERT_TRUE(line.ok());
        ASSERT_TRUE(BootIntoLoader(line, "SIM"));
        line.Write(ProgramHeader(0x1000, 2));
        ASSERT_EQ(line.Transact(Chunk({0xAB, 0xCD}), 2), Text("RT"));
    }
    kill(child.pid, SIGTERM);
    EXPECT_EQ(Wait(child), 0);
    std::ifstream in(options.flash_file, std::ios::binary);
    const Bytes saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(saved.size(), kFlashSize);
    EXPECT_EQ(saved[0], 0xAB);
    EXPECT_EQ(saved[1], 0xCD);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_FALSE(std::filesystem::exists(dir / "jtag.sock"));
}

// A second simulator on the same state file would lose one of the two runs' writes when
// both save; it is refused while the first lives and names it, and starts once it ended.
TEST(HandsetSimCommand, SecondSimulatorOnTheSameStateFileIsRefusedNamingTheHolder) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    const std::vector<std::string> args = {"--layout", options.layout_ini, "--flash",
                                           options.flash_file};
    Child first = Spawn(args);
    ASSERT_GT(first.pid, 0);
    ASSERT_FALSE(FirstLine(first).empty());

    Child second = Spawn(args);
    ASSERT_GT(second.pid, 0);
    EndIfServing(second);
    std::string err;
    EXPECT_EQ(Wait(second, &err), 1);
    EXPECT_NE(err.find("flash state file " + options.flash_file + " is in use by process " +
                       std::to_string(first.pid) + " (handset-sim)"),
              std::string::npos)
        << err;

    kill(first.pid, SIGTERM);
    EXPECT_EQ(Wait(first), 0);
    Child third = Spawn(args);
    ASSERT_GT(third.pid, 0);
    EXPECT_FALSE(FirstLine(third).empty());
    kill(third.pid, SIGTERM);
    EXPECT_EQ(Wait(third, &err), 0) << err;
}

// A state file that cannot be saved is refused before the run, not after it when every
// write of the run would be lost.
TEST(HandsetSimCommand, StateFileThatCannotBeSavedIsRefusedAtStart) {
    struct Case {
        const char* name;
        const char* flash;  // inside the test folder
        void (*prepare)(const TempDir&);
        const char* in_error;
    };
    const Case cases[] = {
        {"read-only folder", "ro/flash.bin",
         [](const TempDir& d) {
             std::filesystem::create_directory(d / "ro");
             d.Write("ro/flash.bin", std::string(kFlashSize, '\xFF'));
             chmod((d / "ro").c_str(), 0555);
         },
         "ro"},
        {"missing folder", "none/flash.bin", [](const TempDir&) {}, "none"},
        {"folder is a file", "file/flash.bin", [](const TempDir& d) { d.Write("file", "x"); },
         "file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto options = SmallHandset(dir);
        c.prepare(dir);
        const std::string flash = dir / c.flash;
        Child child = Spawn({"--layout", options.layout_ini, "--flash", flash}, true);
        ASSERT_GT(child.pid, 0);
        EndIfServing(child);
        std::string err;
        const int code = Wait(child, &err);
        chmod((dir / "ro").c_str(), 0755);
        if (code == kCannotDrop) {
            ADD_FAILURE() << "root's capability to write anywhere could not be dropped";
            continue;
        }
        EXPECT_EQ(code, 1) << err;
        EXPECT_NE(err.find(dir / c.in_error), std::string::npos) << err;
        EXPECT_NE(err.find("flash.bin"), std::string::npos) << err;
    }
}

// SIGHUP switches the handset off and on: a loader in the middle of a command is gone,
// the boot ROM greets the open line again and the flash keeps what was programmed, saved
// at that point.
TEST(HandsetSimCommand, SighupPowerCyclesTheHandsetAndSavesItsFlash) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    Child child = Spawn({"--layout", options.layout_ini, "--flash", options.flash_file});
    ASSERT_GT(child.pid, 0);
    const std::string slave = FirstLine(child);
    ASSERT_FALSE(slave.empty());
    RawLine line(slave);
    ASSERT_TRUE(line.ok());
    ASSERT_TRUE(BootIntoLoader(line));
    line.Write(ProgramHeader(0x1000, 2));
    ASSERT_EQ(line.Transact(Chunk({0xAB, 0xCD}), 2), Text("RT"));
    line.Write(ProgramHeader(0x1100, 4));
    line.Write({'M', 0x11});  // half a chunk when the power goes

    kill(child.pid, SIGHUP);
    EXPECT_EQ(line.Read(7, 5000), kFirstResponse);
    std::ifstream in(options.flash_file, std::ios::binary);
    const Bytes saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(saved.size(), kFlashSize);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 2), (Bytes{0xAB, 0xCD}));

    ASSERT_EQ(line.Transact(kDownloadRequest, 7), kSecondResponse);
    ASSERT_EQ(line.Transact(LoaderFrame({0x00}), 15), Concat({kThirdResponse, Text("LDR 1.00")}));
    EXPECT_EQ(line.Transact(ReadFrame(0x1000, 2), 2), (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(line.Transact(ReadFrame(0x1100, 2), 2), (Bytes{0xFF, 0xFF}));
    line.Close();
    kill(child.pid, SIGTERM);
    std::string err;
    EXPECT_EQ(Wait(child, &err), 0) << err;
}

}  // namespace
