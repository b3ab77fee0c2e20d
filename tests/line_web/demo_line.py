"""A day of a demonstration line for the dashboard's screenshots and benchmark: stations
with four ports each, posting through the API as stations do; one port fails far more
often than its neighbours."""

import random
from datetime import timedelta

import line_web as lw

FAILURES = [
    (-325, "Sector response time-out"),
    (-302, "Bad second time response"),
    (-328, "Small block response wrong"),
    (-301, "First time target's response time-out"),
    (-336, "Receive the SW Version ID failed"),
]
FIRMWARE = [
    [{"name": "fw/X200_main_4.2.mot", "size": 3145728, "sha256": lw.sha256_of("X200 4.2")},
     {"name": "fw/X200_nv_4.2.mot", "size": 262144, "sha256": lw.sha256_of("X200 nv 4.2")}],
    [{"name": "fw/X210_main_1.7.mot", "size": 4194304, "sha256": lw.sha256_of("X210 1.7")}],
]


def records(count, stations=("east-1", "east-2", "west-1"), ports=("ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"),
            span=timedelta(hours=8), seed=1):
    """count records spread over the span before now, newest ending a few seconds ago."""
    rnd = random.Random(seed)
    end = lw.now() - timedelta(seconds=20)
    out = []
    lines = [(s, p) for s in stations for p in ports]
    for i in range(count):
        station, port = lines[i % len(lines)]
        started = end - span * (1 - i / max(1, count - 1))
        weak = (station, port) == (stations[0], ports[2])
        failed = rnd.random() < (0.3 if weak else 0.04) or (weak and i >= count - len(lines))
        kw = {}
        if failed:
            status, text = FAILURES[min(int(rnd.expovariate(1.2)), len(FAILURES) - 1)]
            kw = dict(result="TIMEOUT" if "time-out" in text else "FAIL", status=status, status_text=text)
        out.append(lw.record(station, port, started, seconds=round(rnd.uniform(38, 55), 2),
                             files=FIRMWARE[0 if station.startswith("east") else 1],
                             operator=rnd.choice(["M. Okafor", "J. Lindqvist", "R. Patel"]), **kw))
    out.sort(key=lambda r: r["started"])
    return out


def post_all(server, binary, conninfo, recs):
    tokens = {}
    by_station = {}
    for r in recs:
        by_station.setdefault(r["station"], []).append(r)
    for station, rs in by_station.items():
        tokens[station] = lw.add_token(binary, conninfo, "station", station)
        lw.post(server.url, tokens[station], rs)
