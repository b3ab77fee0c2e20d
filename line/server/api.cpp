/*
 * Serves the line server's JSON API. Each handler first works out who is calling: it hashes the
 * bearer token and looks it up on every request. It then checks the role, parses the body or query
 * with the helpers from request.h, and runs one parameterised statement through the shared Pool
 * (or Summarise for the summary). Any answer, refusal or database failure is sent as JSON through
 * Reply. InstallApi binds the handlers to the routes and adds the library's error, exception and
 * log hooks; the handlers keep no state between requests beyond the pool.
 */
#include "api.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "request.h"
#include "summary.h"
#include "tokens.h"
#include "wire_record.h"

namespace line {

using nlohmann::json;

namespace {

void Reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    // A reason may quote the caller's bytes, which need not be UTF-8.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// Every refusal has the shape {"error": why}, which the client reads as its reason.
void Refuse(httplib::Response& res, int status, const std::string& why) {
    Reply(res, status, json{{"error", why}});
}

// A database failure: 503 when the database is out of reach (the caller may try again),
// 500 for anything else. The database's own message goes to the log, not to the caller.
void DatabaseFailure(httplib::Response& res, const Result& r) {
    // The log gets the database's message before the caller gets a generic one.
    std::fprintf(stderr, "borvane-line: database: %s\n", r.error().c_str());
    if (r.connection_lost()) {
        Refuse(res, 503, "the database is unavailable; try again later");
    } else {
        Refuse(res, 500, "the database refused the request");
    }
}

// role stays kNone when there is no token, or when the token is unknown or revoked.
struct Caller {
    enum class Role { kNone, kStation, kViewer } role = Role::kNone;
    std::string name;
};

// Who sent req, looked up on every request so that a revoked token stops at once. false
// (and the reply made) when the database could not be asked.
bool Identify(Pool& pool, const httplib::Request& req, httplib::Response& res, Caller* caller) {
    std::optional<std::string> token = BearerToken(req.get_header_value("Authorization"));
    // No bearer token means an anonymous caller; whether that earns 401 is the caller's decision.
    if (!token) return true;
    // Only the token's SHA-256 is stored, so the lookup compares hashes.
    Result r = pool.Run("SELECT role, name FROM tokens WHERE token_sha256 = $1 AND revoked IS NULL",
                        {Sha256Hex(*token)});
    if (!r.ok()) {
        DatabaseFailure(res, r);
        return false;
    }
    if (r.rows() == 1) {
        // A row whose role is anything other than "station" counts as a viewer. Any row count
        // other than one leaves the caller as kNone.
        caller->role = r.text(0, 0) == "station" ? Caller::Role::kStation : Caller::Role::kViewer;
        caller->name = r.text(0, 1);
    }
    return true;
}

void Unauthorised(httplib::Response& res, const std::string& why) {
    res.set_header("WWW-Authenticate", "Bearer");
    Refuse(res, 401, why);
}

// Whether req may read; the reply is made when not.
bool MayRead(Pool& pool, const ApiOptions& options, const httplib::Request& req,
             httplib::Response& res) {
    // With open_read no lookup is made at all, so reads cost no token query.
    if (options.open_read) return true;
    Caller caller;
    if (!Identify(pool, req, res, &caller)) return false;
    if (caller.role == Caller::Role::kViewer) return true;
    if (caller.role == Caller::Role::kNone) {
        Unauthorised(res, "reading needs a valid viewer token");
    } else {
        Refuse(res, 403, "a station token cannot read; reading needs a viewer token");
    }
    return false;
}

void PostRecords(Pool& pool, size_t max_body, const httplib::Request& req, httplib::Response& res) {
    Caller caller;
    if (!Identify(pool, req, res, &caller)) return;
    // A missing or unknown token gets 401; a valid token with the wrong role gets 403.
    if (caller.role == Caller::Role::kNone) {
        return Unauthorised(res, "writing needs a valid station token");
    }
    if (caller.role != Caller::Role::kStation) {
        return Refuse(res, 403, "a viewer token cannot write records");
    }
    Batch batch;
    Refusal refusal;
    // ParseBatch fills the rows to insert and the run ids they carry, and on failure the status
    // and reason to answer with.
    if (!ParseBatch(req.body, caller.name, max_body, &batch, &refusal)) {
        return Refuse(res, refusal.status, refusal.reason);
    }
    const json& rows = batch.rows;
    const std::vector<std::string>& ids = batch.ids;
    std::set<std::string> taken_set;
    if (!rows.empty()) {
        // The whole batch goes as one JSON parameter in one statement; the rows it returns are the
        // ids inserted now.
        Result r = pool.Run(kInsertBatch, {rows.dump()});
        if (!r.ok()) return DatabaseFailure(res, r);
        for (int i = 0; i < r.rows(); ++i) taken_set.insert(r.text(i, 0));
    }
    json taken = json::array(), already = json::array();
    std::set<std::string> seen;
    // Ids repeated in the batch are listed once. Example: ids [a, b, a] with the insert returning
    // [a] give taken [a] and already_there [b]. When rows is empty no statement runs, and every id
    // is listed as already there.
    for (const std::string& id : ids) {
        if (!seen.insert(id).second) continue;
        (taken_set.count(id) ? taken : already).push_back(id);
    }
    Reply(res, 200, json{{"taken", taken}, {"already_there", already}});
}

// The query parameters of req: none when absent or empty.
QueryLookup Query(const httplib::Request& req) {
    // The lookup refers to req and so is only good while this request is being handled; an empty
    // value counts as absent.
    return [&req](const char* name) -> std::optional<std::string> {
        if (!req.has_param(name)) return std::nullopt;
        std::string v = req.get_param_value(name);
        if (v.empty()) return std::nullopt;
        return v;
    };
}

void GetRecords(Pool& pool, const ApiOptions& options, const httplib::Request& req,
                httplib::Response& res) {
    if (!MayRead(pool, options, req, res)) return;
    std::string sql = std::string("SELECT ") + kRecordColumns + " FROM records WHERE true";
    std::vector<line::Param> values;
    // Adds value as the next parameter and turns each '?' in condition into its $n. Example:
    // station and then port give "station = $1" and "port = $2".
    auto where = [&](const std::string& condition, std::string value) {
        values.emplace_back(std::move(value));
        std::string n = "$" + std::to_string(values.size());
        std::string c = condition;
        for (size_t at; (at = c.find('?')) != std::string::npos;) c.replace(at, 1, n);
        sql += " AND " + c;
    };
    ListQuery query;
    Refusal refusal;
    if (!ParseListQuery(Query(req), &query, &refusal)) {
        return Refuse(res, refusal.status, refusal.reason);
    }
    // The three equality filters, each applied only when the query gave it.
    for (auto [name, value] : {std::pair{"station", &query.station}, std::pair{"port", &query.port},
                               std::pair{"result", &query.result}}) {
        if (*value) where(std::string(name) + " = ?", **value);
    }
    if (query.window.since) where("started_at >= ?::timestamptz", *query.window.since);
    if (query.window.until) where("started_at < ?::timestamptz", *query.window.until);
    // jsonb containment: matches records whose files array holds an object with this sha256.
    if (query.firmware) {
        where("files @> ?::jsonb", json::array({{{"sha256", *query.firmware}}}).dump());
    }
    if (query.cursor) {
        // The cursor names the last record of the page before, in the listing's order.
        values.emplace_back(std::to_string(query.cursor->first));
        std::string m = "$" + std::to_string(values.size());
        values.emplace_back(std::to_string(query.cursor->second));
        std::string i = "$" + std::to_string(values.size());
        // The row comparison keeps only rows strictly after the cursor in the DESC order below.
        // The first value, microseconds since the epoch, is turned back into a timestamptz; the
        // second is compared with id.
        sql += " AND (started_at, id) < (timestamptz 'epoch' + " + m +
               "::bigint * interval '1 microsecond', " + i + "::bigint)";
    }
    const int64_t limit = query.limit;
    // One row more than the limit is asked for, to learn whether another page exists. With limit
    // 50 and 51 rows back, 50 are shown and next is taken from row 49.
    values.emplace_back(std::to_string(limit + 1));
    sql += " ORDER BY started_at DESC, id DESC LIMIT $" + std::to_string(values.size());
    Result r = pool.Run(sql, values);
    if (!r.ok()) return DatabaseFailure(res, r);
    json list = json::array();
    int shown = std::min<int>(r.rows(), static_cast<int>(limit));
    for (int i = 0; i < shown; ++i) list.push_back(RecordFromRow(r, i));
    json next = nullptr;
    // next stays null unless more rows exist. It is then the last shown row's columns 24 and 25,
    // joined by a dot.
    if (r.rows() > limit) next = r.text(shown - 1, 24) + "." + r.text(shown - 1, 25);
    Reply(res, 200, json{{"records", list}, {"next", next}});
}

void GetSummary(Pool& pool, const ApiOptions& options, const httplib::Request& req,
                httplib::Response& res) {
    if (!MayRead(pool, options, req, res)) return;
    TimeWindow window;
    std::optional<std::string> firmware;
    Refusal refusal;
    if (!ParseTimeWindow(Query(req), &window, &refusal) ||
        !ParseFirmware(Query(req), &firmware, &refusal)) {
        return Refuse(res, refusal.status, refusal.reason);
    }
    // Left as SQL NULL when no firmware filter is given.
    line::Param files;
    if (firmware) files = json::array({{{"sha256", *firmware}}}).dump();
    json summary;
    Result failure = Summarise(pool, window.since, window.until, files, &summary);
    if (!failure.ok()) return DatabaseFailure(res, failure);
    Reply(res, 200, summary);
}

void GetHealth(Pool& pool, httplib::Response& res) {
    // The highest applied migration version, 0 when none is recorded; a failure here means the
    // database is unreachable.
    Result r = pool.Run("SELECT COALESCE(max(version), 0) FROM schema_migrations");
    if (!r.ok()) {
        std::fprintf(stderr, "borvane-line: health check: %s\n", r.error().c_str());
        return Reply(res, 503, json{{"database", "unreachable"}});
    }
    Reply(res, 200,
          json{{"database", "reachable"},
               {"schema_version", std::strtol(r.text(0, 0).c_str(), nullptr, 10)}});
}

}  // namespace

void InstallApi(httplib::Server& server, Pool& pool, const ApiOptions& options) {
    // Bodies over max_body are refused by the library before a handler runs.
    server.set_payload_max_length(options.max_body);
    // pool is captured by reference, so it must outlive server; options are copied into each
    // handler.
    server.Post("/api/v1/records", [&pool, max = options.max_body](const httplib::Request& req,
                                                                   httplib::Response& res) {
        PostRecords(pool, max, req, res);
    });
    server.Get("/api/v1/records",
               [&pool, options](const httplib::Request& req, httplib::Response& res) {
                   GetRecords(pool, options, req, res);
               });
    server.Get("/api/v1/summary",
               [&pool, options](const httplib::Request& req, httplib::Response& res) {
                   GetSummary(pool, options, req, res);
               });
    server.Get("/api/v1/healthz",
               [&pool](const httplib::Request&, httplib::Response& res) { GetHealth(pool, res); });
    // Replies the library makes by itself (413 for a body over the limit, 404, 400 for a
    // malformed request) get a JSON reason like every other.
    server.set_error_handler([max = options.max_body](const httplib::Request&,
                                                      httplib::Response& res) {
        // A body a handler already set is kept; only the library's own empty replies get a JSON
        // reason.
        if (!res.body.empty()) return;
        std::string why = res.status == 413
                              ? "the request body is larger than " + std::to_string(max) + " bytes"
                          : res.status == 404 ? "no such resource"
                                              : "the request is malformed";
        res.set_content(json{{"error", why}}.dump(), "application/json");
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                    std::exception_ptr) { Refuse(res, 500, "internal error"); });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "borvane-line: %s %s %d\n", req.method.c_str(), req.path.c_str(),
                     res.status);
    });
}

}  // namespace line
