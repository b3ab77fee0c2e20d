#!/usr/bin/env python3
"""The line dashboard's first render with RECORDS records in the database: a scratch
PostgreSQL, one borvane-line, the records posted through the API as stations post them
(spread over the last 7 days), then the page opened LOADS times in headless Chromium, each
time in a new browser with an empty profile. A load's time runs from the start of the
navigation to the page's first complete picture (tiles, failure chart and latest
handsets drawn: its "dashboard-rendered" performance mark), split into its phases from
the page's own performance timing. The browser's own start (chromium and its driver)
comes before the navigation and is given apart: it is not the page's render. Each new
browser loads the page twice: first (its renderer process started for the page), then
again. Timed with the 7-day window (every record in it) and with the default window
(this shift). The machine's load average is printed first: on a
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

# Where a load's time went, from the page's own performance timing (ms from the start of
# its navigation): the page's HTML in, its style sheet and script in, the script started
# (DOMContentLoaded), the first API request sent and the last one answered, the picture
# drawn.
PHASES_JS = """
const nav = performance.getEntriesByType('navigation')[0];
const res = performance.getEntriesByType('resource');
const one = (p) => res.find((e) => e.name.includes(p));
const api = res.filter((e) => e.name.includes('/api/v1/'));
const mark = performance.getEntriesByName('dashboard-rendered');
const end = (e) => e ? e.responseEnd : null;
return {
  html_requested: nav.requestStart,
  html: nav.responseEnd,
  css: end(one('/dashboard.css')),
  js: end(one('/dashboard.js')),
  dom_ready: nav.domContentLoadedEventStart,
  api_sent: api.length ? Math.min(...api.map((e) => e.startTime)) : null,
  api_done: api.length ? Math.max(...api.map((e) => e.responseEnd)) : null,
  api_requests: api.length,
  rendered: mark.length ? mark[0].startTime : null,
};
"""

PHASES = ["html_requested", "html", "css", "js", "dom_ready", "api_sent", "api_done", "rendered"]


def load(driver, url):
    driver.get(url)
    lw.wait(driver, lambda d: d.execute_script(MARK_JS), "the first render", timeout=30)
    phases = driver.execute_script(PHASES_JS)
    tiles = driver.execute_script("return document.querySelectorAll('#tiles .tile').length;")
    rows = driver.execute_script("return document.querySelectorAll('#latest tbody tr').length;")
    return phases, tiles, rows


def first_render(url):
    """A new browser (its own start timed apart: it is not the page's), the page's first
    load in it (cold: the browser also starts the page's renderer process), then a second
    load of the page in the same browser (warm)."""
    t = time.monotonic()
    driver = lw.browser()
    browser_start = (time.monotonic() - t) * 1000
    try:
        cold, tiles, rows = load(driver, url)
        driver.get("about:blank")
        warm, _, _ = load(driver, url)
        return browser_start, cold, warm, tiles, rows
    finally:
        lw.close(driver)


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def report(label, loads):
    renders = [p["rendered"] for p in loads]
    steps = ", ".join(f"{name} {med([p[name] for p in loads]):.0f}" for name in PHASES)
    print(f"  {label}: median {med(renders):.0f} ms, max {max(renders):.0f} ms "
          f"({loads[0]['api_requests']} API requests); medians from navigation start: {steps}")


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
            starts, colds, warms = [], [], []
            for _ in range(loads):
                browser_start, cold, warm, tiles, rows = first_render(server.url + path)
                starts.append(browser_start)
                colds.append(cold)
                warms.append(warm)
            print(f"window {label} ({tiles} tiles, {rows} rows), {loads} new browsers; "
                  f"the browser's own start (not the page's) median {med(starts):.0f} ms")
            report("first render, first load in a new browser", colds)
            report("first render, the page loaded again in the same browser", warms)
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
