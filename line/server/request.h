// What a request carries, read and checked without the network or the database: the body
// of POST /records and the query parameters of GET /records and /summary. The endpoints
// (api.cpp) run these and turn a refusal into the reply; the fuzz target runs them alone.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace line {

// A request refused: the HTTP status (4xx) and the reason, valid UTF-8 (bytes of the
// caller's that are not become U+FFFD).
struct Refusal {
    int status = 0;
    std::string reason;
};

// A batch of records that passed every check: the flat objects the insert reads (one per
// record, in order) and their run ids.
struct Batch {
    nlohmann::json rows = nlohmann::json::array();
    std::vector<std::string> ids;
};

// Reads the body of POST /records, {"records": [...]}, sent with the token of station
// token_station: at most max_body bytes (else 413), JSON in UTF-8 (else 400), at most
// kMaxBatch records (else 400), each passing CheckRecord (else 400) and in the name of
// token_station (else 403). Never throws.
bool ParseBatch(std::string_view body, std::string_view token_station, size_t max_body,
                Batch* batch, Refusal* refusal);

// A query parameter by name: none when absent or empty.
using QueryLookup = std::function<std::optional<std::string>(const char* name)>;

// The time window of a listing or summary: since and until, each a filter time
// (ValidFilterTime) or none.
struct TimeWindow {
    std::optional<std::string> since, until;
};
bool ParseTimeWindow(const QueryLookup& query, TimeWindow* window, Refusal* refusal);

// The firmware filter of a listing or summary: a file's SHA-256, 64 hexadecimal digits
// (kept in lower case), or none.
bool ParseFirmware(const QueryLookup& query, std::optional<std::string>* firmware,
                   Refusal* refusal);

// The filters and page of GET /records.
struct ListQuery {
    std::optional<std::string> station, port, result;
    TimeWindow window;
    std::optional<std::string> firmware;  // 64 lower-case hexadecimal digits
    int64_t limit = 0;                    // 1 to kMaxLimit
    // The last record of the page before: its start in microseconds since the epoch and
    // its row number.
    std::optional<std::pair<int64_t, int64_t>> cursor;
};

inline constexpr int64_t kDefaultLimit = 100;
inline constexpr int64_t kMaxLimit = 1000;

bool ParseListQuery(const QueryLookup& query, ListQuery* list, Refusal* refusal);

// text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace line
