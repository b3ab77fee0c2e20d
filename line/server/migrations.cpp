/*
 * Reads the database's schema version and brings it up to the newest compiled-in migration.
 * SchemaVersion only reads, so Migrate returns at once when the schema is current and refuses when
 * it is newer. Otherwise Migrate opens one transaction, lifts the statement timeout, takes the
 * advisory lock, creates the version table if needed, rereads the version under the lock and runs
 * each newer migration together with its version row. Any failure after BEGIN rolls everything
 * back and empties *applied.
 */
#include "migrations.h"

#include <cstdlib>

namespace line {

namespace {

// The advisory lock key of schema migrations: any fixed number the database's other
// users do not take; this one spells "brvnline".
constexpr const char* kMigrationLockKey = "7166889102744514917";

// One row per applied version; max(version) is the schema version, and the primary key refuses a
// version recorded twice.
constexpr const char* kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    " version integer PRIMARY KEY,"
    " name text NOT NULL,"
    " applied timestamptz NOT NULL DEFAULT now())";

std::string NewerThanKnown(int version);

}  // namespace

int KnownSchemaVersion() {
    // Migrations() is oldest first, so its last entry is the newest; with no migrations the known
    // version is 0, the same as an untouched database.
    return Migrations().empty() ? 0 : Migrations().back().version;
}

int SchemaVersion(Connection& conn, std::string* error) {
    Result exists = conn.Exec("SELECT to_regclass('schema_migrations') IS NOT NULL");
    // to_regclass yields NULL for a missing table, so the test reads "f" only when the table is
    // absent; if this query itself fails, the query below reports the error.
    if (exists.ok() && exists.text(0, 0) == "f") return 0;  // before the first migration
    Result r = conn.Exec("SELECT COALESCE(max(version), 0) FROM schema_migrations");
    if (!r.ok()) {
        *error = r.error();
        return -1;
    }
    return std::atoi(r.text(0, 0).c_str());
}

namespace {

std::string NewerThanKnown(int version) {
    return "the database's schema is at version " + std::to_string(version) +
           ", newer than this program's " + std::to_string(KnownSchemaVersion());
}

}  // namespace

std::string Migrate(Connection& conn, std::vector<int>* applied) {
    applied->clear();
    // A current schema is only read, so that a server can start on a read-only replica.
    std::string error;
    int now = SchemaVersion(conn, &error);
    if (now < 0) return error;
    if (now == KnownSchemaVersion()) return "";
    if (now > KnownSchemaVersion()) return NewerThanKnown(now);
    Result begin = conn.Exec("BEGIN");
    if (!begin.ok()) return begin.error();
    auto fail = [&](const std::string& why) {
        conn.Exec("ROLLBACK");
        applied->clear();
        return why;
    };
    // A migration may take longer than a request's statement is allowed to.
    Result unbounded = conn.Exec("SET LOCAL statement_timeout TO 0");
    if (!unbounded.ok()) return fail(unbounded.error());
    Result lock = conn.Exec("SELECT pg_advisory_xact_lock($1::bigint)", {kMigrationLockKey});
    if (!lock.ok()) return fail(lock.error());
    Result table = conn.Exec(kCreateVersionTable);
    if (!table.ok()) return fail(table.error());
    Result current = conn.Exec("SELECT COALESCE(max(version), 0) FROM schema_migrations");
    if (!current.ok()) return fail(current.error());
    // Read again under the lock: a server that held the lock first may have applied migrations
    // after the version read above, and those are then skipped.
    int version = std::atoi(current.text(0, 0).c_str());
    if (version > KnownSchemaVersion()) {
        return fail(NewerThanKnown(version));
    }
    for (const Migration& m : Migrations()) {
        if (m.version <= version) continue;
        Result step = conn.ExecScript(m.sql);
        if (!step.ok()) return fail(std::string(m.name) + ": " + step.error());
        Result mark = conn.Exec("INSERT INTO schema_migrations (version, name) VALUES ($1, $2)",
                                {std::to_string(m.version), std::string(m.name)});
        if (!mark.ok()) return fail(mark.error());
        applied->push_back(m.version);
    }
    Result commit = conn.Exec("COMMIT");
    if (!commit.ok()) return fail(commit.error());
    return "";
}

}  // namespace line
