#!/bin/sh
# A line to try on one machine: a scratch PostgreSQL (tests/line/postgres.sh), the line
# server borvane-line on a free port of 127.0.0.1, and three stations of four simulated
# handsets each (borvane --sim=N flash) forwarding their records to it as they run; one
# handset of the third station has a stuck flash bit and fails its verification. Prints
# the line's summary as the server gives it, and removes everything at the end (with a
# terminal, it first waits for Enter so that the dashboard can be looked at).
#   scripts/line-demo.sh [BUILD_DIR]      (BUILD_DIR: build)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" 2>/dev/null && pwd) || {
    echo "line-demo.sh: no build folder ${1:-build}; build first (make build)" >&2
    exit 1
}
server="$build/line/borvane-line"
borvane="$build/bin/borvane"
for tool in "$server" "$borvane"; do
    if [ ! -x "$tool" ]; then
        echo "line-demo.sh: no $tool; build first (make build)" >&2
        exit 1
    fi
done

work=$(mktemp -d /tmp/borvane-line-demo.XXXXXX)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    "$root/tests/line/postgres.sh" stop "$work/postgres" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "Starting PostgreSQL (a scratch cluster in $work) ..."
LINE_PG_OPTIONS="-c fsync=off" "$root/tests/line/postgres.sh" start "$work/postgres"
db=$(cat "$work/postgres/conninfo")

# Every station of this demonstration runs on this machine, so each record carries its
# host name as the station's; the station's token is made for that name.
station=$(hostname)
(umask 077 && "$server" station add "$station" --db "$db" >"$work/station.token" 2>"$work/migrate.log") || {
    cat "$work/migrate.log" >&2
    exit 1
}

"$server" serve --db "$db" --listen 127.0.0.1:0 --open-read >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
i=0
while ! grep -q "listening on" "$work/server.out" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 200 ] || ! kill -0 "$server_pid" 2>/dev/null; then
        echo "line-demo.sh: the line server did not start:" >&2
        cat "$work/server.log" >&2
        exit 1
    fi
    sleep 0.1
done
url=$(sed -n 's/.*listening on //p' "$work/server.out")
echo "The line server listens on $url"

# Flash state files of blank handsets (as backups: device 0's 2 MiB, device 1's 1 MiB, all
# erased), each with a seed stamp of its own at 0x1F0060, so that the line tells them apart.
blank_handsets() {
    /usr/bin/python3 - "$@" <<'PY'
import os
import sys

for path in sys.argv[1:]:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    flash = bytearray(b"\xff" * 0x300000)
    flash[0x1F0060:0x1F0080] = os.urandom(32)
    with open(path, "wb") as f:
        f.write(flash)
PY
}

# station N: a start directory of its own with the example firmware, its record and log.
run_station() {
    n=$1
    shift
    dir="$work/station-$n"
    mkdir -p "$dir"
    cp -R "$root/examples/." "$dir/"
    blank_handsets "$dir/.handset-sim/flash-1.bin" "$dir/.handset-sim/flash-2.bin" \
        "$dir/.handset-sim/flash-3.bin" "$dir/.handset-sim/flash-4.bin" \
        "$dir/.handset-sim/faulty.bin"
    "$borvane" -C "$dir" --line "$url" --line-token-file "$work/station.token" "$@" \
        >"$dir/out.log" 2>&1 || true
}

echo "Three stations flash four simulated handsets each (one handset has a stuck bit) ..."
run_station 1 --sim=4 flash "$work/station-1/App.q810.mot" &
one=$!
run_station 2 --sim=4 flash "$work/station-2/App.q810.mot" &
two=$!
(
    run_station 3 --sim=3 flash "$work/station-3/App.q810.mot"
    # The fourth handset of station 3: flash bits that stay 1, which the read-back of
    # --verify finds.
    "$borvane" -C "$work/station-3" --line "$url" --line-token-file "$work/station.token" \
        --sim --sim-flash "$work/station-3/.handset-sim/faulty.bin" --sim-arg --stuck-bit --sim-arg 0x6FFF8:0xFF \
        flash --verify "$work/station-3/App.q810.mot" >"$work/station-3/faulty.log" 2>&1 || true
) &
three=$!
wait "$one" "$two" "$three"
for n in 1 2 3; do
    echo "--- station $n"
    tail -n 3 "$work/station-$n/out.log"
done
tail -n 2 "$work/station-3/faulty.log"

echo
echo "The line's summary (GET $url/api/v1/summary):"
/usr/bin/python3 - "$url" <<'EOF'
import json
import sys
import urllib.request

with urllib.request.urlopen(sys.argv[1] + "/api/v1/summary", timeout=10) as reply:
    summary = json.load(reply)
print(f"{'STATION':<20} {'PORT':<8} {'HANDSETS':>8} {'PASSES':>6} {'FAILS':>5} {'FPY':>6}  FAILURES")
for g in summary["groups"]:
    failures = "; ".join(f"{f['status']} {f['status_text'] or '(no Status code: a mismatch)'} x{f['count']}"
                         for f in g["failures"])
    print(f"{g['station']:<20} {g['port']:<8} {g['handsets']:>8} {g['passes']:>6} {g['fails']:>5} "
          f"{g['first_pass_yield'] * 100:>5.0f}%  {failures}")
EOF

if [ -t 0 ]; then
    echo
    echo "The dashboard: $url/  (press Enter to stop the server and remove the line)"
    read -r _
fi
