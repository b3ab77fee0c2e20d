// Stations forwarding their records to the line server: the real borvane tool on simulated
// handsets (borvane --sim=N) and `borvane records push`, the real borvane-line, the real
// PostgreSQL of the fixture; the database, the server and the station each taken away at
// the worst moment. Every record must arrive once, and the station must know it arrived.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "line_harness.h"
#include "pattern_firmware.h"
#include "run_process.h"
#include "station_record.h"
#include "support/kernel_fixture.h"

namespace linetest {
namespace {

using clitest::ProcessResult;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A station: a start directory of its own (its firmware, its record, its token file).
class Station {
public:
    // The token is written with a trailing newline; Line() later points --line-token-file at this
    // file, and every test builds its Station from the token that Line added to the database.
    explicit Station(const std::string& token) {
        dir_.Write("r_INTEL.mot", clitest::Firmware({{0x00800100, 512}}, 77));
        dir_.Write("App.q810.mot", clitest::Firmware({{0x60000, 0x8000}}, 1));
        dir_.Write("station.token", token + "\n");
    }

    // Records() and AppendBacklog() read and write this path directly through the records library,
    // not through the tool, so tests can seed a backlog and check pending state without running
    // borvane.
    std::string record_file() const { return (dir_ / records::kDefaultRecordsFile).string(); }

    // borvane with args in the station's directory; on_started receives its pid.
    ProcessResult Run(std::vector<std::string> args,
                      const std::function<void(pid_t)>& on_started = nullptr) const {
        // "-C dir" goes in front of the caller's arguments, and the process also starts in that
        // directory, so relative names such as App.q810.mot resolve to this station's copies.
        args.insert(args.begin(), {"-C", dir_.path().string()});
        return clitest::RunProcess(BORVANE_TOOL_PATH, args, dir_.path().string(), on_started);
    }
    // The line options for url.
    std::vector<std::string> Line(const std::string& url) const {
        // The token file path is always element 3; the refusal test takes it as Line("")[3]
        // without needing a real URL.
        return {"--line", url, "--line-token-file", (dir_ / "station.token").string()};
    }
    // `borvane --sim=N flash App.q810.mot` forwarding to url.
    ProcessResult Flash(const std::string& url, int handsets = 4,
                        const std::function<void(pid_t)>& on_started = nullptr) const {
        std::vector<std::string> args = Line(url);
        for (const char* a : {"--connect-timeout", "30", "flash", "App.q810.mot"}) {
            args.push_back(a);
        }
        // --sim=N is put at the very front, giving for example: --sim=4 --line URL
        // --line-token-file PATH --connect-timeout 30 flash App.q810.mot, and Run() then prepends
        // -C DIR.
        args.insert(args.begin(), "--sim=" + std::to_string(handsets));
        return Run(args, on_started);
    }
    ProcessResult Push(const std::string& url,
                       const std::function<void(pid_t)>& on_started = nullptr) const {
        // The push command line is "records push --line URL --line-token-file PATH"; it carries no
        // --sim, so only records already in the file are sent.
        std::vector<std::string> args = {"records", "push"};
        for (const auto& a : Line(url)) args.push_back(a);
        return Run(args, on_started);
    }

    // With pending_only the filter keeps only records not yet taken by the server. ReadRecords
    // returns an error text that is empty on success; a failure is reported without stopping the
    // test, and whatever was read is returned.
    std::vector<records::Record> Records(bool pending_only = false) const {
        records::Filter filter;
        filter.pending_only = pending_only;
        std::vector<records::Record> found;
        EXPECT_EQ(records::ReadRecords(record_file(), filter, &found), "");
        return found;
    }

    // Appends count records of passing flashes (as a day of this station would leave
    // them), run ids from first on.
    void AppendBacklog(int first, int count,
                       const std::string& station = records::HostName()) const {
        // Run ids run from first to first+count-1. Ports cycle through sim-1 to sim-4 by n % 4 +
        // 1, so n = 5 gives sim-2. Together with the caller's first, this keeps ids distinct
        // across several calls.
        for (int n = first; n < first + count; ++n) {
            records::Record r;
            r.run_id = RunId(n);
            r.station = station;
            r.host = records::HostName();
            r.port = "sim-" + std::to_string(n % 4 + 1);
            r.command = "flash";
            r.started = "2026-03-01T08:00:00Z";
            r.ended = "2026-03-01T08:00:30Z";
            // A single file entry whose size equals bytes (32768) and whose sha256 is 64 'b'
            // characters; the fixed timestamps make every backlog record alike apart from run_id,
            // port and station.
            r.files = {{"App.q810.mot", 32768, std::string(64, 'b')}};
            r.result = "PASS";
            r.seconds = 30;
            r.bytes = 32768;
            r.tool = "borvane backlog";
            // ASSERT inside a void helper returns only from this helper at the first failed
            // append; the calling test goes on with a shorter backlog.
            ASSERT_EQ(records::AppendRecord(record_file(), r), "");
        }
    }

private:
    // Each Station owns its scratch directory, made from BORVANE_EXAMPLES_DIR, so stations in one
    // test share no files.
    testsupport::ScratchStartDir dir_{BORVANE_EXAMPLES_DIR};
};

// The line: a database, its station's token (stations of one host share its name), a server.
struct Line {
    // Declaration order is load-bearing: db is built first, then the token is added to it, then
    // the server is started on its conninfo. Reordering these members would use db before it
    // exists.
    TestDatabase db;
    std::string token = AddToken(db, "station", records::HostName());
    std::unique_ptr<ServerProcess> server = std::make_unique<ServerProcess>(db.conninfo());

    // Stored counts rows and Distinct counts run ids; when both equal the number of local records,
    // no run id was stored twice.
    long long Stored() { return db.Count("SELECT count(*) FROM records"); }
    long long Distinct() { return db.Count("SELECT count(DISTINCT run_id) FROM records"); }
    // Waits (at most limit) until the server holds at least n records.
    bool WaitStored(long long n, seconds limit = seconds(60)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (Stored() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return true;
    }
};

// Runs LINE_PG_SCRIPT with the action and LINE_PG_STATE through the shell. A non-zero status fails
// the test, but as an ASSERT in a void helper it only leaves the helper.
void PgScript(const char* action) {
    ASSERT_EQ(
        std::system((std::string(LINE_PG_SCRIPT) + " " + action + " " + LINE_PG_STATE).c_str()), 0);
}

// Every record of the stations is on the server once, field for field, and taken.
void ExpectAllArrivedOnce(Line& line, const std::vector<const Station*>& stations) {
    // Collects run ids from every station, so the counts are checked against the number of
    // distinct local ids. Only the counts and each local taken flag are checked here; field
    // contents are compared in the first test.
    std::set<std::string> local;
    for (const Station* s : stations) {
        for (const records::Record& r : s->Records()) {
            local.insert(r.run_id);
            EXPECT_TRUE(r.taken) << r.run_id;
        }
    }
    EXPECT_EQ(line.Stored(), static_cast<long long>(local.size()));
    EXPECT_EQ(line.Distinct(), static_cast<long long>(local.size()));
}

TEST(LineStation, FlashesForwardEveryRecordFieldForFieldWithoutTheTokenInAnyLog) {
    Line line;
    ASSERT_TRUE(line.server->started()) << line.server->Log();
    Station station(line.token);
    ProcessResult r = station.Flash(line.server->url());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Four simulated handsets give four records, all taken within the flash run itself.
    EXPECT_NE(r.err.find("Line server: 4 records taken."), std::string::npos) << r.err;
    ExpectAllArrivedOnce(line, {&station});

    // What the server holds is the station's record, field for field.
    std::string viewer = AddToken(line.db, "viewer", "office");
    // A separate viewer token for "office" reads the listing, so the station token is not used for
    // reading.
    Reply listing = Request(line.server->url(), "GET", "/api/v1/records", viewer);
    ASSERT_EQ(listing.status, 200);
    ASSERT_EQ(listing.body["records"].size(), 4u);
    for (const records::Record& local : station.Records()) {
        json wire;
        for (const json& got : listing.body["records"]) {
            // When no listed record has this run_id, wire stays null and the ASSERT below stops
            // the test.
            if (got["run_id"] == local.run_id) wire = got;
        }
        ASSERT_TRUE(wire.is_object()) << local.run_id;
        EXPECT_EQ(wire["station"], local.station);
        EXPECT_EQ(wire["port"], local.port);
        EXPECT_EQ(wire["started"], local.started);
        EXPECT_EQ(wire["ended"], local.ended);
        EXPECT_EQ(wire["result"], local.result);
        EXPECT_EQ(wire["status_text"], local.status_text);
        // seconds is read back as a double before comparing, so a whole-number value matches
        // whether it was sent as an integer or a float.
        EXPECT_EQ(wire["seconds"].get<double>(), local.seconds);
        EXPECT_EQ(wire["bytes"], local.bytes);
        EXPECT_EQ(wire["tool"], local.tool);
        ASSERT_EQ(wire["files"].size(), local.files.size());
        // Only the first file's hash is compared; the ASSERT above guarantees the lists have the
        // same length.
        EXPECT_EQ(wire["files"][0]["sha256"], local.files[0].sha256);
        const auto or_null = [](const std::optional<std::string>& text) {
            return text ? json(*text) : json(nullptr);
        };
        // Slot 3 of the local stamps corresponds to "seed" on the wire; an absent local value must
        // arrive as JSON null.
        EXPECT_EQ(wire["stamps"]["seed"], or_null(local.stamps[3]));
        EXPECT_EQ(wire["loader_version"], or_null(local.loader_version));
        EXPECT_EQ(wire["operator"], or_null(local.operator_name));
        EXPECT_EQ(wire["unit"], local.unit ? json(*local.unit) : json(nullptr));
        EXPECT_EQ(wire["notes"].size(), local.notes.size());
    }
    // Nothing more to send: a push says so.
    r = station.Push(line.server->url());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Every record is already taken, so a second push sends nothing and exits 0.
    EXPECT_EQ(r.out, "0 taken, 0 already there, 0 left\n");
    // The token must appear neither in the tool's combined output nor in the server log.
    for (const std::string& log : {r.out + r.err, line.server->Log()}) {
        EXPECT_EQ(log.find(line.token), std::string::npos);
    }
}

TEST(LineStation, LineSettingsThatCannotWorkAreRefusedBeforeAnyRun) {
    Line line;
    ASSERT_TRUE(line.server->started()) << line.server->Log();
    Station station(line.token);
    // Only the path is taken from Line(); the URL argument is unused, so an empty string serves.
    const std::string token_file = station.Line("")[3];
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* reason;
    } cases[] = {
        {{"--sim", "--line", line.server->url(), "flash", "App.q810.mot"}, 2, "--line-token-file"},
        {{"--sim", "--line", "ftp://x", "--line-token-file", token_file, "flash", "App.q810.mot"},
         2,
         "http://HOST:PORT"},
        {{"--sim", "--line", line.server->url(), "--line-token-file", "/nonexistent/token", "flash",
          "App.q810.mot"},
         2,
         "/nonexistent/token does not exist"},
        {{"--sim", "--line", line.server->url(), "--line-token-file", "/dev/zero", "flash",
          "App.q810.mot"},
         2,
         "/dev/zero"},
        {{"--line", line.server->url(), "--line-token-file", token_file, "ports"}, 2, "--line"},
        {{"records", "push", "--line-token-file", token_file}, 1, "needs --line URL"},
        {{"--sim", "--no-records", "--line", line.server->url(), "--line-token-file", token_file,
          "flash", "App.q810.mot"},
         2,
         "--no-records"},
    };
    // Option refusals exit 2 and the push without --line exits 1; each stderr must name the reason
    // and must never contain the token.
    for (const Case& c : cases) {
        ProcessResult r = station.Run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(line.token), std::string::npos) << r.err;
    }
    // The record file stays empty, which shows that each case was refused before any flash began.
    EXPECT_TRUE(station.Records().empty());  // none of them ran
}

TEST(LineStation, ARecordTheServerRefusesHoldsUpNoOther) {
    Line line;
    ASSERT_TRUE(line.server->started()) << line.server->Log();
    Station station(line.token);
    // Run ids 0 to 6 in file order, with id 3 written for another station, so the refused record
    // sits between accepted ones.
    station.AppendBacklog(0, 3);
    station.AppendBacklog(3, 1, "another-station");  // not this token's to write
    station.AppendBacklog(4, 3);
    ProcessResult r = station.Push(line.server->url());
    // One record left behind makes the push exit 1, even though the six around it were taken.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "6 taken, 0 already there, 1 left\n") << r.err;
    EXPECT_NE(r.err.find(RunId(3)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("another-station"), std::string::npos) << r.err;
    EXPECT_EQ(line.Stored(), 6);
    ASSERT_EQ(station.Records(true).size(), 1u);
    EXPECT_EQ(station.Records(true)[0].run_id, RunId(3));
}

TEST(LineStation, DatabaseStoppedDuringARunThenBackEveryRecordArrivesOnce) {
    Line line;
    ASSERT_TRUE(line.server->started()) << line.server->Log();
    Station station(line.token);
    // The database goes away as the station starts; the flash does not wait for it.
    ProcessResult r = station.Flash(line.server->url(), 4, [](pid_t) { PgScript("halt"); });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("4 left to send"), std::string::npos) << r.err;
    EXPECT_EQ(station.Records(true).size(), 4u);
    PgScript("resume");

    // The next run sends the four left over with its own.
    r = station.Flash(line.server->url());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // 8 = the 4 left from the halted run plus the 4 of this run.
    EXPECT_NE(r.err.find("Line server: 8 records taken."), std::string::npos) << r.err;
    ExpectAllArrivedOnce(line, {&station});
}

TEST(LineStation, ServerKilledMidBatchThenThePushIsSentAgainWithoutDuplicates) {
    Line line;
    ASSERT_TRUE(line.server->started()) << line.server->Log();
    Station station(line.token);
    // 1200 records are far more than the killer's threshold of 500, so the server dies partway
    // through the push.
    station.AppendBacklog(0, 1200);
    // The thread is created inside the start callback and captures by reference; it must be joined
    // before its captures go out of scope.
    std::thread killer;
    ProcessResult r = station.Push(line.server->url(), [&](pid_t) {
        killer = std::thread([&] {
            line.WaitStored(500);
            line.server->Stop(SIGKILL);
        });
    });
    killer.join();
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    const long long before = line.Stored();
    // If all 1200 had arrived before the kill, nothing would be left to resend and the test would
    // prove nothing.
    ASSERT_LT(before, 1200) << "the server outlived every batch";

    // A fresh server runs on the same database, so the rows stored before the kill stay.
    line.server = std::make_unique<ServerProcess>(line.db.conninfo());
    ASSERT_TRUE(line.server->started()) << line.server->Log();
    r = station.Push(line.server->url());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The resend must take exactly the remainder; for example, before = 700 expects "500 taken",
    // which proves none were counted twice.
    EXPECT_NE(r.out.find(std::to_string(1200 - before) + " taken"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0 left"), std::string::npos) << r.out;
    ExpectAllArrivedOnce(line, {&station});
}

TEST(LineStation, StationKilledMidSendThenTheRestArrivesOnce) {
    Line line;
    ASSERT_TRUE(line.server->started()) << line.server->Log();
    Station station(line.token);
    station.AppendBacklog(0, 1200);
    std::thread killer;
    ProcessResult r = station.Push(line.server->url(), [&](pid_t pid) {
        // pid is copied into the thread because the callback's parameter ends when the callback
        // returns.
        killer = std::thread([&line, pid] {
            line.WaitStored(500);
            kill(pid, SIGKILL);
        });
    });
    killer.join();
    // 128 + SIGKILL (137) is the exit code expected for a process ended by that signal.
    EXPECT_EQ(r.exit_code, 128 + SIGKILL);
    ASSERT_LT(line.Stored(), 1200) << "the station outlived its send";

    r = station.Push(line.server->url());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" 0 left"), std::string::npos) << r.out;
    ExpectAllArrivedOnce(line, {&station});
}

// A stand-in for a server in trouble, on a free port of 127.0.0.1: it answers every POST
// with 500, or takes connections and never answers.
class TroubledServer {
public:
    enum class Kind { k500, kSilent };
    // Silent mode binds a listening socket on loopback port 0 and never accepts, so connections
    // are opened but never answered. The 500 mode runs an httplib server that fails every POST.
    explicit TroubledServer(Kind kind) {
        if (kind == Kind::kSilent) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            listen(fd_, 16);
            socklen_t len = sizeof addr;
            // The port was left 0 for the kernel to choose; getsockname reads back the one
            // assigned.
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
            port_ = ntohs(addr.sin_port);
            return;
        }
        server_.Post("/api/v1/records", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("{\"error\": \"internal error\"}", "application/json");
        });
        // bind_to_any_port returns the chosen port; listening then runs on its own thread until
        // the destructor stops it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TroubledServer() {
        if (fd_ >= 0) close(fd_);
        if (thread_.joinable()) {
            // Waits up to about 5 seconds, in 1 ms steps, for the listen loop to report running
            // before stopping and joining it.
            for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            server_.stop();
            thread_.join();
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int fd_ = -1;
    int port_ = 0;
};

TEST(LineStation, AServerAnswering500OrNothingLeavesTheFlashAloneAndTheRecordsPending) {
    Line line;
    ASSERT_TRUE(line.server->started()) << line.server->Log();
    Station station(line.token);
    for (auto kind : {TroubledServer::Kind::k500, TroubledServer::Kind::kSilent}) {
        TroubledServer troubled(kind);
        auto began = std::chrono::steady_clock::now();
        // Two handsets per kind leave two pending records each, which gives the four counted after
        // the loop.
        ProcessResult r = station.Flash(troubled.url(), 2);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("left to send"), std::string::npos) << r.err;
        // A silent server holds the station's end for the sender's grace at most.
        EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(90));
    }
    EXPECT_EQ(station.Records(true).size(), 4u);
    ProcessResult r = station.Push(line.server->url());
    // The real server then takes all four leftovers from the two troubled runs.
    EXPECT_EQ(r.out, "4 taken, 0 already there, 0 left\n") << r.err;
    ExpectAllArrivedOnce(line, {&station});
}

TEST(LineStation, FourStationsOfFourPortsAtOnceTwoServersOnOneDatabase) {
    Line line;
    ASSERT_TRUE(line.server->started()) << line.server->Log();
    ServerProcess second(line.db.conninfo());
    ASSERT_TRUE(second.started()) << second.Log();
    std::vector<std::unique_ptr<Station>> stations;
    // All four stations use the one token, which AddToken gives the host's name.
    for (int i = 0; i < 4; ++i) stations.push_back(std::make_unique<Station>(line.token));
    std::vector<ProcessResult> results(4);
    std::vector<std::thread> runs;
    for (int i = 0; i < 4; ++i) {
        // Stations split between the two servers.
        const std::string url = i % 2 == 0 ? line.server->url() : second.url();
        // i and url are captured by value, results and stations by reference; each thread writes
        // only its own results slot.
        runs.emplace_back([&, i, url] { results[i] = stations[i]->Flash(url); });
    }
    for (auto& t : runs) t.join();
    for (const ProcessResult& r : results) EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<const Station*> all;
    for (const auto& s : stations) all.push_back(s.get());
    ExpectAllArrivedOnce(line, all);
    // 16 = 4 stations times 4 simulated handsets each.
    EXPECT_EQ(line.Stored(), 16);
}

TEST(LineStation, AStationClockAnHourBehindKeepsItsTimesBesideTheServersReceipt) {
    // The test is skipped, not failed, when the libfaketime library is not readable.
    if (access(LINE_FAKETIME_LIBRARY, R_OK) != 0) GTEST_SKIP() << "no " LINE_FAKETIME_LIBRARY;
    Line line;
    ASSERT_TRUE(line.server->started()) << line.server->Log();
    Station station(line.token);
    // The station's processes (and their simulators) see a clock an hour behind. A build
    // with AddressSanitizer wants its runtime first; libfaketime comes before it here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = asan ? asan : "";
    // Appends to any existing ASAN_OPTIONS rather than replacing them, keeping the caller's
    // settings.
    setenv("ASAN_OPTIONS", (asan_options + ":verify_asan_link_order=0").c_str(), 1);
    setenv("LD_PRELOAD", LINE_FAKETIME_LIBRARY, 1);
    setenv("FAKETIME", "-1h", 1);
    // Leaves the monotonic clock real, so only wall-clock times shift by an hour.
    setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    ProcessResult r = station.Flash(line.server->url(), 2);
    // These are variables of the test process itself; they are restored right after the run so
    // that later processes, such as the servers started by other tests, see the real clock.
    unsetenv("LD_PRELOAD");
    unsetenv("FAKETIME");
    unsetenv("FAKETIME_DONT_FAKE_MONOTONIC");
    if (asan) {
        setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ExpectAllArrivedOnce(line, {&station});
    // started is the station's text, received the server's clock: about an hour apart.
    const long long behind = line.db.Count(
        "SELECT min(extract(epoch FROM received - started::timestamptz))::bigint FROM records");
    EXPECT_GT(behind, 3600 - 300);
    EXPECT_LT(behind, 3600 + 300);
    for (const records::Record& rec : station.Records()) {
        // started must come back exactly as the station's text, not rewritten to the server's
        // clock.
        EXPECT_EQ(line.db.Query("SELECT started FROM records WHERE run_id = '" + rec.run_id + "'"),
                  rec.started);
    }
}

}  // namespace
}  // namespace linetest
