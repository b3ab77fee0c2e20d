#!/bin/sh
# The station in borvane.exe under Wine: four COM ports (COM5..COM8, pseudo-terminal links
# that Wine maps as COM ports) to four Linux handset-sims, one worker process per port.
#   1. flash on four ports, one handset faulted: three PASS, one FAIL, exit 1, one record
#      each;
#   2. --watch with swapped handsets and --max-units: the station ends by itself, every
#      handset flashed once, one JSON line and one record each;
#   3. --watch, one worker ended from outside (TerminateProcess, by taskkill /F): its port
#      ends with a FAIL line and takes no more, the other ports go on; one Ctrl-C then
#      ends the station (its workers must hear the request to take no new handset);
#   4. --watch with slow handsets: a first Ctrl-C lets the running handsets go on, a second
#      stops every one now (exit 130, each handset INTERRUPTED and recorded).
# Ctrl-C is SIGINT to the station's Wine process, which Wine delivers to the program as
# the console's Ctrl-C event (the handler of SetConsoleCtrlHandler). Run inside the Wine
# session of wine_session.sh.
#
#   tests/windows/station.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR" >&2
    exit 2
fi
LINUX=$(cd "$1" && pwd)
WINDOWS=$(cd "$2" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK="$WINDOWS/station-test"
PORTS="5 6 7 8"

for f in "$LINUX/bin/handset-sim" "$LINUX/bin/borvane" "$WINDOWS/bin/borvane.exe" \
         "$WINDOWS/bin/borvane.dll"; do
    if [ ! -e "$f" ]; then
        echo "station: $f is missing: build both (make build windows)" >&2
        exit 1
    fi
done

fail() {
    echo "station: $*" >&2
    for f in "$WORK"/*.out "$WORK"/*.err; do
        [ -s "$f" ] || continue
        echo "--- $f" >&2
        tail -n 40 "$f" >&2
    done
    exit 1
}

SIM_PIDS=""
STATION_PID=""
stop_all() {
    if [ -n "$STATION_PID" ]; then
        kill -KILL "$STATION_PID" 2> /dev/null || true
        wait "$STATION_PID" 2> /dev/null || true
    fi
    for p in $SIM_PIDS; do
        kill "$p" 2> /dev/null || true
        wait "$p" 2> /dev/null || true
    done
    SIM_PIDS=""
}
trap stop_all EXIT

# start_sims SCENARIO FAULTED_PORT [SIM OPTIONS...]: a fresh erased handset-sim on each of
# COM5..COM8 with the options given; the one on FAULTED_PORT (0: none) answers the second
# block wrongly. Each writes its handsets' counts to SCENARIO-comN.stats.
start_sims() {
    scenario=$1
    faulted=$2
    shift 2
    stop_all
    # Each scenario's own record and run folder.
    rm -rf "$RECORD" "$RECORD-wal" "$RECORD-shm" "$WORK/start/borvane-runs"
    for n in $PORTS; do
        link="$WINDOWS/ports/com$n"
        rm -f "$link" "$WORK/$scenario-com$n.bin"
        fault=""
        if [ "$n" = "$faulted" ]; then fault="--wrong-block 2"; fi
        # shellcheck disable=SC2086 # the fault is two words or none
        "$LINUX/bin/handset-sim" --layout "$WORK/start/flashdev/Q810-2dev.ini" \
            --flash "$WORK/$scenario-com$n.bin" --link "$link" \
            --stats "$WORK/$scenario-com$n.stats" $fault "$@" \
            > "$WORK/sim-com$n.out" 2> "$WORK/sim-com$n.err" &
        SIM_PIDS="$SIM_PIDS $!"
        eval "SIM_PID_$n=$!"
    done
    for n in $PORTS; do
        tries=0
        while [ ! -s "$WORK/sim-com$n.out" ] || [ ! -L "$WINDOWS/ports/com$n" ]; do
            tries=$((tries + 1))
            [ $tries -le 100 ] || fail "handset-sim on COM$n did not start"
            sleep 0.1
        done
    done
}

# wait_for SECONDS WHAT CMD...: until CMD succeeds, or fail.
wait_for() {
    limit=$(($1 * 10))
    what=$2
    shift 2
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ $tries -le $limit ] || fail "waited $((limit / 10)) s for $what"
        sleep 0.1
    done
}

rm -rf "$WORK"
mkdir -p "$WORK/start"
cp -R "$ROOT/examples/." "$WORK/start/"
win() {
    winepath -w "$1" 2> /dev/null
}
START=$(win "$WORK/start")
APP=$(win "$(ls "$WORK"/start/App.*.mot | head -n 1)")
RECORD="$WORK/start/borvane-records.sqlite"
PORT_ARGS="--port COM5 --port COM6 --port COM7 --port COM8"

# station NAME ARGS...: borvane.exe on the four ports in the background, its output in
# NAME.out and NAME.err; STATION_PID is its Wine process.
station() {
    name=$1
    shift
    # shellcheck disable=SC2086 # the ports' words
    wine "$WINDOWS/bin/borvane.exe" -C "$START" $PORT_ARGS "$@" \
        < /dev/null > "$WORK/$name.out" 2> "$WORK/$name.err" &
    STATION_PID=$!
}

# finish SECONDS: waits for the station to end (killed after SECONDS); sets STATUS.
finish() {
    waited=0
    while kill -0 "$STATION_PID" 2> /dev/null; do
        waited=$((waited + 1))
        [ $waited -le $(($1 * 10)) ] || fail "the station did not end within $1 s"
        sleep 0.1
    done
    STATUS=0
    wait "$STATION_PID" || STATUS=$?
    STATION_PID=""
}

# check NAME PYTHON: the Python program run on NAME.out's JSON Lines (in "lines"); it fails
# the test with its message.
check() {
    python3 - "$WORK/$1.out" "$2" << 'EOF' || fail "$1: the check failed"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
handsets = [l for l in lines if l.get("type") == "handset"]
exec(sys.argv[2])
EOF
}

records() {
    "$LINUX/bin/borvane" --records "$RECORD" --json records < /dev/null
}

# 1. Four handsets, one faulted.
start_sims flash 8
station flash flash "$APP"
finish 240
[ "$STATUS" -eq 1 ] || fail "flash: exit status $STATUS, expected 1"
grep -q "FAIL: 1 of 4 handsets did not pass: COM8" "$WORK/flash.out" || fail "flash: no summary"
records | python3 -c '
import json, sys
found = sorted((r["port"], r["result"]) for r in json.load(sys.stdin)["records"])
want = [("COM5", "PASS"), ("COM6", "PASS"), ("COM7", "PASS"), ("COM8", "FAIL")]
assert found == want, found' || fail "flash: the records are not one per handset"
# Each port's log in the run folder, under a name that is a file: on Windows "COM5.log"
# would be the serial port COM5 itself.
for n in $PORTS; do
    grep -q "Get the LOADER Version" "$WORK"/start/borvane-runs/*/COM"$n"-port.log ||
        fail "flash: COM$n's log is not in the run folder"
done
for n in 5 6 7; do
    if grep -q "protocol violation" "$WORK/sim-com$n.err"; then
        fail "flash: the handset on COM$n was sent bytes of no protocol"
    fi
done
echo "1. flash: three PASS, COM8 FAIL, four records, four logs"

# A backup per port named after it: "{port}" becomes "COM5-port", as "COM5.bin" would be
# the serial port.
mkdir -p "$WORK/backups"
wine "$WINDOWS/bin/borvane.exe" -C "$START" --port COM5 --port COM6 backup \
    -o "$(win "$WORK/backups")\\{port}.bin" < /dev/null > "$WORK/backup.out" 2> "$WORK/backup.err" ||
    fail "backup: exit status $?"
stop_all  # the simulators save their flash as they end
for n in 5 6; do
    cmp "$WORK/backups/COM$n-port.bin" "$WORK/flash-com$n.bin" ||
        fail "backup: COM$n-port.bin is not the handset's flash"
done
echo "1. backup -o {port}.bin: COM5-port.bin and COM6-port.bin, each its handset's flash"

# 2. --watch with handsets swapped, ended by --max-units. Without the wake-up byte (the
# examples' config.ini) a port takes its handset as gone once the line has been quiet for
# 3 s, and a new handset greets 0.6 s after it is switched on: the pause between two is
# longer than that.
start_sims watch 0 --remove-after-reset 0.3 --swap-pause 3.5
station watch --watch --max-units 6 --json flash "$APP"
finish 300
[ "$STATUS" -eq 0 ] || fail "watch: exit status $STATUS, expected 0"
check watch '
summary = lines[-1]
assert summary["type"] == "summary", summary
units = summary["totals"]["handsets"]
# Handsets under way when the sixth ended finish too: at most one more per other port.
assert 6 <= units <= 9 and len(handsets) == units, (units, len(handsets))
assert all(h["result"] == "PASS" for h in handsets), handsets'
python3 - "$WORK" << 'EOF' || fail "watch: a handset was flashed twice"
import json, sys
for n in (5, 6, 7, 8):
    for line in open(f"{sys.argv[1]}/watch-com{n}.stats"):
        h = json.loads(line)
        assert h["programmed"] <= 1, (n, h)
EOF
echo "2. --watch --max-units 6: $(grep -c '"handset"' "$WORK/watch.out") handsets, each once"

# 3. --watch; a worker ended from outside between two handsets; one Ctrl-C ends the
# station. The handsets stay attached until the simulator is told to swap one (SIGUSR1),
# so that every worker is waiting for its handset to go when one of them is ended.
start_sims kill 0 --swap-pause 3.5
station kill --watch --json flash "$APP"
handsets_seen() {
    seen=$(grep -c '"handset"' "$WORK/kill.out" 2> /dev/null || true)
    [ "${seen:-0}" -ge "$1" ]
}
wait_for 180 "four handsets" handsets_seen 4
# The workers are the borvane.exe processes besides the station, whose Windows process id
# ends its run folder's name.
station_id=$(ls "$WORK/start/borvane-runs" | sed -n 's/.*-\([0-9]*\)$/\1/p')
[ -n "$station_id" ] || fail "kill: no run folder"
victim=$(wine wmic process get Name,ParentProcessId,ProcessId < /dev/null 2> /dev/null |
    iconv -f UTF-16 -t UTF-8 | tr -d '\r' |
    awk -v station="$station_id" 'tolower($1) == "borvane.exe" && $2 == station { print $3 }' |
    head -n 1)
[ -n "$victim" ] || fail "kill: no worker of process $station_id listed by wmic"
wine taskkill /F /PID "$victim" < /dev/null > "$WORK/taskkill.out" 2>&1 ||
    fail "kill: taskkill /F /PID $victim failed"
killed_line() {
    grep -q "ended without a result" "$WORK/kill.out"
}
wait_for 30 "the ended worker's FAIL line" killed_line
killed=$(python3 -c 'import json, sys
print([l["port"] for l in map(json.loads, open(sys.argv[1])) if "ended without" in l.get("message", "")][0])' \
    "$WORK/kill.out")
# The other ports take a new handset each.
for n in $PORTS; do
    [ "COM$n" = "$killed" ] || eval "kill -USR1 \$SIM_PID_$n"
done
wait_for 180 "three more handsets" handsets_seen 8
kill -INT "$STATION_PID"
finish 120
[ "$STATUS" -eq 1 ] || fail "kill: exit status $STATUS, expected 1 (a worker failed)"
check kill '
failed = [h for h in handsets if h["result"] != "PASS"]
assert len(failed) == 1, failed
port = failed[0]["port"]
assert "ended without a result" in failed[0]["message"], failed[0]
after = handsets[handsets.index(failed[0]) + 1:]
assert sorted(h["port"] for h in after) == sorted({"COM5", "COM6", "COM7", "COM8"} - {port}), after
assert all(h["result"] == "PASS" and h["unit"] == 2 for h in after), after
assert lines[-1]["type"] == "summary" and lines[-1]["totals"]["failed"] == 1, lines[-1]
print(f"3. {port} ended from outside: FAIL; {len(after)} handsets on the other ports after it")'
grep -q "No new handset (Ctrl-C)" "$WORK/kill.err" || fail "kill: the Ctrl-C was not shown"

# 4. Slow handsets: the first Ctrl-C lets them run, the second stops every one now.
start_sims stop 0 --pace-baud 19200
station stop --watch --json --no-verify flash "$APP"
all_running() {
    for n in $PORTS; do
        grep -q "^\[COM$n\] program" "$WORK/stop.err" || return 1
    done
}
wait_for 120 "four handsets programming" all_running
kill -INT "$STATION_PID"
sleep 1
kill -0 "$STATION_PID" 2> /dev/null || fail "stop: the first Ctrl-C ended the station"
kill -INT "$STATION_PID"
finish 60
[ "$STATUS" -eq 130 ] || fail "stop: exit status $STATUS, expected 130"
check stop '
assert len(handsets) == 4 and all(h["result"] == "INTERRUPTED" for h in handsets), handsets
assert lines[-1]["result"] == "INTERRUPTED", lines[-1]'
grep -q "Stopping every handset now" "$WORK/stop.err" || fail "stop: the stop was not shown"
interrupted=$(records | python3 -c '
import json, sys
print(sum(1 for r in json.load(sys.stdin)["records"] if r["result"] == "INTERRUPTED"))')
[ "$interrupted" -eq 4 ] || fail "stop: $interrupted interrupted runs recorded, expected 4"
echo "4. two Ctrl-C: every handset INTERRUPTED and recorded, exit 130"
echo "PASS: the station on Windows"
