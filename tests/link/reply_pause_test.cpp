// A reply of known length that pauses in the middle for longer than the read interval:
// the handset simulator, run as its own process and paced at 115200 baud, is suspended
// for 50 ms every 150 ms while the kernel reads flash back, as a busy host's scheduler
// suspends it (measured on the 2-core development machine at a load of 15: two stalls
// over 20 ms in every 10 s).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/loader_commands.h"
#include "link/serial_port.h"
#include "link_sim_fixture.h"

namespace linktest {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// handset-sim as a child process; its slave path is the first line it prints.
class SimProcess {
public:
    bool Start(const std::vector<std::string>& args, std::string* slave) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>(HANDSET_SIM_EXECUTABLE)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(HANDSET_SIM_EXECUTABLE, argv.data());
            _exit(127);
        }
        close(out[1]);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (read(out[0], &c, 1) != 1 || c == '\n') break;
            *slave += c;
        }
        close(out[0]);
        return pid_ > 0 && c == '\n';
    }
    void Signal(int signal) const {
        if (pid_ > 0) kill(pid_, signal);
    }
    ~SimProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(50ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

TEST_F(SimLinkTest, ReplyThatPausesLongerThanTheIntervalIsReadWhole) {
    InitKernel();
    // The handset's flash: a pattern over the whole device.
    const Bytes flash = Pattern(0x40000, 7);
    dir_.Write("flash.bin", std::string(flash.begin(), flash.end()));
    SimProcess sim;
    std::string slave;
    ASSERT_TRUE(sim.Start({"--layout", (dir_ / "fldevice.ini").string(), "--flash",
                           (dir_ / "flash.bin").string(), "--pace-baud", "115200"},
                          &slave))
        << slave;
    ASSERT_EQ(dl_OpenComPort(slave.c_str(), 115200), 0);
    ASSERT_EQ(dl_Rs232DlLd(), 0) << hooks_.log;

    std::atomic<bool> reading{true};
    std::thread pauses([&] {
        while (reading) {
            std::this_thread::sleep_for(150ms);
            sim.Signal(SIGSTOP);
            std::this_thread::sleep_for(50ms);
            sim.Signal(SIGCONT);
        }
    });
    // 16 KiB in the read-back's pieces: about 1.4 s on the line, 1 KiB every 89 ms.
    borvane::link::ComPortSetReadTimeout(borvane::link::kReadBackTimeout);
    Bytes got(16 * 1024, 0);
    int result = 0;
    for (uint32_t at = 0; at < got.size() && result == 0; at += 1024) {
        result = borvane::link::ReadFlash(got.data() + at, 0x10000 + at, 1024);
    }
    reading = false;
    pauses.join();
    EXPECT_EQ(result, 0) << hooks_.log;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), flash.begin() + 0x10000));
}

}  // namespace
}  // namespace linktest
