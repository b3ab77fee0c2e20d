// The simulated handset's boot ROM, seen from a raw host on the pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>

#include "sim_client.h"

using namespace simtest;
using Clock = std::chrono::steady_clock;

namespace {

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(SimBootRom, HandshakeLoadsTheLoaderAndRecordsItsFrames) {
    TempDir dir;
    auto options = SmallHandset(dir);
    options.version_text = "LDR 2.5";
    handset_sim::Simulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;

    const auto opened = Clock::now();
    RawLine line(sim.SlavePath());
    ASSERT_TRUE(line.ok());
    // The host purges and waits 500 ms after opening; the boot ROM must speak later.
    EXPECT_EQ(line.Read(7, 3000), kFirstResponse);
    EXPECT_GE(MsSince(opened), 500);

    EXPECT_EQ(line.Transact(kDownloadRequest, 7), kSecondResponse);
    const Bytes loader = {0xAA, 0xBB, 0xCC};
    const Bytes frame = LoaderFrame(loader);
    ASSERT_EQ(frame.back(), 0xDC);
    EXPECT_EQ(line.Transact(frame, 7), kThirdResponse);
    EXPECT_EQ(line.Read(12, 300), Text("LDR 2.5"));

    const auto rec = sim.GetRecording();
    EXPECT_TRUE(rec.loader_running);
    ASSERT_EQ(rec.frames.size(), 2u);
    EXPECT_EQ(rec.frames[0].command, 'Q');
    EXPECT_EQ(rec.frames[0].bytes, kDownloadRequest);
    EXPECT_EQ(rec.frames[1].command, 'L');
    EXPECT_EQ(rec.frames[1].bytes, frame);
    EXPECT_TRUE(rec.violations.empty());
    EXPECT_EQ(rec.slave_opens, 1);
    // The loader answers commands now.
    EXPECT_EQ(line.Transact(Bytes{'q', 0, 0, 0, 0}, 4), (Bytes{0x89, 0x00, 0x18, 0x88}));
}

TEST(SimBootRom, BadLoaderCheckByteGetsAWrongThirdResponse) {
    HandsetOnLine h;
    ASSERT_TRUE(h.started) << h.error;
    ASSERT_EQ(h.line.Read(7, 3000), kFirstResponse);
    ASSERT_EQ(h.line.Transact(kDownloadRequest, 7), kSecondResponse);
    Bytes frame = LoaderFrame({0x01, 0x02});
    frame.back() ^= 0x01;
    const Bytes third = h.line.Transact(frame, 7);
    ASSERT_EQ(third.size(), 7u);
    EXPECT_NE(third, kThirdResponse);
    EXPECT_TRUE(h.line.Read(1, 200).empty()) << "no version text from a loader that did not start";
    const auto rec = h.sim.GetRecording();
    EXPECT_FALSE(rec.loader_running);
    EXPECT_EQ(rec.violations.size(), 1u);
}

TEST(SimBootRom, WakeUpModeAnswersEachWakeUpByteOnce) {
    HandsetOnLine h([](handset_sim::Options& o) { o.wakeup = true; });
    ASSERT_TRUE(h.started) << h.error;
    EXPECT_TRUE(h.line.Read(1, 900).empty()) << "a sleeping boot ROM stays silent after an open";
    EXPECT_EQ(h.line.Transact({0x13}, 8, 500), kFirstResponse);
    EXPECT_EQ(h.line.Transact({0x13}, 8, 500), kFirstResponse);
    EXPECT_EQ(h.line.Transact(kDownloadRequest, 7), kSecondResponse);
    EXPECT_TRUE(h.sim.GetRecording().violations.empty());
}

// The first response repeats while the host says nothing, and stops once it has heard
// anything, so that no stale frame waits in the host's input when it sends its request.
TEST(SimBootRom, FirstResponseRepeatsOnlyWhileTheHostIsSilent) {
    HandsetOnLine h;
    ASSERT_TRUE(h.started) << h.error;
    ASSERT_EQ(h.line.Read(7, 3000), kFirstResponse);
    const auto first = Clock::now();
    EXPECT_EQ(h.line.Read(7, 3000), kFirstResponse);
    EXPECT_GE(MsSince(first), 1500);
    h.line.Write({0x13});  // a wake-up byte from a host that sends them: heard, not answered
    EXPECT_TRUE(h.line.Read(1, 2500).empty());
}

TEST(SimBootRom, FaultsOfTheBootRom) {
    struct Case {
        const char* name;
        void (*set)(handset_sim::Faults&);
        Bytes expected_first;  // what the host reads before the request
    };
    const Case cases[] = {
        {"noise before the first response",
         [](handset_sim::Faults& f) {
             f.noise_before_first_response = {0x00, 0xFF, 0x1C};
         },
         Concat({{0x00, 0xFF, 0x1C}, kFirstResponse})},
        {"wrong first response",
         [](handset_sim::Faults& f) { f.wrong_boot_response = 1; },
         {0x1B, 0xF6, 0x02, 0x00, 0x41, 0x01, 0xBF}},
        {"silent boot ROM", [](handset_sim::Faults& f) { f.boot_rom_silent = true; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandsetOnLine h([&c](handset_sim::Options& o) { c.set(o.faults); });
        ASSERT_TRUE(h.started) << h.error;
        if (c.expected_first.empty()) {
            EXPECT_TRUE(h.line.Read(1, 1200).empty());
        } else {
            EXPECT_EQ(h.line.Read(c.expected_first.size(), 3000), c.expected_first);
            EXPECT_TRUE(h.line.Read(1, 100).empty());
        }
    }
}

TEST(SimBootRom, WrongSecondResponseAndMissingVersionText) {
    HandsetOnLine h([](handset_sim::Options& o) {
        o.faults.wrong_boot_response = 2;
        o.faults.no_version_text = true;
    });
    ASSERT_TRUE(h.started) << h.error;
    ASSERT_EQ(h.line.Read(7, 3000), kFirstResponse);
    EXPECT_EQ(h.line.Transact(kDownloadRequest, 7),
              (Bytes{0x1B, 0xF6, 0x02, 0x00, 0x41, 0x02, 0xBC}));
    EXPECT_EQ(h.line.Transact(LoaderFrame({0x55}), 7), kThirdResponse);
    EXPECT_TRUE(h.line.Read(1, 200).empty());
    EXPECT_TRUE(h.sim.GetRecording().loader_running);
}

// A host that closes the line leaves a running loader running; after a reset command the
// boot ROM greets the next host that opens the line.
TEST(SimBootRom, HostCloseKeepsTheLoaderAndResetReturnsToTheBootRom) {
    TempDir dir;
    handset_sim::Simulator sim(SmallHandset(dir));
    ASSERT_TRUE(sim.Start(nullptr));
    {
        RawLine line(sim.SlavePath());
        ASSERT_EQ(line.Read(7, 3000), kFirstResponse);
        ASSERT_EQ(line.Transact(kDownloadRequest, 7), kSecondResponse);
        ASSERT_EQ(line.Transact(LoaderFrame({0x55}), 7), kThirdResponse);
        line.Read(12, 200);
    }
    ASSERT_TRUE(WaitFor(sim, [](const handset_sim::Recording& r) { return r.slave_closes == 1; }));
    EXPECT_TRUE(sim.GetRecording().loader_running);
    {
        RawLine line(sim.SlavePath());
        EXPECT_EQ(line.Transact(Bytes{'q', 0, 0, 0, 0}, 4), (Bytes{0x89, 0x00, 0x18, 0x88}));
        EXPECT_TRUE(line.Read(1, 800).empty()) << "no boot ROM frame from a running loader";
        line.Write({'0'});
        ASSERT_TRUE(
            WaitFor(sim, [](const handset_sim::Recording& r) { return !r.loader_running; }));
    }
    RawLine line(sim.SlavePath());
    EXPECT_EQ(line.Read(7, 3000), kFirstResponse);
    const auto rec = sim.GetRecording();
    EXPECT_EQ(rec.slave_opens, 3);
    EXPECT_GE(rec.slave_closes, 2);
    EXPECT_TRUE(rec.violations.empty());
}

// The boot ROM has greeted the opened line before the JTAG start; the host, which reads
// nothing until the start, must get the version text and not the stale greeting.
TEST(SimBootRom, JtagSocketStartsTheLoader) {
    TempDir dir;
    auto options = SmallHandset(dir);
    options.jtag_socket = dir / "jtag.sock";
    handset_sim::Simulator sim(options);
    ASSERT_TRUE(sim.Start(nullptr));
    RawLine line(sim.SlavePath());
    ASSERT_TRUE(WaitFor(sim, [](const handset_sim::Recording& r) { return r.bytes_sent == 7; }));

    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", options.jtag_socket.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(fd, "START\n", 6), 6);
    char reply[8] = {};
    ASSERT_EQ(read(fd, reply, 3), 3);
    close(fd);
    EXPECT_STREQ(reply, "OK\n");
    EXPECT_EQ(line.Read(9, 1000), Text("LDR 1.00"));
    EXPECT_TRUE(sim.GetRecording().loader_running);
}

// A power cycle in the middle of a speed change: the loader is gone, the boot ROM is back
// at its power-up speed and, configured so, waits for the wake-up byte; the flash keeps
// its bytes and is saved.
TEST(SimBootRom, PowerCycleReturnsToTheBootRomAsConfigured) {
    HandsetOnLine h([](handset_sim::Options& o) {
        o.wakeup = true;
        o.pace_baud = 115200;
    });
    ASSERT_TRUE(h.started) << h.error;
    h.sim.StartLoaderDirectly();
    ASSERT_EQ(h.line.Read(8, 1000), Text("LDR 1.00"));
    h.line.Write(ProgramHeader(0x8000, 2));
    ASSERT_EQ(h.line.Transact(Chunk({0x12, 0x34}), 2), Text("RT"));
    // The slowest speed there is: a boot ROM left at it would need seconds per frame.
    h.line.Write({'b', 0xFF, 0xFF, 0x00});
    ASSERT_EQ(h.line.Read(1, 3000), Text("H"));

    std::string error;
    ASSERT_TRUE(h.sim.PowerCycle(&error)) << error;
    EXPECT_FALSE(h.sim.GetRecording().loader_running);
    h.line.Purge();
    EXPECT_TRUE(h.line.Read(1, 900).empty()) << "a sleeping boot ROM waits for the wake-up byte";
    EXPECT_EQ(h.line.Transact({0x13}, 7, 3000), kFirstResponse);
    EXPECT_EQ(h.line.Transact(kDownloadRequest, 7, 3000), kSecondResponse);
    Bytes saved(kFlashSize);
    std::ifstream(h.options.flash_file, std::ios::binary)
        .read(reinterpret_cast<char*>(saved.data()), kFlashSize);
    EXPECT_EQ(Bytes(saved.begin() + 0x400, saved.begin() + 0x402), (Bytes{0x12, 0x34}));
    EXPECT_EQ(h.sim.Flash(), saved);
}

}  // namespace
