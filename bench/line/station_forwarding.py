#!/usr/bin/env python3
"""A station's forwarding to the line server, measured:

1. The flash time of a station (borvane --sim=4 --turbo flash of the example App, the
   simulated handsets paced at 460800 baud) with
   forwarding on and the line server down (nothing listens at its address: the sender
   fails and backs off beside the flash) against forwarding off, in PAIRS paired runs
   whose order alternates. The flash time is each run's handsets' mean "seconds" (the
   kernel's run, as the record keeps it); the command's wall time is given too.
2. A backlog of BACKLOG records in the station's record (a day of a large line kept while
   the server was away) drained by `borvane records push` into a real borvane-line on a
   scratch PostgreSQL with its default, durable settings. The backlog is real records of
   the station copied with new run ids in the record file (through sqlite3, in the
   record's layout 1), since appending 100,000 records one run at a time takes hours.

The machine's load average is printed first: on a shared machine it is most of the noise.

    station_forwarding.py BUILD_DIR [PAIRS] [BACKLOG]"""

import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
POSTGRES_SH = os.path.join(ROOT, "tests", "line", "postgres.sh")


def run(args, timeout=600, check=True, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)
    if check and r.returncode != 0:
        raise RuntimeError(f"{args[0]} ended with {r.returncode}: {r.stderr}{r.stdout}")
    return r


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def station_dir(work, name):
    d = os.path.join(work, name)
    shutil.copytree(os.path.join(ROOT, "examples"), d)
    return d


def flash(tool, d, extra):
    # The simulated handsets keep a real line's pace (460800 baud), so that the flash
    # takes as long as the wire makes it, as with a real handset.
    t = time.monotonic()
    r = run([tool, "-C", d, "--sim=4", "--turbo", "--sim-arg", "--pace-baud", "--sim-arg", "460800",
             "--json", *extra, "flash", os.path.join(d, "App.q810.mot")], check=False)
    wall = time.monotonic() - t
    if r.returncode != 0:
        return None  # a handset failed: the pair is not counted (the failures are)
    report = json.loads(r.stdout)
    return statistics.mean(h["seconds"] for h in report["handsets"]), wall


def paired_flashes(tool, work, pairs):
    off_dir, on_dir = station_dir(work, "off"), station_dir(work, "on")
    token = os.path.join(work, "token")
    with open(token, "w") as f:
        f.write("nobody-listens\n")
    down = ["--line", f"http://127.0.0.1:{free_port()}", "--line-token-file", token]
    ratios, walls, offs = [], [], []
    failed = {"off": 0, "on": 0}
    i = 0
    while len(ratios) < pairs and i < 2 * pairs:
        order = [("off", off_dir, []), ("on", on_dir, down)]
        if i % 2:
            order.reverse()
        i += 1
        got = {}
        for name, d, extra in order:
            got[name] = flash(tool, d, extra)
            failed[name] += got[name] is None
        if None in got.values():
            continue
        ratios.append(got["on"][0] / got["off"][0])
        walls.append(got["on"][1] / got["off"][1])
        offs.append(got["off"][0])
    pending = json.loads(run([tool, "-C", on_dir, "--json", "records", "--pending"]).stdout)["records"]
    print(f"flash time, forwarding on with the server down / off, {len(ratios)} pairs of 4 handsets "
          f"(off: median {statistics.median(offs):.2f} s a handset): median ratio "
          f"{statistics.median(ratios):.4f}, mean {statistics.mean(ratios):.4f}, "
          f"min {min(ratios):.4f}, max {max(ratios):.4f}; the command's wall time: median ratio "
          f"{statistics.median(walls):.4f}; {len(pending)} records left pending as expected; runs with a failed handset "
          f"(not counted): {failed['off']} off, {failed['on']} on")


UUID_SQL = ("lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) "
            "|| '-a' || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)))")


def backlog(tool, server, work, count):
    state = os.path.join(work, "postgres")
    run(["sh", POSTGRES_SH, "start", state], timeout=120)
    proc = None
    try:
        with open(os.path.join(state, "conninfo")) as f:
            db = f.read().strip()
        token = run([server, "station", "add", socket.gethostname(), "--db", db]).stdout.strip()
        token_file = os.path.join(work, "station.token")
        with open(token_file, "w") as f:
            f.write(token + "\n")
        proc = subprocess.Popen([server, "serve", "--db", db, "--listen", "127.0.0.1:0"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = proc.stdout.readline()
        url = line.split("listening on ", 1)[1].strip()

        # Four real records of the station, then copies of them with new run ids.
        d = station_dir(work, "backlog")
        app = os.path.join(d, "App.q810.mot")
        run([tool, "-C", d, "--sim=4", "flash", app])
        rec = os.path.join(d, "borvane-records.sqlite")
        rounds = (count - 4 + 3) // 4
        columns = [row.split("|")[1] for row in
                   run(["sqlite3", rec, "PRAGMA table_info(handset_runs)"]).stdout.split()]
        copied = [c for c in columns if c not in ("id", "run_id")]
        select = ", ".join("h." + c for c in copied)
        script = f"""
            PRAGMA synchronous = OFF;
            BEGIN;
            CREATE TEMP TABLE base AS SELECT * FROM handset_runs;
            WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {rounds})
            INSERT INTO handset_runs (id, run_id, {", ".join(copied)})
                SELECT h.id + 4 * k.i, {UUID_SQL}, {select} FROM base h, k;
            WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {rounds})
            INSERT INTO run_files (run_id, position, name, size, sha256)
                SELECT f.run_id + 4 * k.i, f.position, f.name, f.size, f.sha256
                FROM run_files f, k WHERE f.run_id <= 4;
            COMMIT;
        """
        run(["sqlite3", rec], input=script)
        # The four real ones went already; the copies are the backlog.
        pending = run(["sqlite3", rec, "SELECT count(*) FROM handset_runs WHERE taken = 0"]).stdout.strip()
        t = time.monotonic()
        r = run([tool, "-C", d, "records", "push", "--line", url, "--line-token-file", token_file],
                timeout=3600)
        took = time.monotonic() - t
        held = run(["psql", db, "-At", "-c", "SELECT count(*) FROM records"]).stdout.strip()
        print(f"backlog of {pending} records drained by borvane records push in {took:.1f} s "
              f"({int(pending) / took:.0f} records/s): {r.stdout.strip()}; the server holds {held}")
    finally:
        if proc:
            proc.terminate()
            proc.wait(timeout=30)
        run(["sh", POSTGRES_SH, "stop", state], check=False, timeout=120)


def main():
    build = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    tool = os.path.join(build, "bin", "borvane")
    server = os.path.join(build, "line", "borvane-line")
    print("load average: " + " ".join(f"{x:.1f}" for x in os.getloadavg()))
    work = tempfile.mkdtemp(prefix="borvane-line-station-bench-")
    try:
        if pairs > 0:
            paired_flashes(tool, work, pairs)
        if count > 0:
            backlog(tool, server, work, count)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("load average: " + " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
