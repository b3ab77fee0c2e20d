// borvane-line end to end: the real program against a real PostgreSQL (the fixture's
// scratch cluster), over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "line_client.h"
#include "line_harness.h"
#include "support/scratch_dir.h"

namespace linetest {
namespace {

// Wraps records in the {"records": [...]} object that POST /api/v1/records takes.
std::string Batch(const std::vector<json>& records) {
    return json{{"records", records}}.dump();
}

struct Case {
    const char* what;
    std::string token;
    std::string body;
    int status;
};

// Tokens are told apart by role and by station: a viewer token or another station's token is
// refused with 403, a missing or unknown one with 401.
TEST(LineServer, WritesNeedTheStationsOwnLiveToken) {
    TestDatabase db;
    std::string st1 = AddToken(db, "station", "st1");
    std::string st2 = AddToken(db, "station", "st2");
    std::string viewer = AddToken(db, "viewer", "office");
    ServerProcess server(db.conninfo());
    ASSERT_TRUE(server.started()) << server.Log();

    const Case cases[] = {
        {"no token", "", Batch({MakeRecord("st1", 1)}), 401},
        {"a made-up token", std::string(64, 'f'), Batch({MakeRecord("st1", 1)}), 401},
        {"a viewer token", viewer, Batch({MakeRecord("st1", 1)}), 403},
        {"another station's record", st2, Batch({MakeRecord("st1", 1)}), 403},
        {"one foreign record among own ones", st1,
         Batch({MakeRecord("st1", 2), MakeRecord("st2", 3)}), 403},
        {"the station's own record", st1, Batch({MakeRecord("st1", 1)}), 200},
    };
    for (const Case& c : cases) {
        Reply r = Request(server.url(), "POST", "/api/v1/records", c.token, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.dump();
        if (c.status != 200) {
            EXPECT_TRUE(r.body.contains("error")) << c.what;
        }
    }
    // One record after all six cases: the 403 batch that carried st1's run 2 beside a foreign
    // record stored nothing, so a batch is refused as a whole.
    EXPECT_EQ(db.Count("SELECT count(*) FROM records"), 1);

    // Revoked while the server runs: refused from the next request on.
    ToolResult revoke = RunTool({"station", "revoke", "st1", "--db", db.conninfo()});
    ASSERT_EQ(revoke.exit_code, 0) << revoke.err;
    // The revoke goes through the database while the server runs, and the next request is refused
    // without a restart.
    Reply after =
        Request(server.url(), "POST", "/api/v1/records", st1, Batch({MakeRecord("st1", 4)}));
    EXPECT_EQ(after.status, 401);
    // An active station keeps its token; a revoked one may be given a new one.
    EXPECT_EQ(RunTool({"station", "add", "st2", "--db", db.conninfo()}).exit_code, 1);
    std::string renewed = AddToken(db, "station", "st1");
    // After the renewal the old token stays refused; only the new one writes.
    EXPECT_EQ(
        Request(server.url(), "POST", "/api/v1/records", st1, Batch({MakeRecord("st1", 4)})).status,
        401);
    EXPECT_EQ(
        Request(server.url(), "POST", "/api/v1/records", renewed, Batch({MakeRecord("st1", 4)}))
            .status,
        200);
    ToolResult list = RunTool({"station", "list", "--db", db.conninfo()});
    EXPECT_NE(list.out.find("st1\tcreated"), std::string::npos);
    EXPECT_NE(list.out.find("st2\tcreated"), std::string::npos);

    // Only hashes are stored, and no token reaches the log.
    EXPECT_EQ(db.Count("SELECT count(*) FROM tokens WHERE token_sha256 IN ('" + st1 + "', '" + st2 +
                       "', '" + viewer + "')"),
              0);
    // No raw token may appear anywhere in the server's standard error.
    for (const std::string& token : {st1, st2, viewer}) {
        EXPECT_EQ(server.Log().find(token), std::string::npos);
    }
}

TEST(LineServer, ReadsNeedAViewerTokenUnlessOpen) {
    TestDatabase db;
    std::string station = AddToken(db, "station", "st1");
    std::string viewer = AddToken(db, "viewer", "office");
    // Two servers on one database: the closed one wants a viewer token (401 without any, 403 for a
    // station's), the --open-read one answers anyone.
    ServerProcess closed(db.conninfo());
    ServerProcess open(db.conninfo(), {"--open-read"});
    ASSERT_TRUE(closed.started() && open.started()) << closed.Log() << open.Log();
    for (const char* path : {"/api/v1/records", "/api/v1/summary"}) {
        EXPECT_EQ(Request(closed.url(), "GET", path, "").status, 401) << path;
        EXPECT_EQ(Request(closed.url(), "GET", path, station).status, 403) << path;
        EXPECT_EQ(Request(closed.url(), "GET", path, viewer).status, 200) << path;
        EXPECT_EQ(Request(open.url(), "GET", path, "").status, 200) << path;
    }
    // Writing stays closed on an open-read server.
    EXPECT_EQ(
        Request(open.url(), "POST", "/api/v1/records", "", Batch({MakeRecord("st1", 1)})).status,
        401);
    // The health check answers without a token and reports the database as reachable.
    Reply health = Request(closed.url(), "GET", "/api/v1/healthz", "");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body["database"], "reachable");
    EXPECT_EQ(health.body["schema_version"], 3);
}

TEST(LineServer, EachRunIdIsStoredOnce) {
    TestDatabase db;
    std::string st1 = AddToken(db, "station", "st1");
    ServerProcess server(db.conninfo());
    ASSERT_TRUE(server.started()) << server.Log();
    std::string batch = Batch({MakeRecord("st1", 1), MakeRecord("st1", 2), MakeRecord("st1", 3)});

    // The reply splits the batch's run ids into "taken" and "already_there", each in batch order.
    Reply first = Request(server.url(), "POST", "/api/v1/records", st1, batch);
    ASSERT_EQ(first.status, 200) << first.body.dump();
    EXPECT_EQ(Ids(first.body, "taken"), (std::vector{RunId(1), RunId(2), RunId(3)}));
    EXPECT_TRUE(Ids(first.body, "already_there").empty());

    // The same batch again (its reply was lost): nothing added.
    Reply again = Request(server.url(), "POST", "/api/v1/records", st1, batch);
    ASSERT_EQ(again.status, 200);
    EXPECT_TRUE(Ids(again.body, "taken").empty());
    EXPECT_EQ(Ids(again.body, "already_there"), (std::vector{RunId(1), RunId(2), RunId(3)}));

    // Old and new mixed, a run id twice in one batch, and an upper-case spelling of one
    // already stored.
    json shouting = MakeRecord("st1", 2);
    // The same id as RunId(2) written in upper case; it is found already there, so run ids compare
    // without regard to case.
    shouting["run_id"] = "7D3F0C2E-5A1B-4C6D-8E9F-000000000002";
    Reply mixed = Request(
        server.url(), "POST", "/api/v1/records", st1,
        Batch({MakeRecord("st1", 3), MakeRecord("st1", 4), MakeRecord("st1", 4), shouting}));
    ASSERT_EQ(mixed.status, 200) << mixed.body.dump();
    // Run 4, twice in the batch, is taken once; the upper-case 2 is reported in its stored
    // lower-case spelling, after 3 as in the batch, and the table holds runs 1 to 4.
    EXPECT_EQ(Ids(mixed.body, "taken"), (std::vector{RunId(4)}));
    EXPECT_EQ(Ids(mixed.body, "already_there"), (std::vector{RunId(3), RunId(2)}));
    EXPECT_EQ(db.Count("SELECT count(*) FROM records"), 4);
}

TEST(LineServer, ARecordComesBackFieldForField) {
    TestDatabase db;
    std::string st1 = AddToken(db, "station", "st1");
    std::string viewer = AddToken(db, "viewer", "office");
    ServerProcess server(db.conninfo());
    ASSERT_TRUE(server.started()) << server.Log();
    json full = MakeRecord("st1", 1);
    // 0.1 + 0.2 is 0.30000000000000004, which must come back bit for bit, not rounded to 0.3.
    full["seconds"] = 0.1 + 0.2;  // a double with no short decimal form
    // 2^53 + 1 is the first integer a double cannot hold, so bytes must stay an integer through
    // storage and listing.
    full["bytes"] = 9007199254740993LL;
    full["status_text"] = "Flash verify error — block 3 \"boot\"";
    full["notes"] = {"2 records with wrong checksums accepted", "«ünïcode» note"};
    json sparse = MakeRecord("st1", 2);
    // The sparse record nulls every optional field and has a file of size 0 with an empty hash, a
    // negative status and a start with milliseconds, all of which must come back unchanged.
    for (const char* name : {"unit", "operator", "profile_hash", "loader_version", "flash_id"}) {
        sparse[name] = nullptr;
    }
    sparse["stamps"] = {{"hardware_id", nullptr},
                        {"software_id", nullptr},
                        {"time_stamp", nullptr},
                        {"seed", nullptr}};
    sparse["files"] = json::array({{{"name", "missing.mot"}, {"size", 0}, {"sha256", ""}}});
    sparse["result"] = "TIMEOUT";
    sparse["status"] = -7;
    sparse["started"] = "2026-03-01T08:02:00.125Z";
    ASSERT_EQ(Request(server.url(), "POST", "/api/v1/records", st1, Batch({full, sparse})).status,
              200);

    Reply listing = Request(server.url(), "GET", "/api/v1/records", viewer);
    ASSERT_EQ(listing.status, 200);
    ASSERT_EQ(listing.body["records"].size(), 2u);
    // received is set by the server and ends in Z; with it removed, each listed record must equal
    // what was sent, compared as whole JSON.
    for (json got : listing.body["records"]) {
        ASSERT_TRUE(got.contains("received"));
        EXPECT_TRUE(got["received"].get<std::string>().ends_with("Z"));
        got.erase("received");
        EXPECT_EQ(got, got["run_id"] == RunId(1) ? full : sparse);
    }
}

TEST(LineServer, RefusesBadBodiesWithTheReason) {
    TestDatabase db;
    std::string st1 = AddToken(db, "station", "st1");
    ServerProcess server(db.conninfo(), {"--max-body", "1048576"});
    ASSERT_TRUE(server.started()) << server.Log();

    // Builds a one-record batch with field set to value, or removed when value is discarded, the
    // marker held in gone.
    auto with = [](const char* field, json value) {
        json r = MakeRecord("st1", 1);
        if (value.is_discarded()) {
            r.erase(field);
        } else {
            r[field] = value;
        }
        return Batch({r});
    };
    json gone(json::value_t::discarded);
    std::string bad_utf8 = Batch({MakeRecord("st1", 1)});
    // The five bytes of "bench" in the host are overwritten with five bytes that are not valid
    // UTF-8, while the JSON stays well-formed otherwise.
    bad_utf8.replace(bad_utf8.find("bench-st1"), 5, "b\xc3\x28\xff!");
    // 501 copies of one record, one more than the 500 a batch may hold.
    std::vector<json> many(501, MakeRecord("st1", 1));
    struct BodyCase {
        const char* what;
        std::string body;
        int status;
        const char* reason;  // a part of the error text
    } cases[] = {
        {"not JSON", "{\"records\": [", 400, "not valid JSON"},
        {"not UTF-8", bad_utf8, 400, "UTF-8"},
        {"a number too large for a double", "{\"records\": [1e400]}", 400, "not valid JSON"},
        {"no records array", "{\"runs\": []}", 400, "records"},
        {"a missing field", with("tool", gone), 400, "'tool' is missing"},
        {"a number as text", with("status", "0"), 400, "'status'"},
        {"a time not in UTC", with("started", "2026-03-01T08:00:00+01:00"), 400, "'started'"},
        {"a day that does not exist", with("ended", "2026-02-30T08:00:00Z"), 400, "'ended'"},
        {"no UUID", with("run_id", "run-1"), 400, "'run_id'"},
        {"an unknown result", with("result", "MAYBE"), 400, "'result'"},
        {"a NUL in a string", with("host", std::string("a\0b", 3)), 400, "NUL"},
        {"a stamp not in hex",
         with("stamps", {{"hardware_id", "xyz"},
                         {"software_id", nullptr},
                         {"time_stamp", nullptr},
                         {"seed", nullptr}}),
         400, "stamps"},
        {"negative bytes", with("bytes", -1), 400, "'bytes'"},
        {"a note that is no text", with("notes", {"fine", 7}), 400, "'notes'"},
        {"501 records", Batch(many), 400, "at most 500"},
        {"a body over the limit", Batch({MakeRecord("st1", 1)}) + std::string(1100000, ' '), 413,
         "larger than"},
    };
    // Each refusal must be a JSON object whose error names the reason; the last case pads a valid
    // batch with over a megabyte of spaces, past --max-body's 1048576 bytes, and gets 413 instead
    // of 400.
    for (const BodyCase& c : cases) {
        Reply r = Request(server.url(), "POST", "/api/v1/records", st1, c.body);
        EXPECT_EQ(r.status, c.status) << c.what;
        ASSERT_TRUE(r.body.is_object() && r.body.contains("error")) << c.what;
        EXPECT_NE(r.body["error"].get<std::string>().find(c.reason), std::string::npos)
            << c.what << ": " << r.body["error"];
    }
    // Nothing from any refused body is stored, and a good batch still goes in after all of them.
    EXPECT_EQ(db.Count("SELECT count(*) FROM records"), 0);
    // The server is still there for a good batch.
    EXPECT_EQ(
        Request(server.url(), "POST", "/api/v1/records", st1, Batch({MakeRecord("st1", 1)})).status,
        200);
}

TEST(LineServer, ListsByFilterNewestFirstInPages) {
    TestDatabase db;
    std::string st1 = AddToken(db, "station", "st1");
    std::string st2 = AddToken(db, "station", "st2");
    ServerProcess server(db.conninfo(), {"--open-read"});
    ASSERT_TRUE(server.started()) << server.Log();
    std::vector<json> one, two;
    // Record n belongs to st2 when odd, else st1; is on p2 when n is a multiple of 3, else p1;
    // fails with status 5 when n is a multiple of 4; and has a 'b' hash from n=10 on.
    for (int n = 0; n < 12; ++n) {
        json r = MakeRecord(n % 2 ? "st2" : "st1", n);
        r["port"] = n % 3 ? "p1" : "p2";
        if (n % 4 == 0) {
            r["result"] = "FAIL";
            r["status"] = 5;
        }
        if (n >= 10) r["files"][0]["sha256"] = std::string(64, 'b');
        (n % 2 ? two : one).push_back(r);
    }
    ASSERT_EQ(Request(server.url(), "POST", "/api/v1/records", st1, Batch(one)).status, 200);
    ASSERT_EQ(Request(server.url(), "POST", "/api/v1/records", st2, Batch(two)).status, 200);

    // Returns the units, which equal n, in the order listed; a refused query gives the negated
    // status, such as {-400}, so bad requests fail the same comparisons.
    auto ids = [&](const std::string& query) {
        Reply r = Request(server.url(), "GET", "/api/v1/records?" + query, "");
        std::vector<int> out;
        if (r.status != 200) return std::vector<int>{-r.status};
        for (const auto& rec : r.body["records"]) out.push_back(rec["unit"].get<int>());
        return out;
    };
    // Odd n that are not multiples of 3 are 1, 5, 7 and 11, listed newest first.
    EXPECT_EQ(ids("station=st2&port=p1"), (std::vector{11, 7, 5, 1}));
    EXPECT_EQ(ids("result=FAIL"), (std::vector{8, 4, 0}));
    // The hash given in upper case matches the stored lower-case one, so 11 and 10.
    EXPECT_EQ(ids("firmware=" + std::string(64, 'B')), (std::vector{11, 10}));
    // Runs start at minute n, so 3 to 5 are listed: since may leave out seconds and the zone, and
    // 6, which starts exactly at until, is not listed.
    EXPECT_EQ(ids("since=2026-03-01T08:03&until=2026-03-01T08:06:00Z"), (std::vector{5, 4, 3}));
    // A date with no time, after every run, gives an empty list rather than an error.
    EXPECT_EQ(ids("since=2026-03-02"), std::vector<int>{});
    EXPECT_EQ(ids("since=yesterday"), std::vector<int>{-400});
    EXPECT_EQ(ids("limit=0"), std::vector<int>{-400});
    EXPECT_EQ(ids("firmware=abc"), std::vector<int>{-400});
    EXPECT_EQ(ids("cursor=x"), std::vector<int>{-400});
    // SQL in a filter is a value like any other.
    EXPECT_EQ(ids("station=st1'%20OR%20'1'='1"), std::vector<int>{});

    // Paging through everything, five at a time: every record once, newest first.
    std::vector<int> paged;
    std::string cursor;
    // Ten pages at most, so a cursor that never ends cannot hang; 12 records at five a page take
    // pages of 5, 5 and 2, after which next is null.
    for (int page = 0; page < 10; ++page) {
        Reply r =
            Request(server.url(), "GET",
                    "/api/v1/records?limit=5" + (cursor.empty() ? "" : "&cursor=" + cursor), "");
        ASSERT_EQ(r.status, 200);
        for (const auto& rec : r.body["records"]) paged.push_back(rec["unit"].get<int>());
        if (r.body["next"].is_null()) break;
        cursor = r.body["next"].get<std::string>();
    }
    EXPECT_EQ(paged, (std::vector{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(LineServer, SummarisesPerStationAndPort) {
    TestDatabase db;
    std::string st1 = AddToken(db, "station", "st1");
    ServerProcess server(db.conninfo(), {"--open-read"});
    ASSERT_TRUE(server.started()) << server.Log();
    // Port p1, between 08:00 and 09:00: handset A fails twice (status 5), then passes;
    // B passes; C times out (status 9) and has no seed, D fails with status 5 once.
    auto run = [](int n, const char* seed, const char* result, int status, const char* text) {
        json r = MakeRecord("st1", n);
        r["stamps"]["seed"] = seed ? json(seed) : json(nullptr);
        r["result"] = result;
        r["status"] = status;
        r["status_text"] = text;
        return r;
    };
    // Inside the window p1 has runs 0 to 50 (6) from handsets a, b, the one with no seed and d
    // (4); OK counts as a pass and TIMEOUT as a fail, giving 2 passes and 4 fails.
    std::vector<json> runs = {
        run(0, "a", "FAIL", 5, "Flash verify error"),
        run(10, "a", "FAIL", 5, "Flash verify error"),
        run(20, "a", "PASS", 0, ""),
        run(30, "b", "OK", 0, ""),
        run(40, nullptr, "TIMEOUT", 9, "No answer"),
        run(50, "d", "FAIL", 5, "Flash verify error"),
        run(70, "e", "PASS", 0, ""),  // after the window
    };
    json other = run(5, "c", "PASS", 0, "");
    other["port"] = "p2";
    runs.push_back(other);
    // A's two failures arrive after its pass (a station's backlog), and are resent.
    std::vector<json> late(runs.begin(), runs.begin() + 2);
    runs.erase(runs.begin(), runs.begin() + 2);
    for (const auto& batch : {runs, late, late}) {
        ASSERT_EQ(Request(server.url(), "POST", "/api/v1/records", st1, Batch(batch)).status, 200);
    }

    Reply r = Request(server.url(), "GET",
                      "/api/v1/summary?since=2026-03-01T08:00Z&until=2026-03-01T09:00Z", "");
    ASSERT_EQ(r.status, 200);
    const json& groups = r.body["groups"];
    ASSERT_EQ(groups.size(), 2u) << r.body.dump();
    const json& p1 = groups[0];
    EXPECT_EQ(p1["station"], "st1");
    EXPECT_EQ(p1["port"], "p1");
    EXPECT_EQ(p1["runs"], 6);
    EXPECT_EQ(p1["handsets"], 4);
    EXPECT_EQ(p1["passes"], 2);
    EXPECT_EQ(p1["fails"], 4);
    // First runs are a FAIL, b OK, the seedless TIMEOUT and d FAIL, so 1 of 4 handsets passed at
    // once; 4 handsets in the one-hour window match 4.0 per hour.
    EXPECT_DOUBLE_EQ(p1["first_pass_yield"].get<double>(), 0.25);  // only B
    EXPECT_DOUBLE_EQ(p1["handsets_per_hour"].get<double>(), 4.0);
    // Failures group by status and text: three runs with status 5, one with 9.
    EXPECT_EQ(p1["failures"], json::parse(R"([
        {"status": 5, "status_text": "Flash verify error", "count": 3},
        {"status": 9, "status_text": "No answer", "count": 1}])"));
    EXPECT_EQ(groups[1]["port"], "p2");
    EXPECT_EQ(groups[1]["handsets"], 1);

    // From 08:15 A's first run in the window is its pass.
    r = Request(server.url(), "GET",
                "/api/v1/summary?since=2026-03-01T08:15Z&until=2026-03-01T09:00Z", "");
    ASSERT_EQ(r.status, 200);
    // From 08:15 p1 keeps runs 20 to 50, still from 4 handsets, and a and b pass first, giving 2
    // of 4.
    EXPECT_EQ(r.body["groups"][0]["runs"], 4);
    EXPECT_EQ(r.body["groups"][0]["handsets"], 4);
    EXPECT_DOUBLE_EQ(r.body["groups"][0]["first_pass_yield"].get<double>(), 0.5);  // A and B
    // The same for one firmware, which every run has here.
    r = Request(server.url(), "GET",
                "/api/v1/summary?since=2026-03-01T08:15Z&until=2026-03-01T09:00Z&firmware=" +
                    std::string(64, 'a'),
                "");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["groups"][0]["handsets"], 4);
    EXPECT_DOUBLE_EQ(r.body["groups"][0]["first_pass_yield"].get<double>(), 0.5);
    // Without a window every handset counts by its first run ever.
    r = Request(server.url(), "GET", "/api/v1/summary", "");
    ASSERT_EQ(r.status, 200);
    // Without a window run 70 (e, a pass) joins p1: among a, b, the seedless one, d and e, only b
    // and e pass on their first run, so 2 of 5.
    EXPECT_EQ(r.body["groups"][0]["handsets"], 5);
    EXPECT_DOUBLE_EQ(r.body["groups"][0]["first_pass_yield"].get<double>(), 0.4);  // B and E
}

// Each stored run knows when its handset's run before it started, also when runs arrive
// late and out of order, a few at a time: the runs around a late one move, the ones
// before it keep theirs.
TEST(LineServer, LateRunsTakeTheirPlaceAmongTheirHandsetsRuns) {
    TestDatabase db;
    std::string st1 = AddToken(db, "station", "st1");
    ServerProcess server(db.conninfo());
    ASSERT_TRUE(server.started()) << server.Log();
    auto run = [](int n, const char* seed) {
        json r = MakeRecord("st1", n);
        r["stamps"]["seed"] = seed;
        return r;
    };
    // A handset's runs as "minute:minute of the run before it" ("-": none), in order.
    auto before = [&db](const std::string& seed) {
        // Lists a handset's stored runs by start, each with its stored prev_started_at, so "20:10"
        // means the run at minute 20 names minute 10 as the one before it.
        return db.Query(
            "SELECT string_agg(extract(minute FROM started_at)::int || ':' || "
            "COALESCE(extract(minute FROM prev_started_at)::int::text, '-'), ' ' "
            "ORDER BY started_at) FROM records WHERE seed = '" +
            seed + "'");
    };
    // Each step's batch is sent and a's chain checked: 30 moves 40's predecessor from 20 to 30, 25
    // slips in between 20 and 30, 5 becomes first and 10's predecessor, and b's runs never enter
    // a's chain.
    const std::vector<std::pair<std::vector<json>, std::string>> steps = {
        {{run(10, "a"), run(20, "a"), run(40, "a"), run(15, "b")}, "10:- 20:10 40:20"},
        {{run(30, "a")}, "10:- 20:10 30:20 40:30"},
        {{run(50, "a"), run(25, "a"), run(16, "b")}, "10:- 20:10 25:20 30:25 40:30 50:40"},
        {{run(5, "a")}, "5:- 10:5 20:10 25:20 30:25 40:30 50:40"},
        {{run(5, "a"), run(30, "a")}, "5:- 10:5 20:10 25:20 30:25 40:30 50:40"},  // sent again
    };
    for (const auto& [batch, want] : steps) {
        ASSERT_EQ(Request(server.url(), "POST", "/api/v1/records", st1, Batch(batch)).status, 200);
        EXPECT_EQ(before("a"), want);
    }
    // Another run of b that started in the same second as its last.
    json same = run(17, "b");
    // Run 17 of b takes run 16's start, so two runs share one instant; one of them points at 15
    // and the other at its twin, not both at 15.
    same["started"] = run(16, "b")["started"];
    ASSERT_EQ(Request(server.url(), "POST", "/api/v1/records", st1, Batch({same})).status, 200);
    EXPECT_EQ(before("b"), "15:- 16:15 16:16");
}

TEST(LineServer, TwoServersStartingAtOnceMigrateOnce) {
    TestDatabase db;
    std::unique_ptr<ServerProcess> a, b;
    // b starts on another thread while a starts on this one, so both servers meet the empty
    // database at once.
    std::thread start_b([&] { b = std::make_unique<ServerProcess>(db.conninfo()); });
    a = std::make_unique<ServerProcess>(db.conninfo());
    start_b.join();
    ASSERT_TRUE(a->started() && b->started()) << a->Log() << b->Log();
    // One row per version up to the highest means no migration was recorded twice, and only one of
    // the two logs reports applying the first.
    EXPECT_EQ(db.Count("SELECT count(*) FROM schema_migrations"),
              db.Count("SELECT max(version) FROM schema_migrations"));
    int applied = 0;
    for (const std::string& log : {a->Log(), b->Log()}) {
        applied += log.find("applied migration 1") != std::string::npos;
    }
    EXPECT_EQ(applied, 1);

    // Stations split between the two; one listing holds all.
    std::string st1 = AddToken(db, "station", "st1");
    std::string st2 = AddToken(db, "station", "st2");
    ASSERT_EQ(Request(a->url(), "POST", "/api/v1/records", st1,
                      Batch({MakeRecord("st1", 1), MakeRecord("st1", 2)}))
                  .status,
              200);
    ASSERT_EQ(
        Request(b->url(), "POST", "/api/v1/records", st2, Batch({MakeRecord("st2", 3)})).status,
        200);
    std::string viewer = AddToken(db, "viewer", "office");
    // Records written through a and through b all show in one listing from b, since both share the
    // database.
    EXPECT_EQ(Request(b->url(), "GET", "/api/v1/records", viewer).body["records"].size(), 3u);
}

TEST(LineServer, SpeaksTlsWithTheGivenCertificate) {
    testsupport::ScratchDir dir("line-tls");
    std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    TestDatabase db;
    std::string st1 = AddToken(db, "station", "st1");
    ServerProcess server(db.conninfo(), {"--cert", cert, "--key", key});
    ASSERT_TRUE(server.started()) << server.Log();
    ASSERT_EQ(server.url().rfind("https://", 0), 0u) << server.url();

    line::ClientOptions trusting;
    trusting.ca_file = cert;
    // Trusting the certificate as a CA is enough for the client to reach the server and store run
    // 1.
    line::LineClient client(server.url(), st1, trusting);
    line::PushResult pushed = client.Push(json::array({MakeRecord("st1", 1)}));
    EXPECT_TRUE(pushed.delivered()) << pushed.reason;
    EXPECT_EQ(pushed.taken, std::vector{RunId(1)});

    // A client that does not trust the certificate, and one speaking plain HTTP, get nothing in.
    line::LineClient stranger(server.url(), st1);
    EXPECT_FALSE(stranger.Push(json::array({MakeRecord("st1", 2)})).delivered());
    std::string plain = "http://" + server.url().substr(8);
    EXPECT_EQ(Request(plain, "POST", "/api/v1/records", st1, Batch({MakeRecord("st1", 3)})).status,
              0);
    // Only the trusting client's record was stored.
    EXPECT_EQ(db.Count("SELECT count(*) FROM records"), 1);

    // A key that does not match: the server does not start.
    ToolResult wrong = RunTool(
        {"serve", "--db", db.conninfo(), "--listen", "127.0.0.1:0", "--cert", cert, "--key", cert});
    // The certificate given as the key cannot match it, so serve exits with 1; RunTool shows that
    // exit code, where a ServerProcess would only report started() as false.
    EXPECT_EQ(wrong.exit_code, 1);
}

}  // namespace
}  // namespace linetest
