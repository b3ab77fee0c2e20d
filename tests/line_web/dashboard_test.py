#!/usr/bin/env python3
"""The line dashboard in headless Chromium against the real borvane-line on the scratch
PostgreSQL cluster, filled through the API as stations fill it, or by real stations
(borvane --sim=N with --line) in stations_fill_the_line.

    dashboard_test.py SERVER_BINARY PG_STATE CASE [BORVANE_TOOL EXAMPLES_DIR]"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
from datetime import timedelta

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import line_web as lw

HOSTILE = "<img src=x onerror=alert(1)>"


class Setup:
    """A database, a server on it, a station token per name, and a browser on the page."""

    def __init__(self, binary, state, case, open_read=True):
        self.binary = binary
        self.cluster = lw.Cluster(state)
        self.db_name = "web_" + case
        self.conninfo = self.cluster.new_database(self.db_name)
        self.server = lw.Server(binary, self.conninfo, open_read=open_read)
        self.tokens = {}
        self.driver = None

    def post(self, records):
        for station in {r["station"] for r in records}:
            if station not in self.tokens:
                self.tokens[station] = lw.add_token(self.binary, self.conninfo, "station", station)
            lw.post(self.server.url, self.tokens[station], [r for r in records if r["station"] == station])

    def open(self, path="/"):
        self.driver = lw.browser()
        # The 24 h window from the first request on, whatever the hour of the shift the test
        # runs in: a click after the load could leave the first picture, that of this shift,
        # on screen long enough for a check to read it (a shift that began less than an hour
        # ago holds only some of the records).
        self.driver.get(self.server.url + path + ("&" if "?" in path else "?") + "window=24h")
        lw.wait(self.driver, lambda d: d.find_element(
            By.CSS_SELECTOR, '[data-window="24h"]').get_attribute("aria-pressed") == "true",
            "the 24 h window")
        return self.driver

    def close(self):
        if self.driver:
            lw.close(self.driver)
        self.server.stop()
        self.cluster.drop_database(self.db_name)


# The tiles as the page shows them, read in one step: the page redraws them every poll.
TILES_JS = """
return [...document.querySelectorAll('#tiles .tile')].map((t) => {
  const figures = {};
  for (const f of t.querySelectorAll('.figure')) {
    figures[f.querySelector('dt').innerText] = f.querySelector('dd').innerText.replace(/\u00a0/g, ' ');
  }
  const q = (sel) => { const e = t.querySelector(sel); return e ? e.innerText.replace(/\u00a0/g, ' ') : null; };
  return {station: t.dataset.station, port: t.dataset.port, alert: t.classList.contains('alert'),
          name: q('.station'), port_text: q('.port'), last: q('.last .result .word'),
          mark: q('.last .result .mark'), since: q('.since'), why: q('.why'), figures};
});
"""


def tiles(driver):
    return {(t["station"], t["port"]): t for t in driver.execute_script(TILES_JS)}


def texts(driver, selector):
    return driver.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", selector)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def line_of_records():
    """Two stations: A's port p2 passes one handset in four (far below A's yield), A's p1
    four in five, B's p1 both; the newest run of each port decides its last result."""
    t0 = lw.now() - timedelta(minutes=50)
    at = lambda m: t0 + timedelta(minutes=m)
    fail = dict(result="FAIL", status=-12, status_text="verify mismatch at 0x00041000")
    timeout = dict(result="TIMEOUT", status=-3, status_text="the handset did not answer")
    return [
        lw.record("line-A", "p1", at(0)), lw.record("line-A", "p1", at(5)),
        lw.record("line-A", "p1", at(10), **fail), lw.record("line-A", "p1", at(15)),
        lw.record("line-A", "p1", at(20)),
        lw.record("line-A", "p2", at(1), **fail), lw.record("line-A", "p2", at(6), **timeout),
        lw.record("line-A", "p2", at(11)), lw.record("line-A", "p2", at(16), **fail),
        lw.record("line-B", "p1", at(2)), lw.record("line-B", "p1", at(7)),
    ]


def case_tiles_match_records(s):
    s.post(line_of_records())
    d = s.open()
    lw.wait(d, lambda d: len(tiles(d)) == 3, "three tiles")
    shown = tiles(d)
    expect = {
        ("line-A", "p1"): ({"Passes": "4", "Fails": "1", "First-pass yield": "80.0 %"}, "PASS", False),
        ("line-A", "p2"): ({"Passes": "1", "Fails": "3", "First-pass yield": "25.0 %"}, "FAIL", True),
        ("line-B", "p1"): ({"Passes": "2", "Fails": "0", "First-pass yield": "100 %"}, "PASS", False),
    }
    for key, (figs, last, alert) in expect.items():
        t = shown[key]
        for k, v in figs.items():
            check(t["figures"].get(k) == v, f"{key}: {k} is {t['figures'].get(k)!r}, not {v!r}")
        check(float(t["figures"]["Handsets / h"]) > 0, f"{key}: no rate")
        check(t["last"] == last, f"{key}: last result {t['last']!r}, not {last}")
        check(t["mark"] == ("\u2713" if last == "PASS" else "\u2717"), f"{key}: mark {t['mark']!r}")
        check(t["since"].startswith("last handset ") and t["since"].endswith(" ago"),
              f"{key}: since {t['since']!r}")
        check(t["alert"] == alert, f"{key}: alert is {t['alert']}")
    # A: 5 of 9 handsets passed first; p2's 25 % is 31 points below.
    why = shown[("line-A", "p2")]["why"]
    check("LOW YIELD" in why and "31 points below" in why and "55.6 %" in why, f"A p2 says {why}")
    # The chart: the failures of every port, by Status code and text, most first.
    check(texts(d, "#failures-chart .bar-label") ==
          ["Status -12: verify mismatch at 0x00041000", "Status -3: the handset did not answer"],
          "chart labels " + repr(texts(d, "#failures-chart .bar-label")))
    check(texts(d, "#failures-chart .bar-count") == ["3", "1"], "chart counts")
    rows = d.execute_script("return [...document.querySelectorAll('#latest tbody tr')].map("
                            "(r) => [...r.cells].map((c) => c.innerText));")
    check(len(rows) == 11, f"{len(rows)} rows")
    first = rows[0]
    check(first[1:4] == ["line-A", "p1", "fw/main.mot"] and "PASS" in first[4] and first[5] == "31.5",
          f"newest row {first}")
    # Filters: station B alone, its tile and its rows.
    Select(d.find_element(By.ID, "filter-station")).select_by_value("line-B")
    lw.wait(d, lambda d: list(tiles(d)) == [("line-B", "p1")] and
            len(texts(d, "#latest tbody tr")) == 2, "station B alone")


def case_stations_fill_the_line(s):
    """A station of the example start directory flashes two simulated handsets, then one
    whose flash has bits stuck at 1 (found by --verify), forwarding every record to the
    server as it goes; the page shows what the station's own record holds."""
    tool, examples = s.extra
    # The station's records carry its host's name, for which its token is made.
    token = lw.add_token(s.binary, s.conninfo, "station", socket.gethostname())
    with tempfile.TemporaryDirectory(prefix="borvane-line-station-") as work:
        shutil.copytree(examples, work, dirs_exist_ok=True)
        token_file = os.path.join(work, "station.token")
        with open(token_file, "w") as f:
            f.write(token + "\n")
        app = os.path.join(work, "App.q810.mot")
        line = ["-C", work, "--line", s.server.url, "--line-token-file", token_file]

        def borvane(*args):
            return subprocess.run([tool, *line[:2], *args], capture_output=True, text=True, timeout=120)

        def station(*args):
            return borvane(*line[2:], "--connect-timeout", "30", *args)

        r = station("--sim=2", "flash", app)
        check(r.returncode == 0, f"the station's flash: {r.returncode} {r.stdout} {r.stderr}")
        check("Line server: 2 records taken." in r.stderr, "forwarding: " + r.stderr)
        r = station("--sim", "--sim-flash", os.path.join(work, "faulty.bin"), "--sim-arg", "--stuck-bit",
                    "--sim-arg", "0x6FFF8:0xFF", "flash", "--verify", app)
        check(r.returncode == 3, f"the faulty handset: {r.returncode} {r.stdout} {r.stderr}")
        local = json.loads(borvane("--json", "records").stdout)["records"]
        check(len(local) == 3 and all(rec["taken"] for rec in local), f"the station's record: {local}")
    d = s.open()
    want = {}
    for rec in sorted(local, key=lambda rec: rec["started"]):
        key = (rec["station"], rec["port"])
        passes, fails, _ = want.get(key, (0, 0, None))
        passed = rec["result"] in ("PASS", "OK")
        want[key] = (passes + passed, fails + (not passed), rec["result"])
    lw.wait(d, lambda d: set(tiles(d)) == set(want), f"the tiles {sorted(want)}")
    shown = tiles(d)
    for key, (passes, fails, last) in want.items():
        t = shown[key]
        check(t["figures"].get("Passes") == str(passes) and t["figures"].get("Fails") == str(fails),
              f"{key}: {t['figures']}, not {passes} passes and {fails} fails")
    faulty = next(rec for rec in local if rec["result"] == "MISMATCH")
    d.find_element(By.CSS_SELECTOR, f'#latest button[data-run-id="{faulty["run_id"]}"]').click()
    body = lw.wait(d, lambda d: d.find_element(By.ID, "detail-body") if d.find_element(
        By.ID, "detail-backdrop").is_displayed() else None, "the faulty handset's record")
    for piece in [faulty["files"][0]["sha256"], faulty["files"][0]["name"], faulty["run_id"],
                  faulty["stamps"]["seed"] or "", faulty["tool"]]:
        check(piece in body.text, f"the drill-down lacks {piece!r}")


def case_firmware_filter(s):
    # Two firmware builds on one port: the tiles, the chart and the rows follow the choice.
    old = [{"name": "fw/old.mot", "size": 4096, "sha256": lw.sha256_of("old build")}]
    t0 = lw.now() - timedelta(minutes=30)
    s.post([lw.record("line-A", "p1", t0, files=old, result="FAIL", status=-325,
                      status_text="Sector response time-out"),
            lw.record("line-A", "p1", t0 + timedelta(minutes=5), files=old),
            lw.record("line-A", "p1", t0 + timedelta(minutes=10)),
            lw.record("line-A", "p2", t0 + timedelta(minutes=11))])
    d = s.open()
    lw.wait(d, lambda d: len(tiles(d)) == 2, "two tiles")
    Select(d.find_element(By.ID, "filter-firmware")).select_by_value(old[0]["sha256"])
    lw.wait(d, lambda d: list(tiles(d)) == [("line-A", "p1")] and
            tiles(d)[("line-A", "p1")]["figures"].get("Passes") == "1" and
            len(texts(d, "#latest tbody tr")) == 2, "the old build's tile and rows")
    check(texts(d, "#failures-chart .bar-label") == ["Status -325: Sector response time-out"], "chart")
    status, _, body = lw.request(s.server.url, "/api/v1/summary?firmware=xyz")
    check(status == 400 and "firmware" in body["error"], f"a bad firmware gave {status}")


def case_new_record_without_reload(s):
    s.post(line_of_records())
    d = s.open()
    lw.wait(d, lambda d: ("line-B", "p1") in tiles(d), "B's tile")
    d.execute_script("window.__sameDocument = true;")
    s.post([lw.record("line-B", "p1", lw.now() - timedelta(minutes=1), result="FAIL", status=-7,
                      status_text="erase failed in block 3")])
    lw.wait(d, lambda d: tiles(d)[("line-B", "p1")]["figures"].get("Fails") == "1", "B's new failure")
    check(d.execute_script("return window.__sameDocument === true;"), "the page was reloaded")
    word = tiles(d)[("line-B", "p1")]["last"]
    check(word == "FAIL", "B's last result is " + word)
    labels = texts(d, "#failures-chart .bar-label")
    check("Status -7: erase failed in block 3" in labels, f"chart labels {labels}")
    # A new station and port appears as a tile of its own.
    s.post([lw.record("line-C", "p4", lw.now() - timedelta(seconds=30))])
    lw.wait(d, lambda d: ("line-C", "p4") in tiles(d), "C's new tile")


def case_drilldown_shows_files(s):
    files = [{"name": "fw/boot loader.mot", "size": 65536, "sha256": lw.sha256_of("boot")},
             {"name": "fw/main.mot", "size": 1048576, "sha256": lw.sha256_of("main")}]
    rec = lw.record("line-A", "p3", lw.now() - timedelta(minutes=3), files=files, seconds=42.25,
                    operator="Åsa Ng", loader="LDR 2.4")
    s.post([rec, lw.record("line-A", "p3", lw.now() - timedelta(minutes=9))])
    d = s.open()
    button = lw.wait(d, lambda d: d.find_element(
        By.CSS_SELECTOR, f'#latest button[data-run-id="{rec["run_id"]}"]'), "the handset's row")
    # By keyboard: focus the row's button and press Enter.
    d.execute_script("arguments[0].focus();", button)
    button.send_keys(Keys.ENTER)
    body = lw.wait(d, lambda d: d.find_element(By.ID, "detail-body") if d.find_element(
        By.ID, "detail-backdrop").is_displayed() else None, "the drill-down")
    rows = body.find_elements(By.CSS_SELECTOR, "table.files tbody tr")
    got = [[c.text for c in r.find_elements(By.TAG_NAME, "td")] for r in rows]
    want = [[f["name"], str(f["size"]), f["sha256"]] for f in files]
    check(got == want, f"files {got}")
    text = body.text
    for piece in ["LDR 2.4", "Åsa Ng", rec["profile_hash"], rec["started"], rec["ended"],
                  "1114112", "42.25", "0102", "0a0b", rec["stamps"]["seed"], "89 7e", rec["run_id"]]:
        check(piece in text, f"the drill-down lacks {piece!r}")
    check(d.switch_to.active_element.get_attribute("id") == "detail-close", "focus is not on Close")
    d.switch_to.active_element.send_keys(Keys.ESCAPE)
    lw.wait(d, lambda d: not d.find_element(By.ID, "detail-backdrop").is_displayed(), "the drill-down to close")


def case_hostile_names_stay_text(s):
    files = [{"name": HOSTILE + ".mot", "size": 10, "sha256": lw.sha256_of("x")}]
    rec = lw.record("line-A", HOSTILE, lw.now() - timedelta(minutes=2), result="FAIL", status=-9,
                    status_text=HOSTILE, files=files, operator=HOSTILE, loader=HOSTILE)
    s.post([rec])
    # A station's name is one of A-Z a-z 0-9 . _ - when the server makes its token, but the
    # page must not rely on that: one row written straight into the database.
    lw.psql(s.conninfo, "INSERT INTO records (run_id, station, port, command, started, ended, "
            "started_at, ended_at, host, files, result, status, status_text, seconds, bytes, tool) "
            "VALUES (gen_random_uuid(), '" + HOSTILE.replace("'", "''") + "', 'p1', 'flash', "
            "'x', 'x', now() - interval '1 minute', now() - interval '30 seconds', 'h', '[]', "
            "'PASS', 0, '', 30, 0, 't')")
    d = s.open()
    lw.wait(d, lambda d: {(HOSTILE, "p1"), ("line-A", HOSTILE)} <= set(tiles(d)), "the hostile tiles")
    shown = tiles(d)
    check(shown[(HOSTILE, "p1")]["name"] == HOSTILE, "the station's name is not shown as it stands")
    check(shown[("line-A", HOSTILE)]["port_text"] == "port " + HOSTILE,
          "the port's name is not shown as it stands")
    labels = texts(d, "#failures-chart .bar-label")
    check(labels == ["Status -9: " + HOSTILE], f"chart labels {labels}")
    d.find_element(By.CSS_SELECTOR, f'#latest button[data-run-id="{rec["run_id"]}"]').click()
    body = lw.wait(d, lambda d: d.find_element(By.ID, "detail-body") if d.find_element(
        By.ID, "detail-backdrop").is_displayed() else None, "the drill-down")
    check(body.find_element(By.CSS_SELECTOR, ".file-name").text == HOSTILE + ".mot", "the file name")
    check(body.text.count(HOSTILE) >= 3, "the operator, loader and status text")
    # No markup came to life: no image element anywhere, no alert.
    check(d.execute_script("return document.querySelectorAll('img').length;") == 0, "an img element appeared")
    try:
        d.switch_to.alert
        raise AssertionError("an alert opened")
    except NoAlertPresentException:
        pass


def case_lost_server_and_back(s):
    s.post(line_of_records())
    d = s.open()
    lw.wait(d, lambda d: ("line-B", "p1") in tiles(d), "B's tile")
    banner = d.find_element(By.ID, "banner")
    check(not banner.is_displayed(), "a banner while the server answers")
    s.server.stop()
    lw.wait(d, lambda d: banner.is_displayed(), "the lost-server banner")
    check("NO SERVER" in banner.text and "Lost the line server" in banner.text, "banner: " + banner.text)
    check(("line-B", "p1") in tiles(d), "the last figures went away")
    # A server on the same port again: the page finds it by itself.
    port = int(s.server.url.rsplit(":", 1)[1])
    s.server = lw.Server(s.binary, s.conninfo, port=port)
    lw.wait(d, lambda d: not banner.is_displayed(), "the banner to go")


def case_viewer_token_and_headers(s):
    s.post(line_of_records())
    status, headers, body = lw.request(s.server.url, "/")
    check(status == 200 and "<title>Line</title>" in body, f"GET / gave {status}")
    csp = headers.get("Content-Security-Policy", "")
    for part in ["default-src 'self'", "script-src 'self'", "style-src 'self'", "img-src 'self' data:",
                 "connect-src 'self'"]:
        check(part in csp, "the policy lacks " + part)
    check("unsafe-inline" not in csp, "the policy allows inline code")
    check(headers.get("X-Content-Type-Options") == "nosniff", "no nosniff")
    for path, kind in [("/dashboard.js", "text/javascript"), ("/dashboard.css", "text/css")]:
        status, headers, _ = lw.request(s.server.url, path)
        check(status == 200 and headers.get("Content-Type", "").startswith(kind), f"{path}: {status}")
    status, _, _ = lw.request(s.server.url, "/dashboard.jsx")
    check(status == 404, "a near name is served")
    viewer = lw.add_token(s.binary, s.conninfo, "viewer", "supervisor")
    d = lw.browser()
    s.driver = d
    d.get(s.server.url + "/")
    field = lw.wait(d, lambda d: d.find_element(By.ID, "token") if d.find_element(
        By.ID, "token-form").is_displayed() else None, "the token form")
    field.send_keys("not-the-token", Keys.ENTER)
    lw.wait(d, lambda d: "refused" in d.find_element(By.ID, "token-why").text, "the refusal")
    d.find_element(By.ID, "token").send_keys(viewer, Keys.ENTER)
    d.find_element(By.CSS_SELECTOR, '[data-window="24h"]').click()
    lw.wait(d, lambda d: ("line-B", "p1") in tiles(d), "tiles with the token")
    check(d.execute_script("return sessionStorage.getItem('borvane-line-token');") == viewer,
          "the token is not kept for the session")
    check(viewer not in d.current_url, "the token is in the address")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    binary, state, case = sys.argv[1:4]
    s = Setup(binary, state, case, open_read=case != "viewer_token_and_headers")
    s.extra = sys.argv[4:6]
    try:
        CASES[case](s)
    finally:
        s.close()
    print("ok", case)


if __name__ == "__main__":
    main()
