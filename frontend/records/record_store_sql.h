// The station record's listing statement, apart from the store so that its query plan can
// be checked against a real file.
#pragma once

#include <string>

#include "station_record.h"

namespace records {

// The SELECT that ReadRecords runs for filter, newest first (limited when the filter
// says so). Its values are parameters: ?1 since, ?2 port, ?3 result, bound only when the
// filter names them; nothing of the filter's text is in the statement.
std::string RecordsQuery(const Filter& filter);

}  // namespace records
