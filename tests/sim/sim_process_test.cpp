// The CLI's starter of handset-sim: the simulator's own message when it cannot start,
// the simulator's death with the process that started it, and how it ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>

#include "sim_client.h"
#include "sim_process.h"

using namespace simtest;

namespace {

std::vector<std::string> SimArgs(const handset_sim::Options& options) {
    return {"--layout", options.layout_ini, "--flash", options.flash_file};
}

TEST(SimProcess, RefusedStartCarriesTheSimulatorsMessage) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    cli::SimProcess first;
    std::string error;
    ASSERT_TRUE(first.Start(HANDSET_SIM_EXECUTABLE, SimArgs(options), &error)) << error;

    cli::SimProcess second;
    EXPECT_FALSE(second.Start(HANDSET_SIM_EXECUTABLE, SimArgs(options), &error));
    EXPECT_NE(error.find("state file " + options.flash_file + " is in use by process " +
                         std::to_string(first.pid()) + " (handset-sim)"),
              std::string::npos)
        << error;
    EXPECT_EQ(first.Stop(), 0);
}

// The starting process is killed outright (as kill -9 or a SIGPIPE of `borvane | head`
// would): the simulator must not live on to save stale flash over a later run's work,
// but end as on SIGTERM, saving what was programmed.
TEST(SimProcess, SimulatorEndsAndSavesWhenItsStarterIsKilled) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    // The orphaned simulator becomes this process's child, so that it can be reaped here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        close(report[0]);
        cli::SimProcess sim;
        std::string error;
        if (!sim.Start(HANDSET_SIM_EXECUTABLE, SimArgs(options), &error)) _exit(1);
        const std::string line = std::to_string(sim.pid()) + " " + sim.port() + "\n";
        (void)!write(report[1], line.data(), line.size());
        for (;;) pause();
    }
    close(report[1]);
    FILE* in = fdopen(report[0], "r");
    pid_t sim_pid = -1;
    char port[256] = {};
    const bool reported = std::fscanf(in, "%d %255s", &sim_pid, port) == 2;
    std::fclose(in);

    if (reported) {
        RawLine line(port);
        EXPECT_TRUE(BootIntoLoader(line));
        line.Write(ProgramHeader(0x1000, 2));
        EXPECT_EQ(line.Transact(Chunk({0x5A, 0xA5}), 2), Text("RT"));
    }
    kill(starter, SIGKILL);
    waitpid(starter, nullptr, 0);
    ASSERT_TRUE(reported);

    // A generous deadline: this checks that it ends, not how fast.
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(sim_pid, &status, WNOHANG) == sim_pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(sim_pid, SIGKILL);
        waitpid(sim_pid, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    ASSERT_TRUE(ended) << "handset-sim outlived the process that started it";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream saved(options.flash_file, std::ios::binary);
    const Bytes flash((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 2), (Bytes{0x5A, 0xA5}));
}

TEST(SimProcess, TellsHowTheSimulatorEnded) {
    // A crash must not leave a core file behind in the test's folder.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    struct Case {
        const char* name;
        int signal;  // sent while it runs; 0: stopped by Stop alone
        int stop_result;
        const char* ending;  // expected in EndText; empty: EndText is empty
    };
    const Case cases[] = {
        {"stopped", 0, 0, ""},
        // SIGQUIT rather than SIGSEGV: a sanitizer build turns a SIGSEGV into its own abort.
        {"crashed", SIGQUIT, -1, "handset-sim ended by signal 3 (Quit)"},
        {"killed", SIGKILL, -1, "handset-sim ended by signal 9 (Killed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        cli::SimProcess sim;
        std::string error;
        ASSERT_TRUE(sim.Start(HANDSET_SIM_EXECUTABLE, SimArgs(SmallHandset(dir)), &error)) << error;
        EXPECT_TRUE(sim.Running());
        EXPECT_EQ(sim.EndText(), "");
        if (c.signal != 0) {
            kill(sim.pid(), c.signal);
            // Found while it runs, before anyone stops it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (sim.Running() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(sim.Running());
            EXPECT_EQ(sim.ended_by_signal(), c.signal);
            EXPECT_EQ(sim.EndText(), c.ending);
        }
        EXPECT_EQ(sim.Stop(), c.stop_result);
        EXPECT_EQ(sim.ended_by_signal(), c.signal);
        EXPECT_EQ(sim.EndText(), c.ending);
    }
}

}  // namespace
