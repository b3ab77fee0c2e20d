// A station's side of the line server: sends a batch of records and says which the server
// took, which it had already, or why the batch did not arrive. Needs nothing of the rest
// of the station; keeps to portable calls so that it builds for Windows too.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace line {

// The most records one batch may carry; the server refuses more.
inline constexpr size_t kMaxBatchRecords = 500;

struct PushResult {
    enum class Outcome {
        kDelivered,    // the server answered 200: taken and already_there hold every run id
        kNetwork,      // no answer: cannot connect, the connection broke, or the time ran out
        kServerError,  // the server answered 5xx (its database may be down)
        kRefused,      // the server answered 4xx: sending the same batch again will not help
    };
    Outcome outcome = Outcome::kNetwork;
    int http_status = 0;                     // 0 when there was no answer
    std::string reason;                      // why, when not delivered
    std::vector<std::string> taken;          // run ids the server stored now
    std::vector<std::string> already_there;  // run ids the server had from before

    bool delivered() const { return outcome == Outcome::kDelivered; }
    // Whether the same batch should be sent again later (network and server errors);
    // resending is safe, since the server stores each run id once.
    bool retry() const { return outcome == Outcome::kNetwork || outcome == Outcome::kServerError; }
};

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds read_timeout{30000};
    // For https: the CA certificates (PEM) to trust; empty: the system's. The server's
    // certificate is always verified.
    std::string ca_file;
};

class LineClient {
public:
    // Whether this build speaks TLS: the Linux build does (OpenSSL); the Windows build
    // sends plain HTTP only and takes no https:// URL.
    static const bool kTls;

    // url: "http://host:port" or "https://host:port" (a path after it is ignored; https
    // only where kTls);
    // token: the station's token, sent as "Authorization: Bearer".
    LineClient(const std::string& url, std::string token, ClientOptions options = {});
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    // Whether url was understood; Push on a client that is not valid answers kRefused.
    bool valid() const { return impl_ != nullptr; }

    // POSTs records (a JSON array of at most kMaxBatchRecords wire records) to
    // /api/v1/records. Keeps its connection open for the next call. Never throws. Text
    // that is not UTF-8 (a file name from an old file system) is sent with each bad byte
    // replaced by U+FFFD, since JSON cannot carry it.
    PushResult Push(const nlohmann::json& records);

    // Breaks off a Push under way on another thread (it answers kNetwork); the next Push
    // connects again. For a station that is ending and will not wait for a slow server.
    void Cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string token_;
};

// The waits between attempts while the server cannot be reached: first, then doubling up
// to max, each with up to a quarter taken off at random so that stations that lost the
// server together do not all come back at the same moment.
class Backoff {
public:
    explicit Backoff(std::chrono::milliseconds first = std::chrono::seconds(1),
                     std::chrono::milliseconds max = std::chrono::seconds(60),
                     uint32_t seed = std::random_device{}());

    // The wait before the next attempt; each call after a failure doubles it.
    std::chrono::milliseconds Next();
    // After a success: the next wait is first again.
    void Reset() { current_ = first_; }

private:
    std::chrono::milliseconds first_, max_, current_;
    std::mt19937 random_;
};

}  // namespace line
