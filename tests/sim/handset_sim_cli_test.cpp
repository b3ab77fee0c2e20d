// The handset-sim executable: usage, the slave path on the first line, the link, and
// the save on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "sim_client.h"

using namespace simtest;

namespace {

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
};

Child Spawn(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(HANDSET_SIM_EXECUTABLE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    return {pid, fdopen(pipe_fds[0], "r")};
}

int Wait(Child& child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (child.out != nullptr) std::fclose(child.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HandsetSimCommand, UsageAndBadUsage) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    const Case cases[] = {
        {{"--help"}, 0},
        {{}, 2},
        {{"--layout", "x.ini"}, 2},
        {{"--layout", "x.ini", "--flash", "f.bin", "--bogus"}, 2},
        {{"--layout", "x.ini", "--flash", "f.bin", "--pace-baud", "fast"}, 2},
        {{"--layout", "x.ini", "--flash", "f.bin", "--stuck-bit", "0x10:0x100"}, 2},
        {{"--layout", "x.ini", "--flash", "f.bin", "--noise", "0F0"}, 2},
        {{"--layout", "x.ini", "--flash", "f.bin", "--version", "1234567890123"}, 2},
        {{"--layout", "/nonexistent/x.ini", "--flash", "f.bin"}, 1},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        Child child = Spawn(c.args);
        ASSERT_GT(child.pid, 0);
        char first[64] = {};
        const bool printed = std::fgets(first, sizeof first, child.out) != nullptr;
        EXPECT_EQ(Wait(child), c.exit_code);
        if (c.exit_code == 0) {
            EXPECT_TRUE(printed && std::string(first).find("usage") == 0);
        }
    }
}

TEST(HandsetSimCommand, ServesOnTheLinkUntilSigtermAndSaves) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    const std::string link = dir / "ttyHANDSET";
    dir.Write("ttyHANDSET-target", "");
    ASSERT_EQ(symlink((dir / "ttyHANDSET-target").c_str(), link.c_str()), 0);  // an old link
    Child child = Spawn({"--layout", options.layout_ini, "--flash", options.flash_file, "--link", link,
                         "--jtag-socket", dir / "jtag.sock", "--version", "SIM"});
    ASSERT_GT(child.pid, 0);
    char first[256] = {};
    ASSERT_NE(std::fgets(first, sizeof first, child.out), nullptr);
    std::string slave = first;
    ASSERT_FALSE(slave.empty());
    slave.pop_back();
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), slave);
    {
        RawLine line(link);
        ASSERT_TRUE(line.ok());
        EXPECT_EQ(line.Read(7, 3000), kFirstResponse);
        ASSERT_EQ(line.Transact(kDownloadRequest, 7), kSecondResponse);
        ASSERT_EQ(line.Transact(LoaderFrame({0x00}), 10), Concat({kThirdResponse, Text("SIM")}));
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

}  // namespace
