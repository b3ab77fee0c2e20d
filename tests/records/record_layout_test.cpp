// The record file's layout: a file of the first release upgraded in place (also by two
// processes at once), the line's fields stored and read back, the outbox of records not
// taken yet, and a file of a later layout refused.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "record_store_sql.h"
#include "run_record.h"
#include "station_record.h"
#include "support/scratch_dir.h"

namespace {

// The first release's tables exactly as it created them (user_version 0).
constexpr const char* kFirstReleaseTables =
    "CREATE TABLE IF NOT EXISTS handset_runs ("
    " id INTEGER PRIMARY KEY,"
    " started TEXT NOT NULL, ended TEXT NOT NULL, host TEXT NOT NULL, port TEXT NOT NULL,"
    " command TEXT NOT NULL, loader_version TEXT, hardware_id TEXT, software_id TEXT,"
    " time_stamp TEXT, seed TEXT, flash_id TEXT, result TEXT NOT NULL,"
    " status INTEGER NOT NULL, seconds REAL NOT NULL, bytes INTEGER NOT NULL, tool TEXT);"
    "CREATE TABLE IF NOT EXISTS run_files ("
    " run_id INTEGER NOT NULL REFERENCES handset_runs(id), position INTEGER NOT NULL,"
    " name TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL,"
    " PRIMARY KEY (run_id, position));"
    "CREATE INDEX IF NOT EXISTS handset_runs_started ON handset_runs(started);";

// Forty rows give ten failures, one for every i with i % 4 == 0. That is the count the
// FAIL-filtered reading expects.
constexpr int kOldRows = 40;

// Each call opens a fresh connection and runs the whole batch. On error, sqlite3_exec's message
// and the full SQL are printed; sqlite3_free accepts a null message when there was none.
void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << "\n" << sql;
    sqlite3_free(message);
    sqlite3_close(db);
}

int UserVersion(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
    const int version = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return version;
}

// A record file as the first release left it: WAL, its tables, kOldRows runs (every
// fourth a failure with -326) with two files each.
void WriteFirstReleaseFile(const std::string& path) {
    // WAL is set first, as the first release did, so the upgrade has to work on a file in that
    // journal mode.
    std::string sql = "PRAGMA journal_mode=WAL;";
    sql += kFirstReleaseTables;
    sql += "BEGIN;";
    for (int i = 1; i <= kOldRows; ++i) {
        const bool failed = i % 4 == 0;
        const std::string n = std::to_string(i);
        // The day digit cycles through 1 + i % 9 (i = 8 gives 9, i = 9 gives 1), so row order
        // differs from started order. Port and seed carry the row number, so row i can be matched
        // to /dev/ttyUSBi and seedi after the upgrade.
        sql +=
            "INSERT INTO handset_runs (started, ended, host, port, command, loader_version, "
            "seed, result, status, seconds, bytes, tool) VALUES ('2025-11-0" +
            std::to_string(1 + i % 9) +
            "T10:00:00Z', '2025-11-01T10:01:00Z', 'bench-7', "
            "'/dev/ttyUSB" +
            n + "', 'flash', 'v2.1', 'seed" + n + "', '" + (failed ? "FAIL" : "PASS") + "', " +
            (failed ? "-326" : "0") + ", 12.5, 65536, 'borvane 0.0.9');";
        // Each run has two files, at positions 0 and 1; the upgrade must keep both, and the test
        // later checks the name at position 1.
        sql += "INSERT INTO run_files VALUES (" + n + ", 0, '/fw/App.mot', 12, 'aa');";
        sql += "INSERT INTO run_files VALUES (" + n + ", 1, '/fw/LP.mot', 7, 'bb');";
    }
    sql += "COMMIT;";
    Sql(path, sql);
    // This confirms the file is really at layout 0 before any code under test opens it.
    ASSERT_EQ(UserVersion(path), 0);
}

// The pattern matches the lower-case text of a version 4 UUID: the third group starts with 4, and
// the fourth starts with 8, 9, a or b.
bool IsRunId(const std::string& text) {
    static const std::regex kUuid4(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, kUuid4);
}

// Station is left unset, so the stored station falls back to the host's name, as the later checks
// expect.
records::Record NewRecord(const std::string& port) {
    records::Record r;
    r.run_id = records::NewRunId();
    r.started = r.ended = "2026-02-01T08:00:00Z";
    r.host = "bench-7";
    r.port = port;
    r.command = "flash";
    r.result = "PASS";
    r.tool = "borvane test";
    return r;
}

TEST(RecordLayout, FirstReleaseFileIsUpgradedInPlaceByTwoProcessesAtOnce) {
    testsupport::ScratchDir dir("record-layout");
    const std::string db = (dir / "old.sqlite").string();
    WriteFirstReleaseFile(db);

    // Both processes wait at the pipe, then open the old file together: one upgrades it,
    // the other finds it current; each appends one record.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child closes its copy of the write end. Otherwise its own open copy would keep
            // the read below from ever seeing end of file.
            close(go[1]);
            char byte = 0;
            // The read blocks until every write end is closed and then returns 0, so both children
            // start together; any other result exits with code 3.
            if (read(go[0], &byte, 1) != 0) _exit(3);
            const std::string error =
                records::AppendRecord(db, NewRecord("new" + std::to_string(p)));
            if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
            // _exit ends the forked child without running the exit handlers it inherited from the
            // test process; status 1 tells the parent the append failed.
            _exit(error.empty() ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(go[0]);
    // Closing the parent's write end gives both waiting children end of file at once.
    close(go[1]);  // both start now
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Whichever child upgraded the file, it ends at the current layout.
    EXPECT_EQ(UserVersion(db), records::kRecordLayout);
    std::vector<records::Record> found;
    ASSERT_EQ(records::ReadRecords(db, {}, &found), "");
    // There are 42 records: the forty old runs, then the two new ones.
    ASSERT_EQ(found.size(), static_cast<std::size_t>(kOldRows + 2));
    std::set<std::string> run_ids;
    for (int i = 0; i < kOldRows; ++i) {
        const records::Record& r = found[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        // Upgrading keeps the old row ids, so the i-th record read has id i + 1 and the port
        // numbered i + 1.
        EXPECT_EQ(r.id, i + 1);
        EXPECT_EQ(r.port, "/dev/ttyUSB" + std::to_string(i + 1));
        // The first release's seed column comes back in stamps[3].
        EXPECT_EQ(r.stamps[3].value_or(""), "seed" + std::to_string(i + 1));
        ASSERT_EQ(r.files.size(), 2u);
        EXPECT_EQ(r.files[1].name, "/fw/LP.mot");
        EXPECT_TRUE(IsRunId(r.run_id)) << r.run_id;
        EXPECT_EQ(r.station, "bench-7");  // a station's default name is its host's
        // The upgrade fills status_text from the stored status: empty for 0, and "Sector response
        // wrong" for the -326 rows.
        EXPECT_EQ(r.status_text, r.status == 0 ? "" : "Sector response wrong");
        // Upgraded runs start in the outbox, not yet taken, with no unit.
        EXPECT_FALSE(r.taken);
        EXPECT_FALSE(r.unit.has_value());
        run_ids.insert(r.run_id);
    }
    for (std::size_t i = kOldRows; i < found.size(); ++i) run_ids.insert(found[i].run_id);
    // The set holds all 42 run ids only if no two runs, old or new, share an id.
    EXPECT_EQ(run_ids.size(), found.size());  // every run its own id
}

TEST(RecordLayout, ReadingAFirstReleaseFileUpgradesItToo) {
    testsupport::ScratchDir dir("record-layout");
    const std::string db = (dir / "old.sqlite").string();
    WriteFirstReleaseFile(db);
    std::vector<records::Record> found;
    // The filter fields are since, port, result and limit, so this asks for failed runs only, with
    // no limit.
    ASSERT_EQ(records::ReadRecords(db, {"", "", "FAIL", 0}, &found), "");
    // That is 40 / 4 = 10 failed runs.
    EXPECT_EQ(found.size(), static_cast<std::size_t>(kOldRows / 4));
    for (const auto& r : found) EXPECT_TRUE(IsRunId(r.run_id)) << r.run_id;
    EXPECT_EQ(UserVersion(db), records::kRecordLayout);
    // The run ids stay as given: a second reading finds the same.
    std::vector<records::Record> again;
    ASSERT_EQ(records::ReadRecords(db, {"", "", "FAIL", 0}, &again), "");
    ASSERT_EQ(again.size(), found.size());
    EXPECT_EQ(again[0].run_id, found[0].run_id);
}

TEST(RecordLayout, TheLinesFieldsAreStoredAndTheOutboxEmptiesAsRecordsAreTaken) {
    testsupport::ScratchDir dir("record-layout");
    const std::string db = (dir / "r.sqlite").string();
    // Record a fills every field of the line, with notes holding a semicolon, a comma and quotes,
    // to show they come back unchanged; b leaves them unset.
    records::Record a = NewRecord("bay1");
    a.station = "line2-st04";
    a.operator_name = "Ana";
    a.profile_hash = std::string(64, 'c');
    a.unit = 3;
    a.result = "FAIL";
    a.status = -345;
    a.status_text = "Read flash data failed";
    a.notes = {"2 records with wrong checksums accepted", "second; note, with \"quotes\""};
    const records::Record b = NewRecord("bay2");
    ASSERT_EQ(records::AppendRecord(db, a), "");
    ASSERT_EQ(records::AppendRecord(db, b), "");

    std::vector<records::Record> found;
    ASSERT_EQ(records::ReadRecords(db, {}, &found), "");
    ASSERT_EQ(found.size(), 2u);
    const records::Record& r = found[0];
    EXPECT_EQ(r.run_id, a.run_id);
    EXPECT_EQ(r.station, "line2-st04");
    EXPECT_EQ(r.operator_name, a.operator_name);
    EXPECT_EQ(r.profile_hash, a.profile_hash);
    EXPECT_EQ(r.unit, 3);
    EXPECT_EQ(r.status_text, "Read flash data failed");
    EXPECT_EQ(r.notes, a.notes);
    EXPECT_FALSE(found[1].operator_name.has_value());
    EXPECT_EQ(found[1].station, "bench-7");  // none given: the host's name

    records::Filter pending;
    pending.pending_only = true;
    // Each call refills found with the pending records and checks that CountRecords agrees with
    // the number read.
    const auto pending_ids = [&] {
        std::vector<std::string> ids;
        EXPECT_EQ(records::ReadRecords(db, pending, &found), "");
        for (const auto& f : found) ids.push_back(f.run_id);
        // The count without reading them agrees.
        long long count = -1;
        EXPECT_EQ(records::CountRecords(db, pending, &count), "");
        EXPECT_EQ(count, static_cast<long long>(ids.size()));
        return ids;
    };
    // Both records start pending, listed in the order they were appended.
    EXPECT_EQ(pending_ids(), (std::vector<std::string>{a.run_id, b.run_id}));
    // An id the file does not hold is passed over.
    ASSERT_EQ(records::MarkTaken(db, {b.run_id, records::NewRunId()}), "");
    EXPECT_EQ(pending_ids(), std::vector<std::string>{a.run_id});
    ASSERT_EQ(records::MarkTaken(db, {a.run_id}), "");
    EXPECT_TRUE(pending_ids().empty());
    ASSERT_EQ(records::ReadRecords(db, {}, &found), "");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].taken && found[1].taken);
    // A run id names one record.
    EXPECT_NE(records::AppendRecord(db, a), "");
    long long count = -1;
    // Counting in a file that does not exist gives 0 with no error and creates no file.
    EXPECT_EQ(records::CountRecords((dir / "none.sqlite").string(), pending, &count), "");
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.sqlite"));
}

// The query plan of a listing, one line per step.
std::string QueryPlan(const std::string& path, const std::string& sql) {
    // Each EXPLAIN QUERY PLAN row carries its step's text in column 3, the detail column.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    const std::string explain = "EXPLAIN QUERY PLAN " + sql;
    EXPECT_EQ(sqlite3_prepare_v2(db, explain.c_str(), -1, &s, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    std::string plan;
    // If preparing failed, s stays null and the plan is empty, so the checks that follow fail.
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW)
        plan += reinterpret_cast<const char*>(sqlite3_column_text(s, 3)) + std::string("\n");
    sqlite3_finalize(s);
    sqlite3_close(db);
    return plan;
}

// A station that was away from its line server for a day holds a backlog behind every
// record already taken: the outbox is read from the index of pending records alone, not
// by a pass over the whole file per batch.
TEST(RecordLayout, TheOutboxIsReadFromTheIndexOfPendingRecords) {
    testsupport::ScratchDir dir("record-layout");
    const std::string db = (dir / "r.sqlite").string();
    ASSERT_EQ(records::AppendRecord(db, NewRecord("bay1")), "");
    // Both without a limit (0) and with a limit of 500, the pending query must use
    // handset_runs_pending. It must also need no temporary B-tree, which would mean SQLite sorting
    // the rows itself.
    for (const int limit : {0, 500}) {
        records::Filter pending;
        pending.pending_only = true;
        pending.limit = limit;
        const std::string plan = QueryPlan(db, records::RecordsQuery(pending));
        SCOPED_TRACE(plan);
        EXPECT_NE(plan.find("INDEX handset_runs_pending"), std::string::npos);
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos);  // no sort of the file
    }
}

TEST(RecordLayout, AFileOfALaterLayoutIsRefusedNotWritten) {
    testsupport::ScratchDir dir("record-layout");
    const std::string db = (dir / "r.sqlite").string();
    ASSERT_EQ(records::AppendRecord(db, NewRecord("bay1")), "");
    // This makes the file look as if a later program had set it: layout 99, with its version text
    // in record_file. The error must quote both.
    Sql(db, "PRAGMA user_version = 99; UPDATE record_file SET value = '9.0.0'");
    const std::string error = records::AppendRecord(db, NewRecord("bay1"));
    EXPECT_NE(error.find("layout 99, set by version 9.0.0"), std::string::npos) << error;
    std::vector<records::Record> found;
    // Reading and marking are refused as well, not only appending.
    EXPECT_NE(records::ReadRecords(db, {}, &found), "");
    EXPECT_NE(records::MarkTaken(db, {"x"}), "");
}

TEST(RecordLayout, EachRunGetsARandomVersion4RunIdAndItsStatusText) {
    testsupport::ScratchDir dir("record-layout");
    const std::string db = (dir / "r.sqlite").string();
    // -999 stands for a status with no known text, which should get the fallback text.
    for (const int status : {0, -326, -999}) {
        records::RunRecordBuilder builder("flash", "bay1", "borvane test");
        // A builder's station starts as its host's name.
        EXPECT_EQ(builder.record().station, builder.record().host);
        ASSERT_EQ(builder.Append(db, status == 0 ? records::Result::kPass : records::Result::kFail,
                                 status, 1.0),
                  "");
    }
    std::vector<records::Record> found;
    ASSERT_EQ(records::ReadRecords(db, {}, &found), "");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].status_text, "");
    EXPECT_EQ(found[1].status_text, "Sector response wrong");
    EXPECT_EQ(found[2].status_text, "Unknow status");
    std::set<std::string> ids;
    for (const auto& r : found) {
        EXPECT_TRUE(IsRunId(r.run_id)) << r.run_id;
        ids.insert(r.run_id);
    }
    // The three stored ids plus 1000 fresh ones are all distinct only if the set reaches 1003.
    for (int i = 0; i < 1000; ++i) ids.insert(records::NewRunId());
    EXPECT_EQ(ids.size(), 1003u);
}

}  // namespace
