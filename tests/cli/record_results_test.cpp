// What a run leaves in the station record and its reports, through the borvane tool against
// handset-sim: the notes of what it accepted, the bytes a failed run moved, the hint under
// the station summary, the files' sizes and digests, names that are not UTF-8, the
// summary by port and file set, and a record that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../fuzz/fuzz_support.h"
#include "json_text.h"
#include "pattern_firmware.h"
#include "run_process.h"
#include "sha256.h"
#include "station_record.h"
#include "support/kernel_fixture.h"

namespace {

namespace fs = std::filesystem;
using clitest::Firmware;
using clitest::Piece;
using clitest::ProcessResult;

// The example layout's device 0 has 64 KiB blocks from 0x20000 on.
const std::vector<Piece> kApp = {{0x60000, 0x30000}};  // three blocks
const std::vector<Piece> kVovu = {{0x20000, 0x10000}};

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

using fuzzsupport::IsUtf8;

class RecordResults : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.Write("r_INTEL.mot", Firmware({{0x00800100, 512}}, 77));
        dir_.Write("App.q810.mot", Firmware(kApp, 1));
        dir_.Write("Vovu.q810.mot", Firmware(kVovu, 2));
    }

    ProcessResult Run(std::vector<std::string> args,
                      const std::function<void(pid_t)>& on_started = nullptr) {
        args.insert(args.begin(), {"-C", dir_.path().string()});
        return clitest::RunProcess(BORVANE_TOOL_PATH, args, dir_.path().string(), on_started);
    }

    std::vector<records::Record> Records() {
        std::vector<records::Record> found;
        EXPECT_EQ(records::ReadRecords(DefaultRecords(), {}, &found), "");
        return found;
    }

    std::string DefaultRecords() const { return (dir_ / records::kDefaultRecordsFile).string(); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static cli::Json Parse(const std::string& text) {
        cli::Json j;
        std::string error;
        EXPECT_TRUE(cli::ParseJson(text, &j, &error)) << error << ": " << text;
        return j;
    }

    testsupport::ScratchStartDir dir_{BORVANE_EXAMPLES_DIR};
};

TEST_F(RecordResults, AcceptedWrongChecksumsAreNotedInTheRecord) {
    dir_.Write("Bad.q810.mot", WithBadChecksum(dir_.Read("Vovu.q810.mot"), 3));
    const ProcessResult r = Run({"--sim", "flash", "--accept-bad-checksums", "Bad.q810.mot"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto found = Records();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].notes.size(), 1u);
    EXPECT_NE(found[0].notes[0].find("1 record with a wrong checksum accepted (first: line 3"),
              std::string::npos)
        << found[0].notes[0];
}

// The handset answers the second block wrongly: the first block was moved all the same,
// and the report, the record and the station summary say so.
TEST_F(RecordResults, AFailedRunCountsTheBytesItMoved) {
    const std::vector<std::string> paced = {"--turbo",       "--sim-arg", "--pace-baud",
                                            "--sim-arg",     "460800",    "--sim-arg",
                                            "--wrong-block", "--sim-arg", "2"};
    std::vector<std::string> args = paced;
    args.insert(args.begin(), {"--sim", "--json"});
    args.insert(args.end(), {"flash", "App.q810.mot"});
    ProcessResult r = Run(args);
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
    const cli::Json report = Parse(r.out);
    EXPECT_EQ(report["status"], -326) << r.out;
    EXPECT_EQ(report["bytes"], 0x10000) << r.out;
    auto found = Records();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].bytes, 0x10000u);

    fs::remove_all(dir_ / ".handset-sim");
    args = paced;
    args.insert(args.begin(), "--sim=2");
    args.insert(args.end(), {"flash", "App.q810.mot"});
    r = Run(args);
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
    // Each row of the summary counts its handset's bytes; the hint follows the summary.
    for (const char* port : {"sim-1", "sim-2"}) {
        const auto row = r.out.find(std::string(port) + " ");
        ASSERT_NE(row, std::string::npos) << r.out;
        const std::string line = r.out.substr(row, r.out.find('\n', row) - row);
        EXPECT_NE(line.find(" 65536"), std::string::npos) << line;
    }
    const auto error = r.out.find("sim-1: Error: Sector response wrong (Code:-326)");
    ASSERT_NE(error, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("check the cable", error), std::string::npos) << r.out;
}

// A file name with bytes that are not UTF-8: the JSON shows it replaced and keeps the
// original bytes in hex beside it; each file has its size and SHA-256.
TEST_F(RecordResults, FilesCarryTheirSizeDigestAndOriginalNameBytes) {
    const std::string name = "Vovu.\xFF\x01q.mot";
    dir_.Write(name, dir_.Read("Vovu.q810.mot"));
    const std::string path = Path(name);
    const std::string hex =
        frontend::support::HexText(reinterpret_cast<const uint8_t*>(path.data()), path.size());
    ProcessResult r = Run({"--sim", "--json", "flash", name});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(IsUtf8(r.out));
    cli::Json report = Parse(r.out);
    ASSERT_EQ(report["files"].size(), 1u) << r.out;
    const cli::Json& file = report["files"][0];
    EXPECT_EQ(file["name_bytes"], hex) << r.out;
    EXPECT_EQ(file["size"], dir_.Read(name).size()) << r.out;
    EXPECT_EQ(file["sha256"], frontend::support::Sha256Hex(dir_.Read(name))) << r.out;

    r = Run({"--json", "records"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    report = Parse(r.out);
    EXPECT_EQ(report["records"][0]["files"][0]["name_bytes"], hex) << r.out;
    EXPECT_FALSE(report["records"][0]["files"][0]["name"].get<std::string>().empty());
    // A name that is UTF-8 has no such field.
    EXPECT_FALSE(report["records"][0].contains("port_bytes")) << r.out;
    r = Run({"records", "--csv"});
    EXPECT_TRUE(IsUtf8(r.out)) << r.out;
}

// Two ports, two file sets, handsets told apart by their seed stamp: passes, fails,
// first-pass yield and the mean time of the passing runs.
TEST_F(RecordResults, SummaryByPortAndFileSet) {
    const auto add = [&](const std::string& started, const std::string& port,
                         const std::string& file, const std::optional<std::string>& seed,
                         const std::string& result, double seconds) {
        records::Record r;
        r.run_id = records::NewRunId();
        r.started = r.ended = started;
        r.host = "st";
        r.port = port;
        r.command = "flash";
        r.files = {{"/fw/" + file, 10, std::string(64, file[0] == 'A' ? 'a' : 'b')}};
        r.stamps[3] = seed;
        r.result = result;
        r.status = result == "PASS" ? 0 : -326;
        r.seconds = seconds;
        ASSERT_EQ(records::AppendRecord(DefaultRecords(), r), "");
    };
    const std::string blank(64, 'f');  // an erased seed tells no handset apart
    add("2026-03-01T08:00:00Z", "bay1", "App.mot", "01", "FAIL", 5);
    add("2026-03-01T08:01:00Z", "bay1", "App.mot", "01", "PASS", 40);
    add("2026-03-01T08:02:00Z", "bay1", "App.mot", "02", "PASS", 50);
    add("2026-03-01T08:03:00Z", "bay1", "App.mot", blank, "PASS", 60);
    add("2026-03-01T08:04:00Z", "bay1", "App.mot", blank, "MISMATCH", 70);
    add("2026-03-01T08:05:00Z", "bay1", "Vovu.mot", "03", "PASS", 10);
    add("2026-03-02T08:00:00Z", "bay2", "App.mot", std::nullopt, "TIMEOUT", 60);
    add("2026-03-02T08:01:00Z", "bay2", "App.mot", "04", "PASS", 30);

    ProcessResult r = Run({"--json", "records", "--summary"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    cli::Json j = Parse(r.out);
    ASSERT_EQ(j["summary"].size(), 3u) << r.out;
    const cli::Json& app1 = j["summary"][0];
    EXPECT_EQ(app1["port"], "bay1");
    EXPECT_EQ(app1["files"][0]["name"], "App.mot") << r.out;
    EXPECT_EQ(app1["runs"], 5);
    EXPECT_EQ(app1["handsets"], 4);  // 01, 02 and each run of an erased seed
    EXPECT_EQ(app1["passes"], 3);
    EXPECT_EQ(app1["fails"], 2);
    EXPECT_EQ(app1["first_pass_yield"], 0.5);  // 02 and the first blank passed at once
    EXPECT_EQ(app1["mean_seconds"], 50.0);
    EXPECT_EQ(j["summary"][1]["files"][0]["name"], "Vovu.mot");
    EXPECT_EQ(j["summary"][2]["port"], "bay2");
    EXPECT_EQ(j["summary"][2]["first_pass_yield"], 0.5);

    r = Run({"--json", "records", "--summary", "--since", "2026-03-02"});
    j = Parse(r.out);
    ASSERT_EQ(j["summary"].size(), 1u) << r.out;
    EXPECT_EQ(j["summary"][0]["runs"], 2);
    r = Run({"--json", "records", "--summary", "--port", "bay1"});
    EXPECT_EQ(Parse(r.out)["summary"].size(), 2u) << r.out;

    r = Run({"records", "--summary"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("FIRST-PASS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("50.0%"), std::string::npos) << r.out;
    EXPECT_EQ(Run({"records", "--summary", "--csv"}).exit_code, 2);
}

// A record that cannot be written (a folder in its place) is said on the terminal once and
// gives the run its own exit status, 4, and "recorded": false; the handset's result stands.
TEST_F(RecordResults, ARunThatCannotBeRecordedSaysSo) {
    fs::create_directory(dir_ / "folder.sqlite");
    const std::string folder = Path("folder.sqlite");
    ProcessResult r = Run({"--sim", "--json", "--records", folder, "flash", "Vovu.q810.mot"});
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    cli::Json report = Parse(r.out);
    EXPECT_EQ(report["result"], "PASS") << r.out;
    EXPECT_EQ(report["recorded"], false) << r.out;
    EXPECT_EQ(report["exit_code"], 4) << r.out;
    EXPECT_NE(r.err.find("not recorded"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("it is a folder, not a file"), std::string::npos) << r.err;

    r = Run({"--sim", "--records", folder, "flash", "Vovu.q810.mot"});
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("PASS!"), std::string::npos) << r.out;

    r = Run({"--sim", "--json", "flash", "Vovu.q810.mot"});
    EXPECT_EQ(Parse(r.out)["recorded"], true) << r.out;
    r = Run({"--sim", "--json", "--no-records", "flash", "Vovu.q810.mot"});
    EXPECT_TRUE(Parse(r.out)["recorded"].is_null()) << r.out;

    r = Run({"--sim=2", "--records", folder, "flash", "Vovu.q810.mot"});
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_EQ(r.out.find("PASS: all 2 handsets passed\n"), std::string::npos) << r.out;
    const auto warning = r.out.find("not recorded");
    ASSERT_NE(warning, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not recorded", warning + 1), std::string::npos) << r.out;  // once
    r = Run({"--sim=2", "--json", "--records", folder, "flash", "Vovu.q810.mot"});
    report = Parse(r.out);
    EXPECT_EQ(report["exit_code"], 4) << r.out;
    EXPECT_EQ(report["totals"]["not_recorded"], 2) << r.out;
}

// A record held by another writer: the tool says it waits, and Ctrl-C ends the wait at
// once instead of after the busy time-out.
TEST_F(RecordResults, TheWaitForALockedRecordIsShownAndCtrlCEndsIt) {
    const std::string db = DefaultRecords();
    ASSERT_EQ(Run({"--sim", "flash", "Vovu.q810.mot"}).exit_code, 0);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    const auto started = std::chrono::steady_clock::now();
    const ProcessResult r = Run({"--sim", "--json", "flash", "Vovu.q810.mot"}, [](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::seconds(8));
        kill(pid, SIGINT);
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_NE(r.err.find("Waiting for the station record"), std::string::npos) << r.err;
    const cli::Json report = Parse(r.out);
    EXPECT_EQ(report["result"], "PASS") << r.out;
    EXPECT_EQ(report["recorded"], false) << r.out;
    EXPECT_EQ(Records().size(), 1u);
}

}  // namespace
