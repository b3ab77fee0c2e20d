/*
 * Implements the station's client for the line server. The constructor cuts the URL down to
 * scheme, host and port and builds one keep-alive httplib client with the given timeouts; when the
 * URL cannot be used, impl_ stays empty. Push checks the batch, writes it as JSON and POSTs it
 * with the bearer token, then sorts the reply into an Outcome and the lists of run ids. Cancel
 * stops that same client from another thread. Backoff keeps its own state: callers call Next after
 * each failure and Reset after a success.
 */
#include "line_client.h"

#include <httplib.h>

#include <algorithm>

namespace line {

using nlohmann::json;

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
const bool LineClient::kTls = true;
#else
const bool LineClient::kTls = false;
#endif

struct LineClient::Impl {
    explicit Impl(const std::string& base) : http(base) {}
    httplib::Client http;
};

namespace {

// The scheme, host and port of url, without any path: httplib's client takes no path.
std::string BaseOf(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    std::string s = url.substr(0, scheme);
    if (s != "http" && !(s == "https" && LineClient::kTls)) return "";
    size_t slash = url.find('/', scheme + 3);
    std::string base = url.substr(0, slash);
    return base.size() > scheme + 3 ? base : "";
}

// Names the common httplib failures; any other error is reported by its number.
std::string ErrorText(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection: return "cannot connect to the line server";
        case httplib::Error::Read: return "the connection broke while reading the reply";
        case httplib::Error::Write: return "the connection broke while sending";
        case httplib::Error::ConnectionTimeout: return "the connection timed out";
        case httplib::Error::SSLConnection: return "the TLS handshake failed";
        case httplib::Error::SSLServerVerification:
            return "the server's certificate could not be verified";
        default: return "the request failed (" + std::to_string(static_cast<int>(error)) + ")";
    }
}

// Gathers the string entries of reply[name]. A missing field or one that is not an array gives an
// empty list, and entries that are not strings are skipped.
std::vector<std::string> Ids(const json& reply, const char* name) {
    std::vector<std::string> ids;
    auto it = reply.find(name);
    if (it == reply.end() || !it->is_array()) return ids;
    for (const json& id : *it) {
        if (id.is_string()) ids.push_back(id.get<std::string>());
    }
    return ids;
}

}  // namespace

LineClient::LineClient(const std::string& url, std::string token, ClientOptions options)
    : token_(std::move(token)) {
    std::string base = BaseOf(url);
    if (base.empty()) return;
    impl_ = std::make_unique<Impl>(base);
    // A client httplib cannot build is dropped, so valid() is false and Push answers kRefused.
    if (!impl_->http.is_valid()) {
        impl_.reset();
        return;
    }
    auto& http = impl_->http;
    // Splits a duration into whole seconds and the remaining microseconds, as httplib takes them:
    // 1500 ms gives (1, 500000).
    auto seconds = [](std::chrono::milliseconds ms) {
        return std::pair<time_t, time_t>(static_cast<time_t>(ms.count() / 1000),
                                         static_cast<time_t>(ms.count() % 1000 * 1000));
    };
    auto [cs, cu] = seconds(options.connect_timeout);
    http.set_connection_timeout(cs, cu);
    auto [rs, ru] = seconds(options.read_timeout);
    http.set_read_timeout(rs, ru);
    // Sending the body is bounded by the read timeout as well.
    http.set_write_timeout(rs, ru);
    http.set_keep_alive(true);
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    // rfind at position 0 tests for an https prefix.
    if (base.rfind("https", 0) == 0) {
        http.enable_server_certificate_verification(true);
        if (!options.ca_file.empty()) http.set_ca_cert_path(options.ca_file.c_str());
    }
#endif
}

LineClient::~LineClient() = default;

PushResult LineClient::Push(const json& records) {
    PushResult out;
    if (!impl_) {
        out.outcome = PushResult::Outcome::kRefused;
        out.reason = kTls ? "the line server's URL is not http://HOST:PORT or https://HOST:PORT"
                          : "the line server's URL is not http://HOST:PORT";
        return out;
    }
    // Checked before serialising, so a batch that is too large is never sent.
    if (!records.is_array() || records.size() > kMaxBatchRecords) {
        out.outcome = PushResult::Outcome::kRefused;
        out.reason =
            "a batch is an array of at most " + std::to_string(kMaxBatchRecords) + " records";
        return out;
    }
    std::string body;
    try {
        body = json{{"records", records}}.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception& e) {
        out.outcome = PushResult::Outcome::kRefused;
        out.reason = std::string("the records cannot be written as JSON: ") + e.what();
        return out;
    }
    httplib::Headers headers = {{"Authorization", "Bearer " + token_}};
    httplib::Result res = impl_->http.Post("/api/v1/records", headers, body, "application/json");
    if (!res) {
        out.outcome = PushResult::Outcome::kNetwork;
        out.reason = ErrorText(res.error());
        return out;
    }
    out.http_status = res->status;
    // Parsing without exceptions: a body that is not JSON gives a discarded value, which fails
    // is_object below.
    json reply = json::parse(res->body, nullptr, false);
    if (res->status == 200 && reply.is_object()) {
        out.outcome = PushResult::Outcome::kDelivered;
        out.taken = Ids(reply, "taken");
        out.already_there = Ids(reply, "already_there");
        return out;
    }
    // 408 and 429 ask the client to come back later, as a server error does.
    bool later =
        res->status >= 500 || res->status == 200 || res->status == 408 || res->status == 429;
    // A 200 whose body is not a JSON object lands here too and counts as a server error, so the
    // batch is sent again. Every other status, 3xx included, is refused.
    out.outcome = later ? PushResult::Outcome::kServerError : PushResult::Outcome::kRefused;
    // The server's own reason, as Refuse writes it, is preferred over the bare status.
    if (reply.is_object() && reply.contains("error") && reply["error"].is_string()) {
        out.reason = reply["error"].get<std::string>();
    } else {
        out.reason = "the line server answered " + std::to_string(res->status);
    }
    return out;
}

void LineClient::Cancel() {
    if (impl_) impl_->http.stop();
}

Backoff::Backoff(std::chrono::milliseconds first, std::chrono::milliseconds max, uint32_t seed)
    : first_(first), max_(max), current_(first), random_(seed) {}

// With the defaults, successive calls start from 1000, 2000, 4000 ms and so on; 32000 would double
// to 64000, which is capped at 60000. Each call returns its base minus 0 to base/4, so the first
// call gives 750 to 1000 ms.
std::chrono::milliseconds Backoff::Next() {
    std::chrono::milliseconds base = current_;
    current_ = std::min(max_, current_ * 2);
    std::uniform_int_distribution<long long> cut(0, base.count() / 4);
    return base - std::chrono::milliseconds(cut(random_));
}

}  // namespace line
