/*
 * Checks request inputs and turns each rejection into a Refusal with an HTTP status and a UTF-8
 * reason. ParseBatch parses the body and checks each record with CheckRecord and against the
 * token's station. ParseListQuery gathers the GET filters, hands the time window and firmware to
 * their own parsers, then checks limit and cursor. Each parser returns false after Refuse has set
 * *refusal, and true otherwise.
 */
#include "request.h"

#include <cstdlib>

#include "wire_record.h"

namespace line {

using nlohmann::json;

namespace {

// Always returns false, so a parser can refuse and return in one statement; the reason goes
// through ValidUtf8 because it may quote the caller's bytes.
bool Refuse(Refusal* refusal, int status, const std::string& why) {
    refusal->status = status;
    refusal->reason = ValidUtf8(why);
    return false;
}

// Accepts only 1 to 19 ASCII digits, so signs, spaces and empty text are refused; "0042" gives 42.
bool ParseInt64(const std::string& text, int64_t* out) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    *out = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
    // The JSON writer's replacement, read back: the same U+FFFD a reply would carry.
    return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))
        .get<std::string>();
}

// *batch is reset first, so a refused batch is left empty; records fill a local Batch that is
// moved in only after the last one passes.
bool ParseBatch(std::string_view body, std::string_view token_station, size_t max_body,
                Batch* batch, Refusal* refusal) {
    *batch = Batch{};
    if (body.size() > max_body) {
        return Refuse(refusal, 413,
                      "the request body is larger than " + std::to_string(max_body) + " bytes");
    }
    json parsed;
    try {
        parsed = json::parse(body);
    } catch (const json::exception& e) {
        // A syntax error, or a number past a double's range (out_of_range).
        return Refuse(refusal, 400, std::string("the body is not valid JSON: ") + e.what());
    }
    if (!parsed.is_object() || !parsed.contains("records") || !parsed["records"].is_array()) {
        return Refuse(refusal, 400, "the body must be an object {\"records\": [...]}");
    }
    const json& records = parsed["records"];
    if (records.size() > kMaxBatch) {
        return Refuse(refusal, 400,
                      "a batch holds at most " + std::to_string(kMaxBatch) +
                          " records; this one holds " + std::to_string(records.size()));
    }
    Batch out;
    for (size_t i = 0; i < records.size(); ++i) {
        json row;
        std::string why = CheckRecord(records[i], &row);
        if (!why.empty()) return Refuse(refusal, 400, "record " + std::to_string(i) + ": " + why);
        // A record in another station's name refuses the whole batch with 403, naming the first
        // such record's index.
        if (row["station"] != token_station) {
            return Refuse(refusal, 403,
                          "record " + std::to_string(i) + " (" + row["run_id"].get<std::string>() +
                              ") is in the name of station \"" + row["station"].get<std::string>() +
                              "\"; this token writes for \"" + std::string(token_station) + "\"");
        }
        out.ids.push_back(row["run_id"].get<std::string>());
        out.rows.push_back(std::move(row));
    }
    *batch = std::move(out);
    return true;
}

bool ParseTimeWindow(const QueryLookup& query, TimeWindow* window, Refusal* refusal) {
    window->since = query("since");
    window->until = query("until");
    // Both parameters are checked through pointers, so the first invalid one is named in the
    // reason; absent ones pass unchecked.
    for (auto [name, value] :
         {std::pair{"since", &window->since}, std::pair{"until", &window->until}}) {
        if (*value && !ValidFilterTime(**value)) {
            return Refuse(refusal, 400,
                          std::string(name) + " must be a UTC time YYYY-MM-DD[THH:MM[:SS]][Z]");
        }
    }
    return true;
}

bool ParseFirmware(const QueryLookup& query, std::optional<std::string>* firmware,
                   Refusal* refusal) {
    *firmware = std::nullopt;
    auto value = query("firmware");
    if (!value) return true;
    // Upper-case A to F is folded to lower case in place while checking, so upper- and lower-case
    // digests filter alike; any other character or a length other than 64 refuses.
    bool hex = value->size() == 64;
    for (char& c : *value) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    if (!hex) return Refuse(refusal, 400, "firmware must be a SHA-256: 64 hexadecimal digits");
    *firmware = *value;
    return true;
}

bool ParseListQuery(const QueryLookup& query, ListQuery* list, Refusal* refusal) {
    *list = ListQuery{};
    list->station = query("station");
    list->port = query("port");
    list->result = query("result");
    if (!ParseTimeWindow(query, &list->window, refusal)) return false;
    if (!ParseFirmware(query, &list->firmware, refusal)) return false;
    list->limit = kDefaultLimit;
    if (auto v = query("limit")) {
        // ParseInt64 refuses negative and non-numeric text, and the range check keeps limit within
        // 1 to kMaxLimit, so "0" or "1001" is refused.
        if (!ParseInt64(*v, &list->limit) || list->limit < 1 || list->limit > kMaxLimit) {
            return Refuse(refusal, 400, "limit must be 1 to " + std::to_string(kMaxLimit));
        }
    }
    if (auto cursor = query("cursor")) {
        // A cursor is "micros.id", split at the first dot; both halves must be plain digits, so
        // "170.5" gives (170, 5) while "170." or ".5" is refused.
        size_t dot = cursor->find('.');
        int64_t micros = 0, id = 0;
        if (dot == std::string::npos || !ParseInt64(cursor->substr(0, dot), &micros) ||
            !ParseInt64(cursor->substr(dot + 1), &id)) {
            return Refuse(refusal, 400, "cursor must be the \"next\" of an earlier page");
        }
        list->cursor = std::pair{micros, id};
    }
    return true;
}

}  // namespace line
