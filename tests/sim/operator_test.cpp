// The operator at the simulated handset: the reset that restarts the handset into its
// boot ROM, the handset taken off the line after its reset or on SIGUSR1 and a new one
// switched on, and the per-handset counts in the stats file, through the handset-sim
// executable and its pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <map>
#include <sstream>

#include "sim_client.h"
#include "sim_command.h"

using namespace simtest;

namespace {

using Stats = std::vector<std::map<std::string, std::string>>;

// The stats file's JSON lines as key -> value text (flat objects of numbers and
// booleans, as the simulator writes them).
Stats ReadStats(const std::string& path) {
    Stats stats;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::map<std::string, std::string> fields;
        std::string body = line.substr(1, line.size() - 2);  // without the braces
        std::stringstream parts(body);
        for (std::string part; std::getline(parts, part, ',');) {
            const auto colon = part.find(':');
            fields[part.substr(1, colon - 2)] = part.substr(colon + 1);
        }
        stats.push_back(fields);
    }
    return stats;
}

// The value of key for handset number (1-based), "" when there is none.
std::string Field(const Stats& stats, std::size_t number, const std::string& key) {
    if (number == 0 || number > stats.size()) return {};
    const auto it = stats[number - 1].find(key);
    return it == stats[number - 1].end() ? std::string() : it->second;
}

template <typename Pred>
Stats WaitForStats(const std::string& path, Pred pred, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Stats stats = ReadStats(path);
    while (!pred(stats) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stats = ReadStats(path);
    }
    return stats;
}

Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The reset command restarts the handset into its boot ROM, which greets the line that
// is still open and repeats its first response while the host stays silent, as a real
// one does: a host that waits for the next first response finds the same handset again.
// The counts show it flashed twice; --jtag-port prints its port as the second line.
TEST(HandsetSimOperator, ResetRestartsIntoTheBootRomAndTheCountsShowASecondFlash) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    const std::string stats = dir / "stats.jsonl";
    Child child = Spawn({"--layout", options.layout_ini, "--flash", options.flash_file, "--stats",
                         stats, "--jtag-port", "0"});
    ASSERT_GT(child.pid, 0);
    const std::string slave = FirstLine(child);
    ASSERT_FALSE(slave.empty());
    const std::string jtag = FirstLine(child);
    EXPECT_EQ(jtag.rfind("jtag 127.0.0.1:", 0), 0u) << jtag;
    EXPECT_GT(std::atoi(jtag.substr(jtag.find(':') + 1).c_str()), 0) << jtag;
    {
        RawLine line(slave);
        ASSERT_TRUE(line.ok());
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            ASSERT_TRUE(BootIntoLoader(line));
            line.Write(ProgramHeader(0x1000, 2));
            ASSERT_EQ(line.Transact(Chunk({0xAB, 0xCD}), 2), Text("RT"));
            line.Write({'0'});
            EXPECT_EQ(line.Read(7, 3000), kFirstResponse) << "the restarted boot ROM answers";
            EXPECT_EQ(line.Read(7, 3000), kFirstResponse) << "and again while the host is silent";
        }
    }
    RawLine reopened(slave);
    EXPECT_EQ(reopened.Read(7, 3000), kFirstResponse) << "the next open finds it too";

    const Stats s = WaitForStats(
        stats, [](const Stats& s) { return Field(s, 1, "resets") == "2"; }, 2000);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].at("handset"), "1");
    EXPECT_EQ(s[0].at("present"), "true");
    EXPECT_EQ(s[0].at("loader_starts"), "2");
    EXPECT_EQ(s[0].at("programmed"), "2");
    EXPECT_EQ(s[0].at("erased"), "2");  // the program command erases its block first
    EXPECT_EQ(s[0].at("program_commands"), "2");
    reopened.Close();
    kill(child.pid, SIGTERM);
    std::string err;
    EXPECT_EQ(Wait(child, &err), 0) << err;
}

// The handset goes (after its reset, or on SIGUSR1 in the middle of a session): the line
// stays open but quiet and nothing is answered; after the pause a new handset greets
// the line, with erased flash or the template's, and is counted as handset 2.
TEST(HandsetSimOperator, RemovedHandsetIsQuietAndANewOneFollows) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool by_signal;
        bool from_template;
    };
    const Case cases[] = {
        {"removed after its reset, erased successor",
         {"--remove-after-reset", "1", "--swap-pause", "1.5"},
         false,
         false},
        {"removed after its reset, successor from a template",
         {"--remove-after-reset", "1.0", "--swap-pause", "1.5", "--new-flash", "template.bin"},
         false,
         true},
        {"SIGUSR1 while the loader runs", {"--swap-pause", "1.5"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto options = SmallHandset(dir);
        dir.Write("template.bin", std::string(kFlashSize, '\x5A'));
        const std::string stats = dir / "stats.jsonl";
        std::vector<std::string> args = {"--layout",         options.layout_ini, "--flash",
                                         options.flash_file, "--stats",          stats};
        for (const auto& a : c.args) args.push_back(a == "template.bin" ? std::string(dir / a) : a);
        Child child = Spawn(args);
        ASSERT_GT(child.pid, 0);
        const std::string slave = FirstLine(child);
        ASSERT_FALSE(slave.empty());
        RawLine line(slave);
        ASSERT_TRUE(BootIntoLoader(line));
        line.Write(ProgramHeader(0x1000, 2));
        ASSERT_EQ(line.Transact(Chunk({0xAB, 0xCD}), 2), Text("RT"));
        if (c.by_signal) {
            kill(child.pid, SIGUSR1);
        } else {
            line.Write({'0'});
            EXPECT_EQ(line.Read(7, 3000), kFirstResponse) << "answers until it is taken away";
        }

        Stats s = WaitForStats(
            stats, [](const Stats& s) { return Field(s, 1, "present") == "false"; }, 3000);
        ASSERT_EQ(s.size(), 1u);
        line.Purge();
        line.Write(c.by_signal ? ReadFrame(0x1000, 2) : kDownloadRequest);
        EXPECT_TRUE(line.Read(1, 800).empty()) << "a removed handset answers nothing";

        s = WaitForStats(
            stats, [](const Stats& s) { return s.size() == 2; }, 5000);
        ASSERT_EQ(s.size(), 2u);
        ASSERT_TRUE(BootIntoLoader(line)) << "the new handset greets the open line";
        const uint8_t expected = c.from_template ? 0x5A : 0xFF;
        EXPECT_EQ(line.Transact(ReadFrame(0x1000, 2), 2), (Bytes{expected, expected}));

        s = WaitForStats(
            stats, [](const Stats& s) { return Field(s, 2, "loader_starts") == "1"; }, 2000);
        EXPECT_EQ(s[0].at("programmed"), "1");
        EXPECT_EQ(s[0].at("resets"), c.by_signal ? "0" : "1");
        EXPECT_EQ(s[1].at("handset"), "2");
        EXPECT_EQ(s[1].at("present"), "true");
        EXPECT_EQ(s[1].at("programmed"), "0");
        line.Close();
        kill(child.pid, SIGTERM);
        std::string err;
        EXPECT_EQ(Wait(child, &err), 0) << err;
        const Bytes saved = FileBytes(options.flash_file);
        ASSERT_EQ(saved.size(), kFlashSize);
        EXPECT_EQ(saved[0], expected) << "the state file holds the handset on the line";
    }
}

TEST(HandsetSimOperator, MissingNewHandsetFlashIsRefusedAtStart) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    Child child = Spawn({"--layout", options.layout_ini, "--flash", options.flash_file,
                         "--new-flash", dir / "none.bin"});
    ASSERT_GT(child.pid, 0);
    std::string err;
    EXPECT_EQ(Wait(child, &err), 1);
    EXPECT_NE(err.find("new handset flash file not found: " + std::string(dir / "none.bin")),
              std::string::npos)
        << err;
}

// The TCP start socket: a JTAG start reaches the handset through 127.0.0.1, and a start
// with no handset on the line is refused.
TEST(HandsetSimOperator, TcpJtagStartAndARefusalWithoutHandset) {
    HandsetOnLine h([](handset_sim::Options& o) {
        o.jtag_tcp_port = 0;
        o.swap_pause_ms = 60000;
    });
    ASSERT_TRUE(h.started) << h.error;
    ASSERT_GT(h.sim.JtagTcpPort(), 0);
    auto start = [&h] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(h.sim.JtagTcpPort()));
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            write(fd, "START\n", 6) == 6) {
            char buffer[16] = {};
            const ssize_t n = read(fd, buffer, sizeof buffer - 1);
            if (n > 0) reply.assign(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
        return reply;
    };
    EXPECT_EQ(start(), "OK\n");
    EXPECT_EQ(h.line.Read(8, 1000), Text("LDR 1.00"));
    EXPECT_TRUE(h.sim.GetRecording().loader_running);

    ASSERT_TRUE(h.sim.SwapHandset(nullptr));
    EXPECT_EQ(start(), "ERROR\n");
    const auto recording = h.sim.GetRecording();
    EXPECT_FALSE(recording.handset_present);
    EXPECT_FALSE(recording.loader_running);
    EXPECT_TRUE(h.line.Read(1, 300).empty());
}

}  // namespace
