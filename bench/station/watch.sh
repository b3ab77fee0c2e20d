#!/usr/bin/env bash
# A station that runs itself (borvane --watch) on 8 simulated handsets paced at 460800
# baud (--turbo), against the measures it is held to:
#
#   answer  from a new handset's first response to the loader download request, p95
#           (goal: at most 0.5 s), taken by the simulators (--stats answer_ms)
#   rate    handsets per hour per port, against back-to-back single 'flash' runs on the
#           same ports (goal: within 2 %); the operator's swap time (--remove-after-reset
#           plus --swap-pause) is shown, and the comparison is made without it too
#   idle    CPU of the station and its workers while 8 ports wait for a handset (goal:
#           under 1 % of one core in total), without and with the wake-up byte
#   long    handsets swapped every 20 s for SECONDS (default 600): no handset flashed
#           twice, one record per handset, none lost, resident memory growth of the
#           station and its workers (goal: under 1 MiB)
#
#   bench/station/watch.sh BUILD_DIR [answer|rate|idle|long|all] [SECONDS]
set -euo pipefail

BUILD=$(cd "${1:?usage: watch.sh BUILD_DIR [answer|rate|idle|long|all] [SECONDS]}" && pwd)
WHAT=${2:-all}
LONG_SECONDS=${3:-600}
PORTS=8
UNITS_PER_PORT=${UNITS_PER_PORT:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
EXAMPLES="$HERE/../../examples"
cmake --build "$BUILD" --target borvane_cli borvane handset-sim -j2 >/dev/null

WORK=$(mktemp -d /tmp/borvane-watch-bench-XXXXXX)
SIMS=()
stop_sims() {
    for pid in "${SIMS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${SIMS[@]}"; do wait "$pid" 2>/dev/null || true; done
    SIMS=()
}
cleanup() {
    stop_sims
    [ -n "${KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
cp -r "$EXAMPLES" "$WORK/start"
START="$WORK/start"
FIRMWARE="$START/App.q810.mot"

# start_sims TAG ARGS...: 8 simulators, their ports in PORT_ARGS, stats in $WORK/TAG-I.jsonl
start_sims() {
    local tag=$1
    shift
    PORT_ARGS=()
    for i in $(seq 1 "$PORTS"); do
        local out="$WORK/$tag-$i.out"
        "$BUILD/bin/handset-sim" --layout "$START/flashdev/Q810-2dev.ini" \
            --flash "$WORK/$tag-$i.bin" --stats "$WORK/$tag-$i.jsonl" "$@" >"$out" 2>/dev/null &
        SIMS+=($!)
        for _ in $(seq 1 50); do [ -s "$out" ] && break; sleep 0.1; done
        PORT_ARGS+=(--port "p$i=$(head -n1 "$out")")
    done
}

# cpu_ticks PID...: user + system clock ticks of the processes
cpu_ticks() {
    local total=0
    for pid in "$@"; do
        [ -r "/proc/$pid/stat" ] || continue
        local t
        t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
        total=$((total + t))
    done
    echo "$total"
}

# station_pids PARENT: the station and its workers
station_pids() {
    echo "$1"
    pgrep -P "$1" || true
}

rss_kib() {
    local total=0
    for pid in "$@"; do
        local r
        r=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
        total=$((total + ${r:-0}))
    done
    echo "$total"
}

# The answers of every handset that was taken up, p50 and p95 in seconds, and where the
# time went (the simulators' timeline, from the first response): the port closing it
# (when it is not handed over open), the kernel opening it, the kernel's first byte (its
# wake-up byte, after the opening pause where it makes one), the download request; and
# from the handset being switched on to its first response.
answer_figures() {
    cat "$WORK"/"$1"-*.jsonl | python3 -c '
import json, sys
rows = [j for j in map(json.loads, filter(None, sys.stdin)) if j["answer_ms"] >= 0]
if not rows: print("no handset was taken up"); sys.exit()
def pct(key, q, rows=rows):
    ms = sorted(r[key] for r in rows if r.get(key, -1) >= 0)
    return ms[min(len(ms) - 1, int(q * len(ms)))] / 1000 if ms else float("nan")
ms = sorted(r["answer_ms"] for r in rows)
print("%d handsets: first response to download request p50 %.3f s, p95 %.3f s, max %.3f s"
      % (len(ms), pct("answer_ms", 0.5), pct("answer_ms", 0.95), ms[-1] / 1000))
steps = [("closed_ms", "port closed"), ("reopened_ms", "kernel opened"),
         ("spoke_ms", "kernel first byte"), ("answer_ms", "download request")]
print("  from the first response, p50/p95 s: " + ", ".join(
      "%s %.3f/%.3f" % (name, pct(k, 0.5), pct(k, 0.95)) for k, name in steps
      if any(r.get(k, -1) >= 0 for r in rows)))
later = [r for r in rows if r["handset"] > 1]
print("  switched on to first response (swapped handsets), p50/p95 s: %.3f/%.3f; "
      "switched on to download request p50/p95 s: %.3f/%.3f" % (
      pct("switched_on_ms", 0.5, later), pct("switched_on_ms", 0.95, later),
      *[sorted(r["switched_on_ms"] + r["answer_ms"] for r in later)[min(len(later) - 1, int(q * len(later)))] / 1000
        if later else float("nan") for q in (0.5, 0.95)]))'
}

REMOVE=0.3
PAUSE=1.5
watch_run() {  # watch_run TAG: UNITS_PER_PORT handsets per port, swapped by the simulators
    start_sims "$1" --wakeup --pace-baud 460800 --remove-after-reset "$REMOVE" --swap-pause "$PAUSE"
    local t0 t1
    t0=$(date +%s.%N)
    "$BUILD/bin/borvane" -C "$START" --no-records --quiet --json --turbo --no-verify --watch \
        --max-units $((PORTS * UNITS_PER_PORT)) "${PORT_ARGS[@]}" flash "$FIRMWARE" \
        >"$WORK/$1.jsonl" 2>/dev/null || true
    t1=$(date +%s.%N)
    stop_sims
    WATCH_WALL=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
}

measure_answer() {
    echo "== answer: $PORTS ports, --turbo, handsets swapped ($REMOVE s after the reset, next $PAUSE s later)"
    watch_run answer
    answer_figures answer
}

measure_rate() {
    echo "== rate: $UNITS_PER_PORT handsets per port on $PORTS ports"
    watch_run rate
    local units
    units=$(grep -c '"type":"handset"' "$WORK/rate.jsonl" || true)
    # Back to back: each port's single runs one after the other, the ports at once. The
    # simulated handset stays and answers again, as a new one would.
    start_sims single --wakeup --pace-baud 460800
    local t0 t1
    t0=$(date +%s.%N)
    local pids=()
    for i in $(seq 0 $((PORTS - 1))); do
        (for _ in $(seq 1 "$UNITS_PER_PORT"); do
            "$BUILD/bin/borvane" -C "$START" --no-records --quiet --turbo --no-verify \
                "${PORT_ARGS[@]:$((2 * i)):2}" flash "$FIRMWARE" >/dev/null 2>&1 || true
        done) &
        pids+=($!)
    done
    wait "${pids[@]}"
    t1=$(date +%s.%N)
    stop_sims
    local single_wall
    single_wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    python3 - "$units" "$WATCH_WALL" "$single_wall" "$UNITS_PER_PORT" "$REMOVE" "$PAUSE" <<'PY'
import sys
units, watch, single, per_port, remove, pause = map(float, sys.argv[1:])
ports = 8
w_rate = units / ports / watch * 3600
s_rate = per_port / single * 3600
swap = remove + pause
w_net = per_port * 3600 / (watch - per_port * swap) if watch > per_port * swap else float("nan")
print("watch:        %d handsets in %.1f s: %.1f handsets/h per port" % (units, watch, w_rate))
print("single runs:  %d per port in %.1f s: %.1f handsets/h per port" % (per_port, single, s_rate))
print("watch / single: %.3f; without the operator's %.1f s swap per handset: %.3f"
      % (w_rate / s_rate, swap, w_net / s_rate))
PY
}

# idle_cpu SETTLE LABEL SIM_ARGS... -- STATION_ARGS...: the station's CPU over 30 s, once
# it has run SETTLE seconds
idle_cpu() {
    local settle=$1 label=$2
    shift 2
    local sim_args=()
    while [ "$1" != -- ]; do sim_args+=("$1"); shift; done
    shift
    echo "== idle: $PORTS ports $label"
    start_sims idle "${sim_args[@]}"
    "$BUILD/bin/borvane" -C "$START" --no-records --quiet --watch "$@" "${PORT_ARGS[@]}" \
        flash "$FIRMWARE" >/dev/null 2>&1 &
    local station=$!
    sleep "$settle"
    local pids a b ran
    mapfile -t pids < <(station_pids "$station")
    ran=$(cat "$WORK"/idle-*.jsonl | grep -c '"present":false' || true)
    a=$(cpu_ticks "${pids[@]}")
    sleep 30
    b=$(cpu_ticks "${pids[@]}")
    kill -INT "$station"
    wait "$station" || true
    stop_sims
    local hz
    hz=$(getconf CLK_TCK)
    [ "$ran" -gt 0 ] && echo "handsets that had run and gone when the measure began: $ran"
    echo "station and ${#pids[@]} processes: $(awk -v a="$a" -v b="$b" -v hz="$hz" 'BEGIN { printf "%.2f", 100 * (b - a) / hz / 30 }') % of one core"
}

measure_idle() {
    idle_cpu 5 "waiting for a handset (no wake-up byte)" --boot-silent --
    idle_cpu 5 "waiting for a handset --turbo" --boot-silent --wakeup -- --turbo
    # After the first handset has run and gone, with the wake-up byte the port itself
    # sends a wake-up byte every 200 ms until the next handset answers.
    idle_cpu 30 "waiting for the next handset --turbo (a handset ran and went)" --wakeup \
        --pace-baud 460800 --remove-after-reset 0.3 --swap-pause 100000 -- --turbo --no-verify
}

measure_long() {
    echo "== long: $PORTS ports, a handset every 20 s per port, $LONG_SECONDS s"
    # App at 460800 takes about 10 s here; the rest of each 20 s is the operator's.
    start_sims long --wakeup --pace-baud 460800 --remove-after-reset 2 --swap-pause 6
    "$BUILD/bin/borvane" -C "$START" --records "$WORK/long.sqlite" --quiet --json --turbo \
        --no-verify --watch "${PORT_ARGS[@]}" flash "$FIRMWARE" >"$WORK/long.jsonl" 2>/dev/null &
    local station=$!
    sleep 60
    local pids
    mapfile -t pids < <(station_pids "$station")
    # Resident memory rises and falls with each worker's run (the kernel's image buffers
    # are held only while a handset runs), so one sample against another says little:
    # every 5 s a sample, and the lowest and the highest of each 5 minutes are compared.
    local t_end=$((SECONDS + LONG_SECONDS - 60))
    : >"$WORK/rss.txt"
    while [ "$SECONDS" -lt "$t_end" ]; do
        echo "$SECONDS $(rss_kib "${pids[@]}")" >>"$WORK/rss.txt"
        sleep 5
    done
    kill -INT "$station"
    wait "$station" || true
    stop_sims
    local lines records twice flashed
    lines=$(grep -c '"type":"handset"' "$WORK/long.jsonl" || true)
    records=$("$BUILD/bin/borvane" --records "$WORK/long.sqlite" records --limit 0 --csv | tail -n +2 | wc -l)
    twice=$(cat "$WORK"/long-*.jsonl | grep -c '"programmed":[2-9]' || true)
    flashed=$(cat "$WORK"/long-*.jsonl | grep -c '"programmed":1' || true)
    echo "handsets reported: $lines, records: $records, flashed once: $flashed, flashed twice: $twice"
    python3 - "$WORK/rss.txt" <<'PY'
import sys
rows = [tuple(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
t0 = rows[0][0]
windows = {}
for t, kib in rows:
    windows.setdefault((t - t0) // 300, []).append(kib)
spans = [(min(v), max(v)) for _, v in sorted(windows.items())]
print("resident memory of the station and its workers, KiB, lowest/highest of each 5 min "
      "from 60 s on (%d samples): %s" % (len(rows), " ".join("%d/%d" % s for s in spans)))
print("growth from the first 5 min to the last: lowest %+d KiB, highest %+d KiB"
      % (spans[-1][0] - spans[0][0], spans[-1][1] - spans[0][1]))
PY
    answer_figures long
}

# The machine's load beside every figure: the benches share it with other work.
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
trap 'echo "load at the end: $(cut -d" " -f1-3 /proc/loadavg)"; cleanup' EXIT

case "$WHAT" in
    answer) measure_answer ;;
    rate) measure_rate ;;
    idle) measure_idle ;;
    long) measure_long ;;
    all) measure_answer; measure_rate; measure_idle; measure_long ;;
    *) echo "unknown measure $WHAT" >&2; exit 2 ;;
esac
