// Inputs and resource limits that must end in a clear message, never in a hang, an
// abort or a file left behind: side files that are no small regular files, memory and
// file size limits, temporaries of ended processes, colliding backup names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command_guard.h"
#include "console.h"
#include "kernel_binding.h"
#include "options.h"
#include "pattern_firmware.h"
#include "run_process.h"
#include "side_file.h"
#include "support/kernel_fixture.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using frontend::support::ReadSideFile;
using frontend::support::SideFileRead;

// Runs the tool in dir; a run still going after 30 s is killed (exit 128 + 9).
clitest::ProcessResult RunTool(const fs::path& dir, std::vector<std::string> args,
                               const std::vector<std::string>& limits = {}) {
    args.insert(args.begin(), {"-C", dir.string()});
    std::string program = BORVANE_TOOL_PATH;
    if (!limits.empty()) {
        // prlimit sets the limits of the tool it starts.
        std::vector<std::string> with = limits;
        with.push_back(program);
        with.insert(with.end(), args.begin(), args.end());
        args = with;
        program = "/usr/bin/prlimit";
    }
    return clitest::RunProcess(program, args, dir.string(), [](pid_t pid) {
        for (int i = 0; i < 300 && kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, SIGKILL);
    });
}

TEST(SideFile, OnlyASmallRegularFileIsRead) {
    testsupport::ScratchDir dir("side-file");
    dir.Write("good.json", "{\"size\": 1}");
    dir.Write("big.json", std::string(2 * 1024 * 1024, ' '));
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        SideFileRead expected;
        std::string why;
    } cases[] = {
        {(dir / "good.json").string(), SideFileRead::kRead, ""},
        {(dir / "none.json").string(), SideFileRead::kMissing, ""},
        {(dir / "fifo").string(), SideFileRead::kRefused, "not a regular file (a FIFO)"},
        {"/dev/zero", SideFileRead::kRefused, "not a regular file (a device)"},
        {(dir / "folder").string(), SideFileRead::kRefused, "not a regular file (a folder)"},
        {(dir / "big.json").string(), SideFileRead::kRefused, "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        std::string text, error;
        // A FIFO without a writer would block a reader: the read must return at once.
        EXPECT_EQ(ReadSideFile(c.path, frontend::support::kSideFileLimit, &text, &error),
                  c.expected)
            << c.path;
        if (c.expected == SideFileRead::kRead) {
            EXPECT_EQ(text, "{\"size\": 1}");
        }
        if (!c.why.empty()) {
            EXPECT_NE(error.find(c.path + ": " + c.why), std::string::npos) << error;
            EXPECT_TRUE(text.empty());
        }
    }
}

// A restore whose manifest is no small regular file is refused before the handset is
// touched, with --force too, and never waits or aborts.
TEST(SideFile, RestoreRefusesAManifestThatIsNoSmallRegularFile) {
    testsupport::ScratchStartDir dir(BORVANE_EXAMPLES_DIR);
    dir.Write("TargetGhost.Bin", std::string(0x300000, '\xFF'));
    const std::string manifest = (dir / "TargetGhost.Bin.json").string();
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"not a regular file (a FIFO)", [&] { ASSERT_EQ(mkfifo(manifest.c_str(), 0600), 0); }},
        {"not a regular file (a folder)", [&] { fs::create_directory(manifest); }},
        {"not a regular file (a device)", [&] { fs::create_symlink("/dev/zero", manifest); }},
        {"larger than 1 MiB",
         [&] { dir.Write("TargetGhost.Bin.json", std::string(2 << 20, ' ')); }},
    };
    for (const auto& [why, make] : cases) {
        fs::remove_all(manifest);
        make();
        for (const bool force : {false, true}) {
            std::vector<std::string> args = {"--sim", "restore"};
            if (force) args.insert(args.begin(), "--force");
            const clitest::ProcessResult r = RunTool(dir.path(), args);
            EXPECT_EQ(r.exit_code, 1) << why << r.out << r.err;
            EXPECT_NE(r.err.find(manifest + ": " + why), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("Restored"), std::string::npos) << r.out;
        }
    }
}

// Backup names from a -o pattern that would overwrite each other or each other's
// manifests are refused with the command line, before any handset is read.
TEST(BackupNames, PatternsWhoseNamesCollideAreRefused) {
    const struct {
        std::vector<const char*> args;
        std::string error;
    } cases[] = {
        {{"--port", "/dev/x", "--port", "/dev/x.json", "backup", "-o", "bk/{port}"},
         "backup -o bk/{port}: --port /dev/x.json would write bk/x.json, the manifest of --port "
         "/dev/x's backup bk/x"},
        {{"--port", "/dev/x.json", "--port", "/dev/x", "backup", "-o", "bk/{port}"},
         "backup -o bk/{port}: --port /dev/x.json would write bk/x.json, the manifest of --port "
         "/dev/x's backup bk/x"},
        {{"--port", "/dev/ab", "--port", "/dev/a", "backup", "-o", "bk/{port}.json/../a"},
         "backup -o bk/{port}.json/../a: --port /dev/a and --port /dev/ab would both write "
         "bk/a"},
        {{"--port", "/dev/x", "--port", "/dev/x.json", "backup", "-o", "bk/{port}.bin"}, ""},
        {{"--port", "/dev/x", "--port", "/dev/y", "backup", "-o", "bk/{port}"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<const char*> args = c.args;
        args.insert(args.begin(), "borvane");
        cli::Options o;
        std::string error;
        const bool parsed =
            cli::ParseCommandLine(static_cast<int>(args.size()), args.data(), &o, &error);
        EXPECT_EQ(parsed, c.error.empty()) << error;
        EXPECT_EQ(error, c.error);
    }
}

// The temporary files (NAME.tmp-PID-N) in dir.
std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// Past the file size limit a write fails like one to a full disk: "File too large", exit
// status 1, and no temporary file left behind.
TEST(ResourceLimits, AFileSizeLimitIsAWriteErrorAndLeavesNoTemporary) {
    const struct {
        std::vector<std::string> args;
        std::string limit;
        std::string file;
    } cases[] = {
        {{"--sim", "backup"}, "--fsize=1048576", "TargetGhost.Bin"},
        {{"inspect", "App.q810.mot", "-o", "out.bin"}, "--fsize=65536", "out.bin"},
    };
    for (const auto& c : cases) {
        testsupport::ScratchStartDir dir(BORVANE_EXAMPLES_DIR);
        dir.Write("App.q810.mot", clitest::Firmware({{0x60000, 0x18000}}, 1));
        dir.Write(c.file, "an earlier file");
        const clitest::ProcessResult r = RunTool(dir.path(), c.args, {c.limit});
        EXPECT_EQ(r.exit_code, 1) << c.file << r.out << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_EQ(dir.Read(c.file), "an earlier file");
        EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
    }
}

// A command that runs out of memory under an address-space limit fails with a message
// and exit status 1; it does not abort.
TEST(ResourceLimits, RunningOutOfMemoryIsAFailureWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{200u << 20, 200u << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        cli::Options options;
        options.command = "compare";
        frontend::binding::KernelBinding kernel;
        cli::Console console(true, false);
        cli::Context ctx{options, kernel, console, "/", "", {}, "", {}};
        const bool ran = cli::RunCaught(ctx, [] {
            std::vector<char> bytes(std::size_t{300} << 20);
            bytes.back() = 1;
        });
        bool ok = !ran && ctx.outcome.exit_code == 1 &&
                  ctx.outcome.message == "Error: out of memory while running compare";
        cli::Context other{options, kernel, console, "/", "", {}, "", {}};
        ok = ok && !cli::RunCaught(other, [] { throw std::runtime_error("no such thing"); }) &&
             other.outcome.message ==
                 "Error: unexpected failure while running compare: no such thing";
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The next write to a name removes the temporary files that killed runs left beside it,
// and says so; a running process's temporary file stays.
TEST(LeftoverTemporaries, AreRemovedWhenTheirProcessHasEnded) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string dead = std::to_string(ended), live = std::to_string(getpid());
    const struct {
        std::vector<std::string> args;
        std::string file;
    } cases[] = {
        {{"--sim", "backup"}, "TargetGhost.Bin"},
        {{"--sim", "backup"}, "TargetGhost.Bin.json"},
        {{"inspect", "App.q810.mot", "-o", "out.bin"}, "out.bin"},
    };
    for (const auto& c : cases) {
        testsupport::ScratchStartDir dir(BORVANE_EXAMPLES_DIR);
        dir.Write("App.q810.mot", clitest::Firmware({{0x60000, 0x18000}}, 1));
        const std::string left = c.file + ".tmp-" + dead + "-0";
        const std::string running = c.file + ".tmp-" + live + "-0";
        const std::string other = c.file + "x.tmp-" + dead + "-0";
        for (const auto& name : {left, running, other}) dir.Write(name, "half");
        const clitest::ProcessResult r = RunTool(dir.path(), c.args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir / left)) << left;
        EXPECT_TRUE(fs::exists(dir / running)) << running;
        EXPECT_TRUE(fs::exists(dir / other)) << other;
        EXPECT_NE((r.out + r.err).find("removed " + (dir / left).string()), std::string::npos)
            << r.out << r.err;
    }
}

}  // namespace
