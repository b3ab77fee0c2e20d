// The database schema as numbered migrations (line/migrations/NNNN_what.sql, compiled in).
#pragma once

#include <string>
#include <vector>

#include "database.h"

namespace line {

struct Migration {
    int version;
    const char* name;  // the file's name
    const char* sql;
};

// Every migration, oldest first (written at build time from line/migrations).
const std::vector<Migration>& Migrations();

// The newest schema version this program knows.
int KnownSchemaVersion();

// Brings the database to the newest schema: a current one is only read; otherwise the
// missing migrations in one transaction,
// under a transaction-level advisory lock, so that servers starting at once against one
// database wait for each other and only the first applies anything. *applied receives the
// versions this call applied (none when the schema was current). Empty on success, else
// why not; a database newer than this program is refused, not touched.
std::string Migrate(Connection& conn, std::vector<int>* applied);

// The schema version the database is at (0 before the first migration), or -1 and *error.
int SchemaVersion(Connection& conn, std::string* error);

}  // namespace line
