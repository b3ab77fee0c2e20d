// The station record's store: SQLite in write-ahead logging, one transaction per append,
// so that several worker processes finishing together and a crash mid-write leave a
// whole database.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "station_record.h"

namespace records {

namespace {

// Several worker processes finish at nearly the same moment; each append is short, so a
// writer that waits this long has met something other than a busy station.
constexpr int kBusyTimeoutMs = 60000;

constexpr const char* kSchema =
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

// Opens the database, waiting for other writers; creates it only when create is set.
std::string Open(const std::string& path, bool create, Db* out) {
    sqlite3* raw = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) return Why(raw, path, "cannot open the station record");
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

std::string Insert(sqlite3* db, const Record& r) {
    Stmt run = Prepare(db,
                       "INSERT INTO handset_runs (started, ended, host, port, command, "
                       "loader_version, hardware_id, software_id, time_stamp, seed, flash_id, "
                       "result, status, seconds, bytes, tool) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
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
    return {};
}

}  // namespace

namespace {

// One attempt at an append; *busy tells whether it failed because another connection
// held the database where the busy time-out does not wait (switching a new database to
// write-ahead logging, or recovering its index while another process opens it).
std::string TryAppend(const std::string& path, const Record& record, bool* busy) {
    Db db;
    std::string error = Open(path, true, &db);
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
    if (error.empty()) error = Exec(db.get(), kSchema);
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

std::string AppendRecord(const std::string& path, const Record& record) {
    const double deadline = MonotonicNow() + kBusyTimeoutMs / 1000.0;
    for (int attempt = 0;; ++attempt) {
        bool busy = false;
        const std::string error = TryAppend(path, record, &busy);
        if (error.empty() || !busy || MonotonicNow() > deadline) return error;
        // A short, growing pause lets the other connection finish.
        usleep(static_cast<useconds_t>(5000 * std::min(attempt + 1, 20)));
    }
}

std::string ReadRecords(const std::string& path, const Filter& filter, std::vector<Record>* out) {
    out->clear();
    if (access(path.c_str(), F_OK) != 0) return {};
    Db db;
    std::string error = Open(path, false, &db);
    if (!error.empty()) return error;
    // A database made by a writer that has not committed its tables yet holds nothing.
    Stmt exists =
        Prepare(db.get(), "SELECT 1 FROM sqlite_master WHERE type='table' AND name='handset_runs'");
    if (!exists) return Why(db.get(), path, "cannot read");
    if (sqlite3_step(exists.get()) != SQLITE_ROW) return {};

    std::string sql =
        "SELECT id, started, ended, host, port, command, loader_version, hardware_id, "
        "software_id, time_stamp, seed, flash_id, result, status, seconds, bytes, tool "
        "FROM handset_runs WHERE started >= ?1 AND (?2 = '' OR port = ?2) AND "
        "(?3 = '' OR result = ?3) ORDER BY id DESC";
    if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
    Stmt runs = Prepare(db.get(), sql);
    Stmt files = Prepare(db.get(),
                         "SELECT name, size, sha256 FROM run_files WHERE run_id = ? ORDER BY "
                         "position");
    if (!runs || !files) return Why(db.get(), path, "cannot read");
    BindText(runs.get(), 1, filter.since);
    BindText(runs.get(), 2, filter.port);
    BindText(runs.get(), 3, filter.result);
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
        sqlite3_reset(files.get());
        sqlite3_bind_int64(files.get(), 1, r.id);
        while (sqlite3_step(files.get()) == SQLITE_ROW) {
            r.files.push_back({ColumnText(files.get(), 0),
                               static_cast<uint64_t>(sqlite3_column_int64(files.get(), 1)),
                               ColumnText(files.get(), 2)});
        }
        out->push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) return Why(db.get(), path, "cannot read");
    // Newest were taken first so that a limit keeps the latest; they are listed in order.
    std::reverse(out->begin(), out->end());
    return {};
}

}  // namespace records
