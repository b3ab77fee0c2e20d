#!/bin/sh
# The line record from Windows: borvane.exe under Wine flashes the Linux handset simulator
# through COM5 with --line, and its record reaches the Linux borvane-line on a real
# PostgreSQL (the scratch cluster of tests/line/postgres.sh, whose state folder PG_STATE
# names) field for field as the station keeps it. A second flash while the server cannot
# be reached stays pending; `records --pending` lists it and `records push` sends it. An
# https:// server is refused at once, since the Windows build has no TLS. Run inside the
# Wine session of wine_session.sh.
#
#   tests/windows/line.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR PG_STATE
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR PG_STATE" >&2
    exit 2
fi
LINUX=$(cd "$1" && pwd)
WINDOWS=$(cd "$2" && pwd)
CONNINFO=$(cat "$3/conninfo")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK="$WINDOWS/line-test"
LINK="$WINDOWS/ports/com5"
SERVER="$LINUX/line/borvane-line"

for f in "$LINUX/bin/handset-sim" "$LINUX/bin/borvane" "$SERVER" \
         "$WINDOWS/bin/borvane.exe" "$WINDOWS/bin/borvane.dll"; do
    if [ ! -e "$f" ]; then
        echo "line: $f is missing: build both (make build windows)" >&2
        exit 1
    fi
done

rm -rf "$WORK"
mkdir -p "$WORK/start"
cp -R "$ROOT/examples/." "$WORK/start/"

fail() {
    echo "line: $*" >&2
    for f in "$WORK"/*.err "$WORK/server.log"; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
    done
    exit 1
}

# The server on a free port of the loopback, with its own station and viewer (named after
# this run, so that a second run in the same cluster adds its own).
STATION="wine-station-$$"
"$SERVER" migrate --db "$CONNINFO" 2> "$WORK/migrate.err" || fail "migrate failed"
"$SERVER" station add "$STATION" --db "$CONNINFO" > "$WORK/start/station.token" \
    2> "$WORK/station.err" || fail "station add failed"
VIEWER=$("$SERVER" viewer add "office-$$" --db "$CONNINFO" 2> "$WORK/viewer.err") ||
    fail "viewer add failed"
"$SERVER" serve --db "$CONNINFO" --listen 127.0.0.1:0 > "$WORK/server.out" \
    2> "$WORK/server.log" &
SERVER_PID=$!

. "$(dirname "$0")/sim_link.sh"
stop_all() {
    stop_sim
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
}
trap stop_all EXIT

tries=0
while ! grep -q "listening on " "$WORK/server.out" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 "$SERVER_PID" 2>/dev/null; then
        fail "borvane-line did not start"
    fi
    sleep 0.1
done
URL=$(sed -n 's/^.*listening on //p' "$WORK/server.out" | head -n 1)

start_sim line "$WORK/start/flashdev/Q810-2dev.ini"

win() {
    winepath -w "$1" 2>/dev/null
}
START=$(win "$WORK/start")
APP=$(win "$(ls "$WORK"/start/App.*.mot | head -n 1)")
TOKEN_FILE=$(win "$WORK/start/station.token")
RECORD="$WORK/start/borvane-records.sqlite"

# borvane.exe NAME ARGS...: its output in NAME.out and NAME.err; its exit code in RC.
borvane() {
    name=$1
    shift
    printf '$ wine borvane.exe %s\n' "$*"
    RC=0
    wine "$WINDOWS/bin/borvane.exe" -C "$START" --station "$STATION" "$@" < /dev/null \
        > "$WORK/$name.out" 2> "$WORK/$name.err" || RC=$?
}

# A flash that forwards as it goes: the record is on the server when borvane.exe ends.
borvane flash --port COM5 --line "$URL" --line-token-file "$TOKEN_FILE" flash "$APP"
[ "$RC" -eq 0 ] || fail "the forwarding flash ended with $RC"
grep -q "Line server: 1 record taken\." "$WORK/flash.err" || fail "the flash did not say its record was taken"

# Field for field: the server's record and the station's own (read by the Linux build).
"$LINUX/bin/borvane" --records "$RECORD" --json records < /dev/null > "$WORK/local.json"
python3 - "$URL" "$VIEWER" "$STATION" "$WORK/local.json" <<'PY' || fail "the server's record differs"
import json, sys, urllib.request
url, viewer, station, local_file = sys.argv[1:5]
request = urllib.request.Request(url + "/api/v1/records?station=" + station,
                                 headers={"Authorization": "Bearer " + viewer})
served = json.load(urllib.request.urlopen(request, timeout=30))["records"]
local = json.load(open(local_file))["records"]
assert len(served) == 1 and len(local) == 1, (len(served), len(local))
s, l = served[0], local[0]
fields = ["run_id", "station", "port", "unit", "command", "started", "ended", "host",
          "operator", "profile_hash", "files", "loader_version", "stamps", "flash_id",
          "result", "status", "status_text", "bytes", "tool", "notes"]
for key in fields:
    assert s.get(key, "absent") == l.get(key, "absent"), (key, s.get(key), l.get(key))
assert abs(s["seconds"] - l["seconds"]) < 0.001, (s["seconds"], l["seconds"])
assert l["taken"] is True and l["result"] == "PASS" and l["station"] == station
assert l["tool"].startswith("borvane "), l["tool"]
print("line: the served record equals the station's, field for field")
PY

# With the server out of reach the flash is not held up; its record waits.
borvane away --port COM5 --line http://127.0.0.1:1 --line-token-file "$TOKEN_FILE" flash "$APP"
[ "$RC" -eq 0 ] || fail "the flash beside an unreachable server ended with $RC"
grep -q "1 left to send" "$WORK/away.err" || fail "the flash did not say what is left"
borvane pending --json records --pending
pending=$(python3 -c 'import json,sys; print(len(json.load(sys.stdin)["records"]))' < "$WORK/pending.out")
[ "$pending" -eq 1 ] || fail "records --pending lists $pending records, expected 1"

borvane push records push --line "$URL" --line-token-file "$TOKEN_FILE"
[ "$RC" -eq 0 ] || fail "records push ended with $RC"
# (Its line ends in CR LF: a Windows program's text output.)
tr -d '\r' < "$WORK/push.out" | grep -qx "1 taken, 0 already there, 0 left" || fail "records push said: $(cat "$WORK/push.out")"
borvane pending-after --json records --pending
pending=$(python3 -c 'import json,sys; print(len(json.load(sys.stdin)["records"]))' < "$WORK/pending-after.out")
[ "$pending" -eq 0 ] || fail "records --pending lists $pending records after the push"
python3 - "$URL" "$VIEWER" "$STATION" <<'PY' || fail "the server does not hold both records once"
import json, sys, urllib.request
url, viewer, station = sys.argv[1:4]
request = urllib.request.Request(url + "/api/v1/records?station=" + station,
                                 headers={"Authorization": "Bearer " + viewer})
served = json.load(urllib.request.urlopen(request, timeout=30))["records"]
assert len(served) == 2 and len({r["run_id"] for r in served}) == 2, served
PY

# No TLS in the Windows build: an https:// server is refused before any run.
borvane tls --port COM5 --line https://127.0.0.1:1 --line-token-file "$TOKEN_FILE" flash "$APP"
[ "$RC" -ne 0 ] || fail "an https:// line server was taken"
grep -q "plain HTTP" "$WORK/tls.err" || fail "the refusal of https:// does not say why"

# The token is in no output.
TOKEN=$(cat "$WORK/start/station.token")
if grep -qF "$TOKEN" "$WORK"/*.out "$WORK"/*.err "$WORK/server.log"; then
    fail "the station's token was written out"
fi
echo "PASS: borvane.exe forwarded its records to the Linux line server"
