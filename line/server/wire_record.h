// The record on the wire: one JSON object per handset run, as the station keeps it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "database.h"

namespace line {

// The most records one POST may carry.
inline constexpr size_t kMaxBatch = 500;

// Checks one record as a station sent it and writes *out, the flat object the insert
// reads (stamps spread into their own columns, the run id in lower case). Empty on
// success, else which field is wrong and why. Every field must be present; those that may
// be unknown are null. "notes" (a list of texts) came later and may be left out: none.
// Fields this server does not know are not kept.
std::string CheckRecord(const nlohmann::json& in, nlohmann::json* out);

// Whether text is a UTC time as stations write it: "YYYY-MM-DDTHH:MM:SS", optional
// fractions of a second, then "Z"; the date must exist.
bool ValidStationTime(const std::string& text);

// Whether text is a time a filter accepts: "YYYY-MM-DD", optionally followed by "THH:MM",
// ":SS", fractions and "Z" (UTC in every case).
bool ValidFilterTime(const std::string& text);

// The columns a listing selects, in the order RecordFromRow reads them.
extern const char* const kRecordColumns;

// One row of a listing (selected with kRecordColumns) as the wire object, field for
// field as the station sent it, plus the server's received time.
nlohmann::json RecordFromRow(const Result& rows, int row);

// The insert of a batch: $1 is the JSON array of CheckRecord's objects; returns the run
// ids taken.
extern const char* const kInsertBatch;

}  // namespace line
