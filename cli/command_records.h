// borvane records: lists the station record (see frontend/records).
#pragma once

#include <string>

#include "options.h"

namespace cli {

// Lists the records of the database at path that the options select (--since, --port,
// --result, --limit), as a table, as CSV (--csv) or as one JSON object (--json). Returns
// the exit status.
int RunRecords(const Options& options, const std::string& path, const std::string& started);

}  // namespace cli
