// A station: the borvane tool on several simulated handsets at once, each on its own real
// pseudo-terminal, and the station record the workers write.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "run_process.h"
#include "json_text.h"
#include "options.h"
#include "outcome.h"
#include "sha256.h"
#include "sim_start.h"
#include "station_record.h"
#include "pattern_firmware.h"
#include "support/kernel_fixture.h"
#include "support/srecord_writer.h"

namespace {

namespace fs = std::filesystem;
using clitest::ProcessResult;

using clitest::Firmware;
using clitest::Pattern;
using clitest::Piece;

// The example layout: device 0 (2 MiB at 0), device 1 (1 MiB at 0x01000000); a state file
// holds device 0's bytes, then device 1's.
const std::vector<Piece> kApp = {{0x60000, 0x18000}};
const std::vector<Piece> kVovu = {{0x20000, 0x10000}};
constexpr uint32_t kAppSeed = 1, kVovuSeed = 2;

std::string Sha256Of(const std::string& bytes) {
    return frontend::support::Sha256Hex(bytes);
}

class Station : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.Write("r_INTEL.mot", Firmware({{0x00800100, 512}}, 77));
        dir_.Write("App.q810.mot", Firmware(kApp, kAppSeed));
        dir_.Write("Vovu.q810.mot", Firmware(kVovu, kVovuSeed));
    }

    ProcessResult Run(std::vector<std::string> args,
                      const std::function<void(pid_t)>& on_started = nullptr) {
        args.insert(args.begin(), {"-C", dir_.path().string()});
        return clitest::RunProcess(BORVANE_TOOL_PATH, args, dir_.path().string(), on_started);
    }

    std::vector<records::Record> Records(const std::string& path) {
        std::vector<records::Record> found;
        EXPECT_EQ(records::ReadRecords(path, {}, &found), "");
        return found;
    }

    std::string DefaultRecords() const { return (dir_ / records::kDefaultRecordsFile).string(); }

    // Whether the state file holds the piece's pattern.
    bool Holds(const std::string& state, const Piece& piece, uint32_t seed) const {
        if (state.size() < piece.address + piece.length) return false;
        for (uint32_t i = 0; i < piece.length; ++i) {
            if (static_cast<uint8_t>(state[piece.address + i]) != Pattern(piece.address + i, seed))
                return false;
        }
        return true;
    }

    // A handset-sim of the scratch directory's layout, started by the test itself so that
    // one of several can carry a fault.
    std::unique_ptr<cli::SimProcess> Sim(const std::string& state,
                                         std::vector<std::string> extra = {}) {
        auto sim = std::make_unique<cli::SimProcess>();
        std::vector<std::string> args = {"--layout", (dir_ / "flashdev/Q810-2dev.ini").string(),
                                         "--flash", (dir_ / state).string()};
        for (auto& e : extra) args.push_back(e);
        std::string error;
        EXPECT_TRUE(sim->Start(BORVANE_SIM_PATH, args, &error)) << error;
        return sim;
    }

    testsupport::ScratchStartDir dir_{BORVANE_EXAMPLES_DIR};
};

TEST_F(Station, SeveralSimulatedHandsetsAllPassWithExactFlashAndOneRecordEach) {
    ProcessResult r = Run({"--sim=3", "flash", "Vovu.q810.mot", "App.q810.mot"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("PASS: all 3 handsets passed"), std::string::npos) << r.out;
    // Without a terminal: a line per handset per phase change, prefixed with its port,
    // and its result.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ']'),
              std::count(r.out.begin(), r.out.end(), '['));
    int results = 0;
    for (std::size_t at = r.out.find("] PASS\n"); at != std::string::npos;
         at = r.out.find("] PASS\n", at + 1))
        ++results;
    EXPECT_EQ(results, 3) << r.out;

    std::set<std::string> ports;
    const std::string app = dir_.Read("App.q810.mot"), vovu = dir_.Read("Vovu.q810.mot");
    for (int i = 1; i <= 3; ++i) {
        const std::string state = dir_.Read(".handset-sim/flash-" + std::to_string(i) + ".bin");
        EXPECT_TRUE(Holds(state, kApp[0], kAppSeed)) << i;
        EXPECT_TRUE(Holds(state, kVovu[0], kVovuSeed)) << i;
    }
    const auto found = Records(DefaultRecords());
    ASSERT_EQ(found.size(), 3u);
    for (const auto& rec : found) {
        ports.insert(rec.port);
        EXPECT_EQ(rec.command, "flash");
        EXPECT_EQ(rec.result, "PASS");
        EXPECT_EQ(rec.status, 0);
        EXPECT_GT(rec.bytes, 0u);
        ASSERT_EQ(rec.files.size(), 2u);
        // In download order: Vovu goes last.
        EXPECT_EQ(rec.files[0].sha256, Sha256Of(app));
        EXPECT_EQ(rec.files[0].size, app.size());
        EXPECT_EQ(rec.files[1].sha256, Sha256Of(vovu));
        EXPECT_TRUE(rec.loader_version.has_value());
        for (const auto& s : rec.stamps) EXPECT_EQ(s.value_or("").size(), 64u);
    }
    // Simulated handsets are named by their place, not by their pseudo-terminals' numbers:
    // in the record, the view and the per-handset log files.
    EXPECT_EQ(ports, (std::set<std::string>{"sim-1", "sim-2", "sim-3"}));
    EXPECT_NE(r.out.find("[sim-2] PASS\n"), std::string::npos) << r.out;
    std::set<std::string> logs;
    for (const auto& run : fs::directory_iterator(dir_ / "borvane-runs"))
        for (const auto& log : fs::directory_iterator(run.path()))
            logs.insert(log.path().filename().string());
    EXPECT_EQ(logs, (std::set<std::string>{"sim-1.log", "sim-2.log", "sim-3.log"}));

    // --json: one object, a handsets entry per port with a single run's fields; each
    // backup to its own file by the {port} pattern.
    fs::create_directories(dir_ / "out");
    r = Run({"--sim=2", "--json", "backup", "-o", "out/{port}.bin"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    const cli::Json station = cli::Json::parse(r.out);
    ASSERT_TRUE(station["handsets"].is_array()) << r.out;
    EXPECT_EQ(station["handsets"][0].begin().key(), "schema") << r.out;
    EXPECT_EQ(station["schema"], cli::kReportSchema) << r.out;
    EXPECT_EQ(station["totals"]["handsets"], 2) << r.out;
    EXPECT_EQ(station["totals"]["passed"], 2) << r.out;
    EXPECT_EQ(station["totals"]["bytes"], 2 * 3145728) << r.out;
    EXPECT_EQ(station["handsets"][0]["command"], "backup") << r.out;
    int backups = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
        if (e.path().extension() == ".bin") {
            ++backups;
            EXPECT_TRUE(
                Holds(dir_.Read("out/" + e.path().filename().string()), kVovu[0], kVovuSeed));
        }
    }
    EXPECT_EQ(backups, 2);

    r = Run({"records", "--csv", "--result", "pass"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("id,started,ended,host,port,command,files,sizes,sha256,", 0), 0u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 3);  // the backups are OK
    r = Run({"records", "--csv", "--result", "OK"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 2) << r.out;
}

TEST_F(Station, OneFaultyHandsetFailsAloneAndTheSummaryNamesIt) {
    auto good1 = Sim("a.bin");
    auto bad = Sim("b.bin", {"--wrong-block", "2"});
    auto good2 = Sim("c.bin");
    const std::string bad_name = cli::PortBaseName(bad->port());
    ProcessResult r = Run({"--port", good1->port(), "--port", bad->port(), "--port", good2->port(),
                           "flash", "App.q810.mot"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("FAIL: 1 of 3 handsets did not pass: " + bad_name), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(bad_name + ": Error: Sector response wrong (Code:-326)"),
              std::string::npos)
        << r.out;
    for (auto* sim : {good1.get(), bad.get(), good2.get()}) sim->Stop();
    EXPECT_TRUE(Holds(dir_.Read("a.bin"), kApp[0], kAppSeed));
    EXPECT_TRUE(Holds(dir_.Read("c.bin"), kApp[0], kAppSeed));

    const auto found = Records(DefaultRecords());
    ASSERT_EQ(found.size(), 3u);
    for (const auto& rec : found) {
        const bool faulty = rec.port == bad->port();
        EXPECT_EQ(rec.result, faulty ? "FAIL" : "PASS") << rec.port;
        EXPECT_EQ(rec.status, faulty ? -326 : 0) << rec.port;
    }
}

// A stable by-id name is far longer than the kernel's 15-character port field: it is
// followed to its device, and the view, the JSON report and the record keep the name given.
// LABEL=PORT names fixture positions.
TEST_F(Station, PortsKeepTheNamesTheyWereGiven) {
    auto first = Sim("a.bin");
    auto second = Sim("b.bin");
    fs::create_directories(dir_ / "serial/by-id");
    const std::string link =
        (dir_ / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
    fs::create_symlink(first->port(), link);

    ProcessResult r = Run({"--json", "--port", link, "flash", "App.q810.mot"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(cli::Json::parse(r.out)["port"], link) << r.out;
    auto found = Records(DefaultRecords());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, link);

    r = Run({"--json", "--port", "bay1=" + link, "--port", "bay2=" + second->port(), "flash",
             "Vovu.q810.mot"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::set<std::string> shown;
    const cli::Json station = cli::Json::parse(r.out);
    for (const auto& h : station["handsets"]) shown.insert(h["port"].get<std::string>());
    EXPECT_EQ(shown, (std::set<std::string>{"bay1", "bay2"})) << r.out;
    found = Records(DefaultRecords());
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ((std::set<std::string>{found[0].port, found[1].port, found[2].port}),
              (std::set<std::string>{link, "bay1", "bay2"}));
    // The records of one fixture position are asked for by its label.
    r = Run({"records", "--csv", "--port", "bay2"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 1) << r.out;
    first->Stop();
    second->Stop();
    EXPECT_TRUE(Holds(dir_.Read("a.bin"), kVovu[0], kVovuSeed));
    EXPECT_TRUE(Holds(dir_.Read("b.bin"), kVovu[0], kVovuSeed));
}

TEST_F(Station, AStopDuringARunOfFourReleasesAllFour) {
    // Paced at 115200, App takes far longer than the moment the stop comes.
    const ProcessResult r = Run({"--sim=4", "--json", "--sim-arg", "--pace-baud", "--sim-arg",
                                 "115200", "flash", "App.q810.mot"},
                                [](pid_t pid) {
                                    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                                    kill(pid, SIGINT);
                                });
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    const cli::Json station = cli::Json::parse(r.out);
    EXPECT_EQ(station["result"], "INTERRUPTED") << r.out;
    EXPECT_EQ(station["exit_code"], 130) << r.out;
    // Each worker stopped its kernel, released it and said so.
    int interrupted = 0;
    // The stop is the cause in the report, the summary and the record, not the time-out it
    // made the step under way return.
    for (const auto& h : station["handsets"]) {
        if (h["result"] == "INTERRUPTED" && h["exit_code"] == 130 && h["status"] == -350 &&
            h["status_text"] == "Stopped by the operator")
            ++interrupted;
    }
    EXPECT_EQ(interrupted, 4) << r.out;
    const auto found = Records(DefaultRecords());
    ASSERT_EQ(found.size(), 4u);
    for (const auto& rec : found) {
        EXPECT_EQ(rec.result, "INTERRUPTED");
        EXPECT_EQ(rec.status, -350);
    }
    // The handsets and their state files are free again: the next run takes all four.
    const ProcessResult again = Run({"--sim=4", "flash", "Vovu.q810.mot"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
}

TEST_F(Station, TwoCommandsAtOnceLoseNoRecord) {
    testsupport::ScratchStartDir other{BORVANE_EXAMPLES_DIR};
    other.Write("r_INTEL.mot", dir_.Read("r_INTEL.mot"));
    other.Write("App.q810.mot", dir_.Read("App.q810.mot"));
    const std::string shared = (dir_ / "shared.sqlite").string();
    ProcessResult a, b;
    std::thread first([&] { a = Run({"--records", shared, "--sim=3", "flash", "App.q810.mot"}); });
    b = clitest::RunProcess(
        BORVANE_TOOL_PATH,
        {"-C", other.path().string(), "--records", shared, "--sim=3", "flash", "App.q810.mot"},
        other.path().string());
    first.join();
    EXPECT_EQ(a.exit_code, 0) << a.out << a.err;
    EXPECT_EQ(b.exit_code, 0) << b.out << b.err;
    EXPECT_EQ(Records(shared).size(), 6u);
    EXPECT_FALSE(fs::exists(DefaultRecords()));
    // --no-records writes nothing.
    EXPECT_EQ(Run({"--no-records", "--sim", "verify", "App.q810.mot"}).exit_code, 3);
    EXPECT_FALSE(fs::exists(DefaultRecords()));
}

TEST_F(Station, BadStationUsageIsRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "/dev/ttyS0", "--port", "/dev/ttyS0", "flash", "App.q810.mot"},
        {"--port", "/dev/a/tty0", "--port", "/dev/b/tty0", "flash", "App.q810.mot"},
        {"--sim=0", "flash", "App.q810.mot"},
        {"--sim=65", "flash", "App.q810.mot"},
        {"--sim=2", "dump", "0", "16"},
        {"--sim=2", "--jtag", "flash", "App.q810.mot"},
        {"--sim=2", "--sim-flash", "x.bin", "flash", "App.q810.mot"},
        {"--sim=2", "backup", "-o", "one.bin"},
        {"--records", "r.sqlite", "--no-records", "flash", "App.q810.mot"},
        {"records", "--since", "yesterday"},
        {"--csv", "flash", "App.q810.mot"},
        {"--port", "bay 1=/dev/ttyS0", "flash", "App.q810.mot"},
        {"--port", "bay/1=/dev/ttyS0", "flash", "App.q810.mot"},
        {"--port", "=/dev/ttyS0", "flash", "App.q810.mot"},
        {"--port", "bay1=", "flash", "App.q810.mot"},
        {"--port", "bay1=/dev/ttyS0", "--port", "bay1=/dev/ttyS1", "flash", "App.q810.mot"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exit_code, 2) << args[0] << " " << args[1] << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(DefaultRecords()));
}

}  // namespace
