// The station's background sender (records::LineForwarding) against the real
// borvane-line: the record file it forwards may not exist yet when it starts, as in a
// fresh start directory before the first run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "line_forwarding.h"
#include "line_harness.h"
#include "station_record.h"
#include "support/scratch_dir.h"

namespace linetest {
namespace {

records::Record PassingFlash(const std::string& station, int n) {
    records::Record r;
    r.run_id = RunId(n);
    r.station = station;
    r.host = records::HostName();
    r.port = "COM5";
    r.command = "flash";
    r.started = "2026-03-01T08:00:00Z";
    r.ended = "2026-03-01T08:00:30Z";
    r.files = {{"App.q810.mot", 32768, std::string(64, 'a')}};
    r.result = "PASS";
    r.seconds = 30;
    r.bytes = 32768;
    r.tool = "kestrin test";
    return r;
}

TEST(LineForwarding, ARecordFileMadeOnlyAfterTheStartIsForwardedAndNoneIsNothingToSay) {
    TestDatabase db;
    const std::string token = AddToken(db, "station", "fresh-station");
    ServerProcess server(db.conninfo());
    ASSERT_TRUE(server.started()) << server.Log();
    testsupport::ScratchDir dir("line-forwarding");
    dir.Write("station.token", token + "\n");
    const std::string token_file = (dir / "station.token").string();
    const std::string record_file = (dir / "fresh.sqlite").string();

    // No record and no run: nothing to say at the end.
    std::string error;
    auto idle = records::LineForwarding::Start(record_file, server.url(), token_file, &error);
    ASSERT_TRUE(idle) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(idle->Finish(std::chrono::seconds(5)), "");

    // The first run's record comes after the sender has looked once: it goes at once, not
    // after a back-off, and the end finds it taken. The poll is long, so only the wake-up
    // or the last pass can send it.
    auto forwarding = records::LineForwarding::Start(record_file, server.url(), token_file, &error,
                                                     std::chrono::minutes(5));
    ASSERT_TRUE(forwarding) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(records::AppendRecord(record_file, PassingFlash("fresh-station", 1)), "");
    forwarding->Wake();
    EXPECT_EQ(forwarding->Finish(std::chrono::seconds(10)), "Line server: 1 record taken.");
    EXPECT_EQ(db.Count("SELECT count(*) FROM records"), 1);
}

}  // namespace
}  // namespace linetest
