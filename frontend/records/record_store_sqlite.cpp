// The station record's store: SQLite in write-ahead logging, one transaction per append,
// so that several worker processes finishing together and a crash mid-write leave a
// whole database.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "record_store_sql.h"
#include "station_record.h"

namespace records {

namespace {

// Several worker processes finish at nearly the same moment; each append is short, so a
// writer that waits this long has met something other than a busy station.
constexpr int kBusyTimeoutMs = 60000;

// The first release's tables (layout 0), as it created them; every later layout is
// reached from these by the steps of BringUpToDate, so that a new file and an upgraded
// one end up the same.
constexpr const char* kFirstLayout =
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

// Layout 1: the fields the line needs (run id, station, operator, profile, unit), the
// Status text, the notes, whether the line server has taken the record, and which tool
// version set the file's layout.
constexpr const char* kLayout1 =
    "ALTER TABLE handset_runs ADD COLUMN run_id TEXT;"
    "ALTER TABLE handset_runs ADD COLUMN station TEXT;"
    "ALTER TABLE handset_runs ADD COLUMN operator_name TEXT;"
    "ALTER TABLE handset_runs ADD COLUMN profile_hash TEXT;"
    "ALTER TABLE handset_runs ADD COLUMN unit INTEGER;"
    "ALTER TABLE handset_runs ADD COLUMN status_text TEXT;"
    "ALTER TABLE handset_runs ADD COLUMN taken INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE run_notes ("
    " run_id INTEGER NOT NULL REFERENCES handset_runs(id), position INTEGER NOT NULL,"
    " text TEXT NOT NULL, PRIMARY KEY (run_id, position));"
    "CREATE TABLE record_file (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// After the old rows have their run ids: a run id names one record, and the line's
// outbox asks for the records not taken yet.
constexpr const char* kLayout1Indexes =
    "CREATE UNIQUE INDEX handset_runs_run_id ON handset_runs(run_id);"
    "CREATE INDEX handset_runs_pending ON handset_runs(id) WHERE taken = 0;";

#ifndef BORVANE_RECORDS_VERSION
#define BORVANE_RECORDS_VERSION "unknown"
#endif

struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

struct StmtFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

double MonotonicNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Why(sqlite3* db, const std::string& path, const char* doing) {
    return std::string(doing) + " " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

std::string Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string why = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return why.empty() ? "error" : why;
}

Stmt Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return Stmt(s);
}

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindOptional(sqlite3_stmt* s, int index, const std::optional<std::string>& text) {
    if (text)
        BindText(s, index, *text);
    else
        sqlite3_bind_null(s, index);
}

std::string ColumnText(sqlite3_stmt* s, int column) {
    const auto* text = sqlite3_column_text(s, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

std::optional<std::string> ColumnOptional(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    return ColumnText(s, column);
}

// A writer's wait for the database that other connections hold, over every attempt of
// one append: at most kBusyTimeoutMs in all, told once to the watch after a second,
// ended at once when the watch asks.
struct BusyWait {
    const AppendWatch* watch = nullptr;
    double started = -1.0;
    bool told = false;
    bool stopped = false;

    // Whether to go on waiting; sleeps a little first.
    bool Wait() {
        const double now = MonotonicNow();
        if (started < 0) started = now;
        if (watch != nullptr && watch->stop && watch->stop()) {
            stopped = true;
            return false;
        }
        if (now - started > kBusyTimeoutMs / 1000.0) return false;
        if (!told && now - started >= 1.0 && watch != nullptr && watch->waiting) {
            told = true;
            watch->waiting();
        }
        usleep(10000);
        return true;
    }
};

int OnBusy(void* wait, int) {
    return static_cast<BusyWait*>(wait)->Wait() ? 1 : 0;
}

// Opens the database, waiting for other writers (through wait when given); creates it
// only when create is set.
std::string Open(const std::string& path, bool create, Db* out, BusyWait* wait = nullptr) {
    // SQLite says only "unable to open database file" of a folder in the file's place.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return "cannot open the station record " + path + ": it is a folder, not a file";
    }
    sqlite3* raw = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) return Why(raw, path, "cannot open the station record");
    if (wait != nullptr)
        sqlite3_busy_handler(raw, OnBusy, wait);
    else
        sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // The journal mode is kept in the file; switching needs a moment alone with it, which
    // the busy time-out waits for.
    Stmt mode = Prepare(raw, "PRAGMA journal_mode=WAL");
    if (!mode || sqlite3_step(mode.get()) != SQLITE_ROW) {
        return Why(raw, path, "cannot switch to write-ahead logging in");
    }
    *out = std::move(db);
    return {};
}

int UserVersion(sqlite3* db) {
    Stmt s = Prepare(db, "PRAGMA user_version");
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int(s.get(), 0);
}

bool HasRunsTable(sqlite3* db) {
    Stmt s = Prepare(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='handset_runs'");
    return s && sqlite3_step(s.get()) == SQLITE_ROW;
}

std::string NewerLayoutText(sqlite3* db, const std::string& path, int layout) {
    std::string by = "a later version";
    Stmt s = Prepare(db, "SELECT value FROM record_file WHERE key = 'tool_version'");
    if (s && sqlite3_step(s.get()) == SQLITE_ROW) by = "version " + ColumnText(s.get(), 0);
    return "the station record " + path + " has layout " + std::to_string(layout) + ", set by " +
           by + "; this version (" BORVANE_RECORDS_VERSION ") knows layouts up to " +
           std::to_string(kRecordLayout) + ": read and write it with " + by + " or newer";
}

// The rows of layout 0 get what layout 1 gives every record: a run id each, the host as
// their station (the default a station's name has), and their Status code's text.
std::string FillOldRows(sqlite3* db) {
    std::vector<sqlite3_int64> ids;
    {
        Stmt s = Prepare(db, "SELECT id FROM handset_runs WHERE run_id IS NULL");
        if (!s) return sqlite3_errmsg(db);
        while (sqlite3_step(s.get()) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s.get(), 0));
    }
    Stmt name = Prepare(db, "UPDATE handset_runs SET run_id = ? WHERE id = ?");
    if (!name) return sqlite3_errmsg(db);
    for (const sqlite3_int64 id : ids) {
        sqlite3_reset(name.get());
        BindText(name.get(), 1, NewRunId());
        sqlite3_bind_int64(name.get(), 2, id);
        if (sqlite3_step(name.get()) != SQLITE_DONE) return sqlite3_errmsg(db);
    }
    std::string error = Exec(db, "UPDATE handset_runs SET station = host WHERE station IS NULL");
    if (!error.empty()) return error;
    std::vector<int> codes;
    {
        Stmt s = Prepare(db, "SELECT DISTINCT status FROM handset_runs WHERE status_text IS NULL");
        if (!s) return sqlite3_errmsg(db);
        while (sqlite3_step(s.get()) == SQLITE_ROW) codes.push_back(sqlite3_column_int(s.get(), 0));
    }
    Stmt text = Prepare(db,
                        "UPDATE handset_runs SET status_text = ? WHERE status = ? AND "
                        "status_text IS NULL");
    if (!text) return sqlite3_errmsg(db);
    for (const int code : codes) {
        sqlite3_reset(text.get());
        BindText(text.get(), 1, StatusTextOf(code));
        sqlite3_bind_int(text.get(), 2, code);
        if (sqlite3_step(text.get()) != SQLITE_DONE) return sqlite3_errmsg(db);
    }
    return {};
}

// Inside a write transaction: makes the tables when create is set and the file has none,
// and brings a file of an earlier layout up to this one. Two processes opening an old file
// at once are served one after the other: the second finds the layout current.
std::string BringUpToDate(sqlite3* db, const std::string& path, bool create) {
    const int layout = UserVersion(db);
    if (layout < 0) return sqlite3_errmsg(db);
    if (layout > kRecordLayout) return NewerLayoutText(db, path, layout);
    if (layout == kRecordLayout) return {};
    if (!create && !HasRunsTable(db)) return {};
    std::string error = Exec(db, kFirstLayout);
    if (error.empty()) error = Exec(db, kLayout1);
    if (error.empty()) error = FillOldRows(db);
    if (error.empty()) error = Exec(db, kLayout1Indexes);
    if (error.empty()) {
        error = Exec(db,
                     "INSERT OR REPLACE INTO record_file (key, value) VALUES ('tool_version', "
                     "'" BORVANE_RECORDS_VERSION "')");
    }
    if (error.empty())
        error = Exec(db, ("PRAGMA user_version = " + std::to_string(kRecordLayout)).c_str());
    return error;
}

// For a reader: the file's layout made current when it is an earlier one, in a
// transaction of its own.
std::string MakeCurrent(sqlite3* db, const std::string& path) {
    const int layout = UserVersion(db);
    if (layout == kRecordLayout) return {};
    if (layout > kRecordLayout) return NewerLayoutText(db, path, layout);
    std::string error = Exec(db, "BEGIN IMMEDIATE");
    if (error.empty()) error = BringUpToDate(db, path, false);
    if (error.empty()) error = Exec(db, "COMMIT");
    if (!error.empty()) {
        Exec(db, "ROLLBACK");
        return "cannot bring the station record " + path + " up to date: " + error;
    }
    return {};
}

std::string Insert(sqlite3* db, const Record& r) {
    Stmt run = Prepare(db,
                       "INSERT INTO handset_runs (started, ended, host, port, command, "
                       "loader_version, hardware_id, software_id, time_stamp, seed, flash_id, "
                       "result, status, seconds, bytes, tool, run_id, station, operator_name, "
                       "profile_hash, unit, status_text, taken) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!run) return sqlite3_errmsg(db);
    BindText(run.get(), 1, r.started);
    BindText(run.get(), 2, r.ended);
    BindText(run.get(), 3, r.host);
    BindText(run.get(), 4, r.port);
    BindText(run.get(), 5, r.command);
    BindOptional(run.get(), 6, r.loader_version);
    for (int i = 0; i < 4; ++i) BindOptional(run.get(), 7 + i, r.stamps[static_cast<size_t>(i)]);
    BindOptional(run.get(), 11, r.flash_id);
    BindText(run.get(), 12, r.result);
    sqlite3_bind_int(run.get(), 13, r.status);
    sqlite3_bind_double(run.get(), 14, r.seconds);
    sqlite3_bind_int64(run.get(), 15, static_cast<sqlite3_int64>(r.bytes));
    BindText(run.get(), 16, r.tool);
    // Every stored record has a run id and a station, also one a caller left without.
    BindText(run.get(), 17, r.run_id.empty() ? NewRunId() : r.run_id);
    BindText(run.get(), 18, r.station.empty() ? r.host : r.station);
    BindOptional(run.get(), 19, r.operator_name);
    BindOptional(run.get(), 20, r.profile_hash);
    if (r.unit)
        sqlite3_bind_int(run.get(), 21, *r.unit);
    else
        sqlite3_bind_null(run.get(), 21);
    BindText(run.get(), 22, r.status_text);
    sqlite3_bind_int(run.get(), 23, r.taken ? 1 : 0);
    if (sqlite3_step(run.get()) != SQLITE_DONE) return sqlite3_errmsg(db);
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);

    Stmt file = Prepare(db,
                        "INSERT INTO run_files (run_id, position, name, size, sha256) "
                        "VALUES (?,?,?,?,?)");
    if (!file) return sqlite3_errmsg(db);
    for (std::size_t i = 0; i < r.files.size(); ++i) {
        sqlite3_reset(file.get());
        sqlite3_bind_int64(file.get(), 1, id);
        sqlite3_bind_int(file.get(), 2, static_cast<int>(i));
        BindText(file.get(), 3, r.files[i].name);
        sqlite3_bind_int64(file.get(), 4, static_cast<sqlite3_int64>(r.files[i].size));
        BindText(file.get(), 5, r.files[i].sha256);
        if (sqlite3_step(file.get()) != SQLITE_DONE) return sqlite3_errmsg(db);
    }
    Stmt note = Prepare(db, "INSERT INTO run_notes (run_id, position, text) VALUES (?,?,?)");
    if (!note) return sqlite3_errmsg(db);
    for (std::size_t i = 0; i < r.notes.size(); ++i) {
        sqlite3_reset(note.get());
        sqlite3_bind_int64(note.get(), 1, id);
        sqlite3_bind_int(note.get(), 2, static_cast<int>(i));
        BindText(note.get(), 3, r.notes[i]);
        if (sqlite3_step(note.get()) != SQLITE_DONE) return sqlite3_errmsg(db);
    }
    return {};
}

}  // namespace

namespace {

// One attempt at an append; *busy tells whether it failed because another connection
// held the database where the busy time-out does not wait (switching a new database to
// write-ahead logging, or recovering its index while another process opens it).
std::string TryAppend(const std::string& path, const Record& record, BusyWait* wait, bool* busy) {
    Db db;
    std::string error = Open(path, true, &db, wait);
    const auto is_busy = [&db] {
        if (!db) return false;
        const int code = sqlite3_errcode(db.get()) & 0xff;
        return code == SQLITE_BUSY || code == SQLITE_LOCKED;
    };
    if (!error.empty()) {
        *busy = is_busy() || error.find("locked") != std::string::npos;
        return error;
    }
    // IMMEDIATE takes the write lock at the start, so the busy time-out covers the whole
    // transaction instead of a late upgrade that could fail with a deadlock.
    error = Exec(db.get(), "BEGIN IMMEDIATE");
    if (error.empty()) error = BringUpToDate(db.get(), path, true);
    if (error.empty()) error = Insert(db.get(), record);
    if (error.empty()) error = Exec(db.get(), "COMMIT");
    if (!error.empty()) {
        *busy = is_busy();
        Exec(db.get(), "ROLLBACK");
        return "cannot write the station record " + path + ": " + error;
    }
    return {};
}

}  // namespace

std::string RecordsQuery(const Filter& filter) {
    std::string sql =
        "SELECT id, started, ended, host, port, command, loader_version, hardware_id, "
        "software_id, time_stamp, seed, flash_id, result, status, seconds, bytes, tool, "
        "run_id, station, operator_name, profile_hash, unit, status_text, taken "
        "FROM handset_runs";
    // Only the conditions the filter sets, so that SQLite picks its index by them; the
    // pending records' as a literal, which alone lets it use the partial index of them (a
    // bound value could be anything), so that reading the outbox touches only the records
    // not taken yet however many were taken before them.
    const char* joint = " WHERE ";
    const auto where = [&](const char* condition) {
        sql += joint;
        sql += condition;
        joint = " AND ";
    };
    if (!filter.since.empty()) where("started >= ?1");
    if (!filter.port.empty()) where("port = ?2");
    if (!filter.result.empty()) where("result = ?3");
    if (filter.pending_only) where("taken = 0");
    sql += " ORDER BY id DESC";
    if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
    return sql;
}

std::string AppendRecord(const std::string& path, const Record& record, const AppendWatch* watch) {
    BusyWait wait;
    wait.watch = watch;
    for (;;) {
        bool busy = false;
        const std::string error = TryAppend(path, record, &wait, &busy);
        if (wait.stopped)
            return "not written: the wait for the station record " + path + " was stopped";
        if (error.empty() || !busy) return error;
        // Busy where SQLite's handler is not asked (switching a new file to write-ahead
        // logging): the same wait, between attempts.
        if (!wait.Wait()) {
            if (wait.stopped)
                return "not written: the wait for the station record " + path + " was stopped";
            return error;
        }
    }
}

std::string MarkTaken(const std::string& path, const std::vector<std::string>& run_ids) {
    Db db;
    std::string error = Open(path, false, &db);
    if (!error.empty()) return error;
    error = Exec(db.get(), "BEGIN IMMEDIATE");
    if (error.empty()) error = BringUpToDate(db.get(), path, false);
    if (error.empty() && !HasRunsTable(db.get())) error = "it holds no records";
    Stmt mark;
    if (error.empty()) {
        mark = Prepare(db.get(), "UPDATE handset_runs SET taken = 1 WHERE run_id = ?");
        if (!mark) error = sqlite3_errmsg(db.get());
    }
    for (std::size_t i = 0; error.empty() && i < run_ids.size(); ++i) {
        sqlite3_reset(mark.get());
        BindText(mark.get(), 1, run_ids[i]);
        if (sqlite3_step(mark.get()) != SQLITE_DONE) error = sqlite3_errmsg(db.get());
    }
    mark.reset();
    if (error.empty()) error = Exec(db.get(), "COMMIT");
    if (!error.empty()) {
        Exec(db.get(), "ROLLBACK");
        return "cannot mark records taken in the station record " + path + ": " + error;
    }
    return {};
}

namespace {

// Opens an existing station record for reading, brought to the current layout. False
// with *error empty when there is nothing to read: no file, or a file whose writer has
// not committed its tables yet.
bool OpenToRead(const std::string& path, Db* db, std::string* error) {
    error->clear();
    if (access(path.c_str(), F_OK) != 0) return false;
    *error = Open(path, false, db);
    if (error->empty()) *error = MakeCurrent(db->get(), path);
    return error->empty() && HasRunsTable(db->get());
}

// The values of the conditions RecordsQuery put in for filter.
void BindFilter(sqlite3_stmt* s, const Filter& filter) {
    if (!filter.since.empty()) BindText(s, 1, filter.since);
    if (!filter.port.empty()) BindText(s, 2, filter.port);
    if (!filter.result.empty()) BindText(s, 3, filter.result);
}

}  // namespace

std::string CountRecords(const std::string& path, const Filter& filter, long long* count) {
    *count = 0;
    Db db;
    std::string error;
    if (!OpenToRead(path, &db, &error)) return error;
    Filter all = filter;
    all.limit = 0;
    Stmt runs = Prepare(db.get(), "SELECT COUNT(*) FROM (" + RecordsQuery(all) + ")");
    if (!runs) return Why(db.get(), path, "cannot read");
    BindFilter(runs.get(), all);
    if (sqlite3_step(runs.get()) != SQLITE_ROW) return Why(db.get(), path, "cannot read");
    *count = sqlite3_column_int64(runs.get(), 0);
    return {};
}

std::string ReadRecords(const std::string& path, const Filter& filter, std::vector<Record>* out) {
    out->clear();
    Db db;
    std::string error;
    if (!OpenToRead(path, &db, &error)) return error;

    Stmt runs = Prepare(db.get(), RecordsQuery(filter));
    Stmt files = Prepare(db.get(),
                         "SELECT name, size, sha256 FROM run_files WHERE run_id = ? ORDER BY "
                         "position");
    Stmt notes = Prepare(db.get(), "SELECT text FROM run_notes WHERE run_id = ? ORDER BY position");
    if (!runs || !files || !notes) return Why(db.get(), path, "cannot read");
    BindFilter(runs.get(), filter);
    int rc = 0;
    while ((rc = sqlite3_step(runs.get())) == SQLITE_ROW) {
        Record r;
        sqlite3_stmt* s = runs.get();
        r.id = sqlite3_column_int64(s, 0);
        r.started = ColumnText(s, 1);
        r.ended = ColumnText(s, 2);
        r.host = ColumnText(s, 3);
        r.port = ColumnText(s, 4);
        r.command = ColumnText(s, 5);
        r.loader_version = ColumnOptional(s, 6);
        for (int i = 0; i < 4; ++i) r.stamps[static_cast<size_t>(i)] = ColumnOptional(s, 7 + i);
        r.flash_id = ColumnOptional(s, 11);
        r.result = ColumnText(s, 12);
        r.status = sqlite3_column_int(s, 13);
        r.seconds = sqlite3_column_double(s, 14);
        r.bytes = static_cast<uint64_t>(sqlite3_column_int64(s, 15));
        r.tool = ColumnText(s, 16);
        r.run_id = ColumnText(s, 17);
        r.station = ColumnText(s, 18);
        r.operator_name = ColumnOptional(s, 19);
        r.profile_hash = ColumnOptional(s, 20);
        if (sqlite3_column_type(s, 21) != SQLITE_NULL) r.unit = sqlite3_column_int(s, 21);
        r.status_text = ColumnText(s, 22);
        r.taken = sqlite3_column_int(s, 23) != 0;
        sqlite3_reset(files.get());
        sqlite3_bind_int64(files.get(), 1, r.id);
        while (sqlite3_step(files.get()) == SQLITE_ROW) {
            r.files.push_back({ColumnText(files.get(), 0),
                               static_cast<uint64_t>(sqlite3_column_int64(files.get(), 1)),
                               ColumnText(files.get(), 2)});
        }
        sqlite3_reset(notes.get());
        sqlite3_bind_int64(notes.get(), 1, r.id);
        while (sqlite3_step(notes.get()) == SQLITE_ROW)
            r.notes.push_back(ColumnText(notes.get(), 0));
        out->push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) return Why(db.get(), path, "cannot read");
    // Newest were taken first so that a limit keeps the latest; they are listed in order.
    std::reverse(out->begin(), out->end());
    return {};
}

}  // namespace records
