// Load on one line server through the station's client library.
//   line_load load URL TOKENS_FILE SECONDS BATCH [RATE]
//       one simulated station per line of TOKENS_FILE ("NAME TOKEN"), each sending batches
//       of BATCH new records for SECONDS: back to back, or with RATE (records/s, all
//       stations together) at that pace; prints records/s and the batch latency's p50 and
//       p99.
//   line_load drain URL NAME TOKEN RECORDS
//       one station's backlog of RECORDS records sent in batches of 500, as after an
//       outage; prints the time it took.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "line_client.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A record as a station writes it; station number s, run n.
json Record(int s, const std::string& station, long n) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012lx", static_cast<unsigned>(s), n);
    time_t start = 1772352000 + n % 1000000;  // from 2026-03-01T08:00:00Z, a second apart
    time_t end = start + 30;
    char started[32], ended[32];
    tm t{};
    std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&start, &t));
    std::strftime(ended, sizeof ended, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&end, &t));
    bool pass = n % 20 != 0;
    return json{
        {"run_id", id},
        {"station", station},
        {"port", "/dev/ttyUSB" + std::to_string(n % 4)},
        {"unit", n % 1000000 / 4},
        {"command", "flash"},
        {"started", started},
        {"ended", ended},
        {"host", station + ".line"},
        {"operator", nullptr},
        {"profile_hash", "9f2c4e1a"},
        {"files",
         {{{"name", "fw/app.mot"},
           {"size", 4194304},
           {"sha256", "3b7e2f0c9d1a8b6e5f4c3d2a1b0c9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d"}}}},
        {"loader_version", "LDR 2.1"},
        {"stamps",
         {{"hardware_id", "0102"},
          {"software_id", "0a0b0c"},
          {"time_stamp", "20260301"},
          {"seed", std::to_string(s * 1000000 + n)}}},
        {"flash_id", "89 7e"},
        {"result", pass ? "PASS" : "FAIL"},
        {"status", pass ? 0 : 5},
        {"status_text", pass ? "" : "Flash verify error"},
        {"seconds", 30.5},
        {"bytes", 4194304},
        {"tool", "borvane 0.1.0"}};
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int Load(const std::string& url, const std::string& tokens_file, int seconds, int batch,
         double rate) {
    std::vector<std::pair<std::string, std::string>> stations;
    std::ifstream in(tokens_file);
    for (std::string name, token; in >> name >> token;) stations.emplace_back(name, token);
    std::vector<std::vector<double>> latencies(stations.size());
    std::atomic<long> records{0}, failures{0};
    auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    auto began = Clock::now();
    for (size_t s = 0; s < stations.size(); ++s) {
        threads.emplace_back([&, s] {
            line::LineClient client(url, stations[s].second);
            // Run ids new in every run of the benchmark against the same database.
            long n = (static_cast<long>(std::time(nullptr)) % 1000000) * 1000000;
            // Paced: each station's batches a fixed interval apart, the stations spread
            // over it; a late batch does not shift the ones after it.
            auto interval = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(rate > 0 ? batch * stations.size() / rate : 0));
            auto next =
                began + interval * static_cast<long>(s) / static_cast<long>(stations.size());
            while (Clock::now() < end) {
                if (rate > 0) {
                    std::this_thread::sleep_until(next);
                    next += interval;
                }
                json records_json = json::array();
                for (int i = 0; i < batch; ++i) {
                    records_json.push_back(Record(static_cast<int>(s), stations[s].first, n++));
                }
                auto t0 = Clock::now();
                line::PushResult r = client.Push(records_json);
                latencies[s].push_back(Ms(Clock::now() - t0));
                if (r.delivered()) {
                    records += static_cast<long>(r.taken.size());
                } else {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) {
        return all.empty() ? 0.0
                           : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))];
    };
    std::printf("%s, ",
                rate > 0
                    ? ("paced at " + std::to_string(static_cast<long>(rate)) + " records/s").c_str()
                    : "back to back");
    std::printf(
        "stations %zu, batch %d records, %.1f s: %ld records taken, %.0f records/s, "
        "%zu batches (%ld failed), batch latency p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
        stations.size(), batch, elapsed, records.load(), records / elapsed, all.size(),
        failures.load(), pct(0.50), pct(0.99), all.empty() ? 0.0 : all.back());
    return failures == 0 ? 0 : 1;
}

int Drain(const std::string& url, const std::string& name, const std::string& token, long count) {
    // The backlog is in hand before the clock starts, as a station's outbox would be.
    std::vector<json> batches;
    for (long n = 0; n < count; n += 500) {
        json b = json::array();
        for (long i = n; i < std::min(count, n + 500); ++i) b.push_back(Record(999, name, i));
        batches.push_back(std::move(b));
    }
    line::LineClient client(url, token);
    line::Backoff backoff;
    long taken = 0;
    auto began = Clock::now();
    for (const json& b : batches) {
        line::PushResult r = client.Push(b);
        while (!r.delivered() && r.retry()) {
            std::this_thread::sleep_for(backoff.Next());
            r = client.Push(b);
        }
        if (!r.delivered()) {
            std::fprintf(stderr, "line_load: refused: %s\n", r.reason.c_str());
            return 1;
        }
        backoff.Reset();
        taken += static_cast<long>(r.taken.size());
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("backlog of %ld records drained in %.1f s (%.0f records/s), %ld taken\n", count,
                elapsed, count / elapsed, taken);
    return taken == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "load" && (argc == 6 || argc == 7)) {
        return Load(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                    argc == 7 ? std::atof(argv[6]) : 0.0);
    }
    if (mode == "drain" && argc == 6) return Drain(argv[2], argv[3], argv[4], std::atol(argv[5]));
    std::fprintf(stderr,
                 "usage: line_load load URL TOKENS_FILE SECONDS BATCH [RATE]\n"
                 "       line_load drain URL NAME TOKEN RECORDS\n");
    return 2;
}
