#include "summary.h"

#include <cstdlib>

namespace line {

using nlohmann::json;

namespace {

// One statement, so that every figure comes from the same snapshot. A run is its
// handset's first in the window when the handset's run before it (prev_started_at, on
// the same station and port) started before the window or there was none; so every
// figure is a count over the window's rows, read from the index records_window, and the
// failure codes from the failing rows only (records_failures).
constexpr const char* kSummary = R"sql(
WITH runs AS (
    SELECT station, port, result IN ('PASS', 'OK') AS passed, started_at, ended_at,
           prev_started_at IS NULL OR prev_started_at < $1::timestamptz AS is_first
    FROM records
    WHERE ($1::timestamptz IS NULL OR started_at >= $1::timestamptz)
      AND ($2::timestamptz IS NULL OR started_at < $2::timestamptz)
), groups AS (
    SELECT station, port, count(*) AS runs,
           count(*) FILTER (WHERE passed) AS passes,
           count(*) FILTER (WHERE NOT passed) AS fails,
           count(*) FILTER (WHERE is_first) AS handsets,
           count(*) FILTER (WHERE is_first AND passed) AS first_passes,
           extract(epoch FROM COALESCE($2::timestamptz - $1::timestamptz,
                                       max(ended_at) - min(started_at))) AS span
    FROM runs GROUP BY station, port
), ranked AS (
    SELECT station, port, status, status_text, count(*) AS n,
           row_number() OVER (PARTITION BY station, port
                              ORDER BY count(*) DESC, status, status_text) AS rank
    FROM records
    WHERE result NOT IN ('PASS', 'OK')
      AND ($1::timestamptz IS NULL OR started_at >= $1::timestamptz)
      AND ($2::timestamptz IS NULL OR started_at < $2::timestamptz)
    GROUP BY station, port, status, status_text
), failures AS (
    SELECT station, port, json_agg(json_build_object('status', status,
                                                     'status_text', status_text,
                                                     'count', n) ORDER BY rank) AS list
    FROM ranked WHERE rank <= 5 GROUP BY station, port
)
SELECT g.station, g.port, g.runs, g.passes, g.fails, g.handsets, g.first_passes, g.span,
       COALESCE(f.list, '[]'),
       l.result, to_char(l.ended_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
FROM groups g LEFT JOIN failures f USING (station, port)
CROSS JOIN LATERAL (
    SELECT result, ended_at FROM records r
    WHERE r.station = g.station AND r.port = g.port
      AND ($1::timestamptz IS NULL OR r.started_at >= $1::timestamptz)
      AND ($2::timestamptz IS NULL OR r.started_at < $2::timestamptz)
    ORDER BY r.started_at DESC LIMIT 1
) l
ORDER BY g.station, g.port
)sql";

// With a firmware filter a handset's first run is its first among the runs of that
// firmware, which prev_started_at does not tell: the window's runs are sorted by handset.
constexpr const char* kSummaryOfFirmware = R"sql(
WITH runs AS (
    SELECT station, port, result, result IN ('PASS', 'OK') AS passed, status, status_text,
           started_at, ended_at, COALESCE(seed, run_id::text) AS handset
    FROM records
    WHERE ($1::timestamptz IS NULL OR started_at >= $1::timestamptz)
      AND ($2::timestamptz IS NULL OR started_at < $2::timestamptz)
      AND ($3::jsonb IS NULL OR files @> $3::jsonb)
), groups AS (
    SELECT station, port, count(*) AS runs,
           count(*) FILTER (WHERE passed) AS passes,
           count(*) FILTER (WHERE NOT passed) AS fails,
           extract(epoch FROM COALESCE($2::timestamptz - $1::timestamptz,
                                       max(ended_at) - min(started_at))) AS span
    FROM runs GROUP BY station, port
), firsts AS (
    SELECT DISTINCT ON (station, port, handset) station, port, passed
    FROM runs ORDER BY station, port, handset, started_at
), handsets AS (
    SELECT station, port, count(*) AS handsets, count(*) FILTER (WHERE passed) AS first_passes
    FROM firsts GROUP BY station, port
), ranked AS (
    SELECT station, port, status, status_text, count(*) AS n,
           row_number() OVER (PARTITION BY station, port
                              ORDER BY count(*) DESC, status, status_text) AS rank
    FROM runs WHERE NOT passed GROUP BY station, port, status, status_text
), failures AS (
    SELECT station, port, json_agg(json_build_object('status', status,
                                                     'status_text', status_text,
                                                     'count', n) ORDER BY rank) AS list
    FROM ranked WHERE rank <= 5 GROUP BY station, port
)
SELECT g.station, g.port, g.runs, g.passes, g.fails, h.handsets, h.first_passes, g.span,
       COALESCE(f.list, '[]'),
       l.result, to_char(l.ended_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
FROM groups g JOIN handsets h USING (station, port) LEFT JOIN failures f USING (station, port)
-- The port's latest run, from the index rather than another sort of the window.
CROSS JOIN LATERAL (
    SELECT result, ended_at FROM records r
    WHERE r.station = g.station AND r.port = g.port
      AND ($1::timestamptz IS NULL OR r.started_at >= $1::timestamptz)
      AND ($2::timestamptz IS NULL OR r.started_at < $2::timestamptz)
      AND ($3::jsonb IS NULL OR r.files @> $3::jsonb)
    ORDER BY r.started_at DESC LIMIT 1
) l
ORDER BY g.station, g.port
)sql";

}  // namespace

Result Summarise(Pool& pool, const Param& since, const Param& until, const Param& files,
                 json* out) {
    // The summary counts over one window's index into a row per station and port: as a
    // parallel plan it took twice as long as a plain one (100,000 records, a database host
    // of 2 cores that other work shares), starting and gathering the workers costing more
    // than the scan they share. The summary of one firmware sorts the window by handset,
    // which workers do share: a fifth faster with them.
    Result r = files ? pool.Run(kSummaryOfFirmware, {since, until, files}, Plans::kParallel)
                     : pool.Run(kSummary, {since, until}, Plans::kSerial);
    if (!r.ok()) return r;
    json groups = json::array();
    for (int i = 0; i < r.rows(); ++i) {
        auto count = [&](int col) { return std::strtoll(r.text(i, col).c_str(), nullptr, 10); };
        long long handsets = count(5);
        double span = std::strtod(r.text(i, 7).c_str(), nullptr);
        json per_hour = nullptr;
        if (span > 0) per_hour = static_cast<double>(handsets) * 3600.0 / span;
        groups.push_back(
            {{"station", r.text(i, 0)},
             {"port", r.text(i, 1)},
             {"handsets", handsets},
             {"runs", count(2)},
             {"passes", count(3)},
             {"fails", count(4)},
             {"first_pass_yield", static_cast<double>(count(6)) / static_cast<double>(handsets)},
             {"handsets_per_hour", per_hour},
             {"failures", json::parse(r.text(i, 8))},
             {"last_result", r.text(i, 9)},
             {"last_ended", r.text(i, 10)}});
    }
    *out = {{"since", since ? json(*since) : json(nullptr)},
            {"until", until ? json(*until) : json(nullptr)},
            {"groups", groups}};
    return r;
}

}  // namespace line
