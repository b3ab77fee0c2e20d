// Fuzz target for the line server's reading of a request, without the network or the
// database. The input is three parts: the Authorization header value up to the first
// newline, a query string ("name=value&...") up to the second, and the body of
// POST /records after it. The header's token, when it is a valid station name, is the
// station the body is checked against.
//
// The promises checked: nothing throws out; a refusal is a 4xx status with a reason that
// is valid UTF-8; a body over the limit is refused with 413; an accepted batch holds at
// most kMaxBatch records, all in the token's station, each of which serialises (strictly)
// to valid UTF-8 JSON that reads back to the same object.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "request.h"
#include "tokens.h"
#include "wire_record.h"

namespace {

using fuzzsupport::IsUtf8;
using fuzzsupport::Require;
using nlohmann::json;

void CheckRefusal(const line::Refusal& refusal) {
    Require(refusal.status >= 400 && refusal.status <= 499, "a refusal's status is not 4xx");
    Require(!refusal.reason.empty(), "a refusal without a reason");
    Require(IsUtf8(refusal.reason), "a refusal's reason is not UTF-8");
}

void CheckBatch(std::string_view body, const std::string& station) {
    constexpr size_t kMaxBody = 1 << 20;
    line::Batch batch;
    line::Refusal refusal;
    if (!line::ParseBatch(body, station, kMaxBody, &batch, &refusal)) {
        CheckRefusal(refusal);
        Require(batch.rows.empty() && batch.ids.empty(), "a refused batch kept records");
    } else {
        Require(batch.rows.is_array(), "accepted rows are not an array");
        Require(batch.rows.size() <= line::kMaxBatch, "a batch over the limit was accepted");
        Require(batch.rows.size() == batch.ids.size(), "rows and ids disagree");
        for (size_t i = 0; i < batch.rows.size(); ++i) {
            const json& row = batch.rows[i];
            Require(row["station"] == station, "a record of another station was accepted");
            Require(row["run_id"] == batch.ids[i], "a row's run id differs from its id");
            std::string text;
            try {
                text = row.dump();  // strict: throws on a string that is not UTF-8
            } catch (const json::exception&) {
                Require(false, "an accepted record does not serialise");
            }
            Require(IsUtf8(text), "an accepted record serialises to bytes that are not UTF-8");
            Require(json::parse(text) == row, "an accepted record does not read back");
            Require(text.find('\0') == std::string::npos, "an accepted record holds a NUL");
        }
    }
    // The same body under a limit one byte short of it.
    if (!body.empty()) {
        Require(!line::ParseBatch(body, station, body.size() - 1, &batch, &refusal) &&
                    refusal.status == 413,
                "a body over the limit was not refused with 413");
        CheckRefusal(refusal);
    }
}

void CheckQuery(std::string_view query) {
    auto lookup = [query](const char* name) -> std::optional<std::string> {
        std::optional<std::string> found;
        for (size_t at = 0; at <= query.size();) {
            size_t end = query.find('&', at);
            if (end == std::string_view::npos) end = query.size();
            std::string_view pair = query.substr(at, end - at);
            size_t eq = pair.find('=');
            if (pair.substr(0, eq) == name && eq != std::string_view::npos) {
                found = std::string(pair.substr(eq + 1));
            }
            at = end + 1;
        }
        if (found && found->empty()) return std::nullopt;
        return found;
    };
    line::ListQuery list;
    line::Refusal refusal;
    if (!line::ParseListQuery(lookup, &list, &refusal)) {
        CheckRefusal(refusal);
    } else {
        Require(list.limit >= 1 && list.limit <= line::kMaxLimit, "limit out of range");
        for (const auto* t : {&list.window.since, &list.window.until}) {
            Require(!*t || line::ValidFilterTime(**t), "an invalid time was accepted");
        }
        if (list.firmware) {
            Require(list.firmware->size() == 64, "firmware of the wrong length");
            for (char c : *list.firmware) {
                Require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "firmware not hex");
            }
        }
        if (list.cursor) {
            Require(list.cursor->first >= 0 && list.cursor->second >= 0, "negative cursor");
        }
    }
    line::TimeWindow window;
    if (!line::ParseTimeWindow(lookup, &window, &refusal)) CheckRefusal(refusal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\n');
    const std::string_view header = input.substr(0, first);
    std::string_view query, body;
    if (first != std::string_view::npos) {
        const std::string_view rest = input.substr(first + 1);
        const size_t second = rest.find('\n');
        query = rest.substr(0, second);
        if (second != std::string_view::npos) body = rest.substr(second + 1);
    }
    try {
        std::string station = "st-1";
        if (std::optional<std::string> token = line::BearerToken(header)) {
            Require(!token->empty() && token->front() != ' ' && token->back() != ' ',
                    "a Bearer token with spaces around it or empty");
            if (line::ValidName(*token)) station = *token;
        }
        CheckBatch(body, station);
        CheckQuery(query);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz target: %s\n", e.what());
        Require(false, "an exception came out of the request reading");
    } catch (...) {
        Require(false, "an exception came out of the request reading");
    }
    return 0;
}
