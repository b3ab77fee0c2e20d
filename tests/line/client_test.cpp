// The client library a station forwards with: against stand-in servers that fail in set
// ways, and against the real borvane-line while it or its database goes away.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "line_client.h"
#include "line_harness.h"

namespace linetest {
namespace {

using std::chrono::milliseconds;

// Each wait lies between three quarters of the base and the base itself. The base doubles from
// 1000 ms until it is capped at 60000, so the 4th wait falls between 6000 and 8000. Reset starts
// again from 1000.
TEST(LineBackoff, DoublesToTheCapWithJitterAndStartsOverAfterSuccess) {
    line::Backoff backoff(milliseconds(1000), milliseconds(60000), 42);
    const long long bases[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (long long base : bases) {
        long long wait = backoff.Next().count();
        EXPECT_LE(wait, base);
        EXPECT_GE(wait, base - base / 4);
    }
    backoff.Reset();
    EXPECT_LE(backoff.Next().count(), 1000);
    // Stations that failed together spread out.
    line::Backoff a(milliseconds(1000), milliseconds(60000), 1);
    line::Backoff b(milliseconds(1000), milliseconds(60000), 2);
    int same = 0;
    // Seeds 1 and 2 must differ in at least one of eight waits.
    for (int i = 0; i < 8; ++i) same += a.Next() == b.Next();
    EXPECT_LT(same, 8);
}

// A stand-in line server on a free port of 127.0.0.1, answering every POST with handler.
class StandIn {
public:
    // bind_to_any_port picks a free port before the thread starts, so url() is valid as soon as
    // the constructor returns.
    explicit StandIn(httplib::Server::Handler handler) {
        server_.Post("/api/v1/records", std::move(handler));
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The socket listens from bind on: a connection made before the loop runs waits.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // The wait for the loop is capped at about 5000 polls of 1 ms.
    ~StandIn() {
        // A stop before the loop runs would be lost, and the loop would run for ever.
        for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A 500 is a retryable server error carrying the body's "error" text, while a 401 is refused and
// not retried. A silent peer times out as a network failure, and a closed port fails to connect. A
// bad URL, and a batch of 501 records sent even to the 500-answering server, are refused before
// anything is sent.
TEST(LineClient, ReportsEachKindOfFailure) {
    json batch = json::array({MakeRecord("st1", 1)});
    // Short time-outs keep the silent-server case well under the 10 s bound.
    line::ClientOptions quick;
    quick.connect_timeout = milliseconds(500);
    quick.read_timeout = milliseconds(500);

    StandIn broken([](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("{\"error\": \"the database refused the request\"}", "application/json");
    });
    line::PushResult r = line::LineClient(broken.url(), "t", quick).Push(batch);
    EXPECT_EQ(r.outcome, line::PushResult::Outcome::kServerError);
    EXPECT_EQ(r.http_status, 500);
    EXPECT_EQ(r.reason, "the database refused the request");
    EXPECT_TRUE(r.retry());

    StandIn refusing([](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content("{\"error\": \"writing needs a valid station token\"}", "application/json");
    });
    r = line::LineClient(refusing.url(), "t", quick).Push(batch);
    EXPECT_EQ(r.outcome, line::PushResult::Outcome::kRefused);
    EXPECT_EQ(r.reason, "writing needs a valid station token");
    EXPECT_FALSE(r.retry());

    // Silent: a socket that takes connections and never answers.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string silent_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    auto began = std::chrono::steady_clock::now();
    r = line::LineClient(silent_url, "t", quick).Push(batch);
    EXPECT_EQ(r.outcome, line::PushResult::Outcome::kNetwork);
    EXPECT_TRUE(r.retry());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    close(silent);  // now nobody listens there
    r = line::LineClient(silent_url, "t", quick).Push(batch);
    EXPECT_EQ(r.outcome, line::PushResult::Outcome::kNetwork);
    EXPECT_EQ(r.reason, "cannot connect to the line server");

    line::LineClient nonsense("ftp://example", "t");
    EXPECT_FALSE(nonsense.valid());
    EXPECT_EQ(nonsense.Push(batch).outcome, line::PushResult::Outcome::kRefused);
    // The broken server would answer 500, so getting kRefused shows the size check happens in the
    // client.
    std::vector<json> too_many(501, MakeRecord("st1", 1));
    EXPECT_EQ(line::LineClient(broken.url(), "t").Push(too_many).outcome,
              line::PushResult::Outcome::kRefused);
}

TEST(LineClient, SendsTextThatIsNotUtf8WithReplacements) {
    std::string received;
    StandIn taking([&](const httplib::Request& req, httplib::Response& res) {
        received = req.body;
        res.set_content("{\"taken\": [], \"already_there\": []}", "application/json");
    });
    json record = MakeRecord("st1", 1);
    record["files"][0]["name"] = "fw/\xff\xfeold.mot";
    line::PushResult r = line::LineClient(taking.url(), "t").Push(json::array({record}));
    EXPECT_EQ(r.outcome, line::PushResult::Outcome::kDelivered) << r.reason;
    EXPECT_NE(received.find("fw/\xef\xbf\xbd\xef\xbf\xbdold.mot"), std::string::npos);
}

// Cancel, called from another thread 300 ms in, ends a Push that would otherwise wait out its read
// time-out.
TEST(LineClient, CancelBreaksOffAPushToASilentServer) {
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    line::LineClient client("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "t");
    auto began = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(300));
        client.Cancel();
    });
    line::PushResult r = client.Push(json::array({MakeRecord("st1", 1)}));
    // Joining first ensures Cancel has returned before the result is checked.
    canceller.join();
    EXPECT_EQ(r.outcome, line::PushResult::Outcome::kNetwork);
    // Well before the 30 s read time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    close(silent);
}

// Sends batches of 500 through client until every one is delivered (each failure waits
// out a short back-off), at most for limit; the run ids the server reported taken.
size_t DeliverAll(line::LineClient& client, const std::vector<json>& batches,
                  std::chrono::seconds limit) {
    // Back-off runs from 50 ms to 500 ms and resets after each delivery, so each batch's retries
    // start short. The limit is checked only after a failure, so a single push may run past it.
    line::Backoff backoff(milliseconds(50), milliseconds(500), 7);
    auto end = std::chrono::steady_clock::now() + limit;
    size_t taken = 0;
    for (const json& batch : batches) {
        while (true) {
            line::PushResult r = client.Push(batch);
            if (r.delivered()) {
                taken += r.taken.size();
                backoff.Reset();
                break;
            }
            if (!r.retry() || std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "not delivered: " << r.reason;
                return taken;
            }
            std::this_thread::sleep_for(backoff.Next());
        }
    }
    return taken;
}

// Records first to first+count−1 are cut into batches of 500, with a shorter last batch. For
// example, (1000, 500) gives one batch, 1000 to 1499.
std::vector<json> Batches(const std::string& station, int first, int count) {
    std::vector<json> batches;
    for (int n = first; n < first + count; n += 500) {
        json batch = json::array();
        for (int i = n; i < std::min(first + count, n + 500); ++i) {
            batch.push_back(MakeRecord(station, i));
        }
        batches.push_back(batch);
    }
    return batches;
}

// The kill may leave the batch in flight stored wholly, partly or not at all. Resending it must
// only report its records as already there: the newly taken plus those stored before equal 6000,
// with no duplicate run id.
TEST(LineClient, ServerKilledMidBatchThenEveryBatchResentAddsNoDuplicate) {
    TestDatabase db;
    std::string st1 = AddToken(db, "station", "st1");
    auto server = std::make_unique<ServerProcess>(db.conninfo());
    ASSERT_TRUE(server->started()) << server->Log();
    std::vector<json> batches = Batches("st1", 0, 6000);

    // Batches go out until the server dies under one of them.
    std::atomic<size_t> sent{0};
    std::atomic<bool> ended{false};
    std::thread station([&] {
        line::ClientOptions quick;
        // The read time-out bounds how long the push in flight can hang after the kill.
        quick.read_timeout = milliseconds(2000);
        line::LineClient client(server->url(), st1, quick);
        for (const json& batch : batches) {
            if (!client.Push(batch).delivered()) break;
            ++sent;
        }
        ended = true;
    });
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waiting for three confirmed batches puts the kill among the later batches.
    while (sent < 3 && !ended && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    server->Stop(SIGKILL);
    station.join();
    // If every batch was confirmed before the kill, nothing was in flight and the test would show
    // nothing.
    ASSERT_LT(sent.load(), batches.size()) << "the server outlived every batch";
    long long stored = db.Count("SELECT count(*) FROM records");

    // A new server on the same database; the station sends everything not confirmed,
    // and the one in flight again.
    server = std::make_unique<ServerProcess>(db.conninfo());
    ASSERT_TRUE(server->started()) << server->Log();
    line::LineClient client(server->url(), st1);
    // Resending starts at the first unconfirmed batch, which is the one in flight at the kill.
    std::vector<json> unconfirmed(batches.begin() + static_cast<long>(sent.load()), batches.end());
    size_t taken = DeliverAll(client, unconfirmed, std::chrono::seconds(30));
    EXPECT_EQ(static_cast<long long>(taken) + stored, 6000);
    EXPECT_EQ(db.Count("SELECT count(*) FROM records"), 6000);
    EXPECT_EQ(db.Count("SELECT count(DISTINCT run_id) FROM records"), 6000);
}

TEST(LineClient, DatabaseDownThenBackTheServerRecovers) {
    TestDatabase db;
    std::string st1 = AddToken(db, "station", "st1");
    ServerProcess server(db.conninfo(), {"--pool", "2"});
    ASSERT_TRUE(server.started()) << server.Log();
    line::LineClient client(server.url(), st1);
    // Every pooled connection in use once, so that each is broken by the outage.
    ASSERT_EQ(DeliverAll(client, Batches("st1", 0, 1000), std::chrono::seconds(10)), 1000u);

    // The trailing space separates the script from its verb, and zero from std::system means the
    // script succeeded.
    std::string script = std::string(LINE_PG_SCRIPT) + " ";
    ASSERT_EQ(std::system((script + "halt " + LINE_PG_STATE).c_str()), 0);
    // These 500 records, 1000 to 1499, are sent again below, and the final count of 2000 shows the
    // refused push stored none of them.
    line::PushResult down = client.Push(Batches("st1", 1000, 500)[0]);
    EXPECT_EQ(down.outcome, line::PushResult::Outcome::kServerError);
    EXPECT_EQ(down.http_status, 503);
    EXPECT_TRUE(down.retry());
    EXPECT_EQ(Request(server.url(), "GET", "/api/v1/healthz", "").status, 503);
    ASSERT_EQ(std::system((script + "resume " + LINE_PG_STATE).c_str()), 0);

    // Retries with back-off give the server time to replace the broken pooled connections.
    EXPECT_EQ(DeliverAll(client, Batches("st1", 1000, 1000), std::chrono::seconds(30)), 1000u);
    EXPECT_EQ(Request(server.url(), "GET", "/api/v1/healthz", "").status, 200);
    EXPECT_EQ(db.Count("SELECT count(DISTINCT run_id) FROM records"), 2000);
    EXPECT_EQ(db.Count("SELECT count(*) FROM records"), 2000);
}

}  // namespace
}  // namespace linetest
