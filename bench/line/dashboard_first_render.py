#!/usr/bin/env python3
"""The line dashboard's first render with RECORDS records in the database: a scratch
PostgreSQL, one borvane-line, the records posted through the API as stations post them
(spread over the last 7 days), then the page opened LOADS times in headless Chromium, each
time in a new browser with an empty profile. A load's time runs from the start of the
navigation to the page's first complete picture (tiles, failure chart and latest
handsets drawn: its "dashboard-rendered" performance mark); the two API requests' own
times are given besides. Timed twice: with the 7-day window (every record in it) and with
the default window (this shift). The machine's load average is printed first: on a
shared machine it is most of the figure.

    dashboard_first_render.py SERVER_BINARY [RECORDS] [LOADS]"""

import os
import statistics
import sys
import tempfile
import time
from datetime import timedelta

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "line_web"))

import demo_line  # noqa: E402
import line_web as lw  # noqa: E402

MARK_JS = ("const m = performance.getEntriesByName('dashboard-rendered'); "
           "return m.length ? m[0].startTime : null;")


def first_render(url):
    driver = lw.browser()
    try:
        driver.get(url)
        ms = lw.wait(driver, lambda d: d.execute_script(MARK_JS), "the first render", timeout=30)
        # How long the two API requests took, as the browser saw them.
        api = driver.execute_script(
            "const d = (p) => { const r = performance.getEntriesByType('resource')"
            ".find((e) => e.name.includes(p)); return r ? r.responseEnd - r.startTime : null; };"
            "return [d('/api/v1/summary'), d('/api/v1/records')];")
        tiles = driver.execute_script("return document.querySelectorAll('#tiles .tile').length;")
        rows = driver.execute_script("return document.querySelectorAll('#latest tbody tr').length;")
        return ms, tiles, rows, api
    finally:
        lw.close(driver)


def main():
    binary = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    loads = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    print("load average: " + " ".join(f"{x:.1f}" for x in os.getloadavg()))
    state = tempfile.mkdtemp(prefix="borvane-line-bench-")
    cluster = lw.Cluster(state, start=True)
    server = None
    try:
        conninfo = cluster.new_database("bench")
        server = lw.Server(binary, conninfo)
        t = time.monotonic()
        stations = tuple(f"station-{i:02d}" for i in range(1, 6))
        recs = demo_line.records(count, stations=stations, span=timedelta(days=7) - timedelta(minutes=5))
        demo_line.post_all(server, binary, conninfo, recs)
        held = lw.psql(conninfo, "SELECT count(*) FROM records")
        # As autovacuum leaves a table some time after a day of inserts: statistics, and the
        # visibility map that lets the summary read its index alone.
        lw.psql(conninfo, "VACUUM ANALYZE records")
        print(f"filled {held} records through the API in {time.monotonic() - t:.1f} s")
        for label, path in [("7 days (all records)", "/?window=7d"), ("this shift", "/")]:
            times, summaries, listings = [], [], []
            for _ in range(loads):
                ms, tiles, rows, (summary_ms, records_ms) = first_render(server.url + path)
                times.append(ms)
                summaries.append(summary_ms)
                listings.append(records_ms)
            print(f"first render, window {label}: median {statistics.median(times):.0f} ms, "
                  f"max {max(times):.0f} ms over {loads} loads ({tiles} tiles, {rows} rows); "
                  f"of which GET summary median {statistics.median(summaries):.0f} ms, "
                  f"GET records median {statistics.median(listings):.0f} ms (in parallel)")
        for label, q in [("7 days", "since=" + lw.utc(lw.now() - timedelta(days=7))), ("all", "")]:
            t = time.monotonic()
            status, _, _ = lw.request(server.url, "/api/v1/summary?" + q)
            print(f"GET /api/v1/summary ({label}): {status} in {(time.monotonic() - t) * 1000:.0f} ms")
    finally:
        if server:
            server.stop()
        cluster.stop()


if __name__ == "__main__":
    main()
