#!/usr/bin/env bash
# A station's scaling: N simulated handsets paced at 460800 baud flashed by one borvane
# command (one worker process each), for N = 1, 2, 4, 8. Prints the wall time, its ratio
# to one handset (goal: at most 1.1) and the tool's own CPU per handset (goal: under 1 %
# of a core). The simulators are started here, so the CPU measured is borvane's alone.
#
#   bench/station/run.sh BUILD_DIR [N...]
set -euo pipefail

BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [N...]}" && pwd)
shift || true
COUNTS=${*:-1 2 4 8}
HERE=$(cd "$(dirname "$0")" && pwd)
EXAMPLES="$HERE/../../examples"
cmake --build "$BUILD" --target borvane_cli borvane handset-sim -j2 >/dev/null

WORK=$(mktemp -d /tmp/borvane-station-bench-XXXXXX)
SIMS=()
cleanup() {
    for pid in "${SIMS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
cp -r "$EXAMPLES" "$WORK/start"

printf '%4s %10s %8s %16s\n' N WALL_S RATIO CPU_PER_HANDSET
base=""
for n in $COUNTS; do
    ports=()
    SIMS=()
    for i in $(seq 1 "$n"); do
        out="$WORK/sim-$n-$i.out"
        "$BUILD/bin/handset-sim" --layout "$WORK/start/flashdev/Q810-2dev.ini" \
            --flash "$WORK/flash-$n-$i.bin" --wakeup --pace-baud 460800 >"$out" 2>/dev/null &
        SIMS+=($!)
        for _ in $(seq 1 50); do [ -s "$out" ] && break; sleep 0.1; done
        ports+=(--port "$(head -n1 "$out")")
    done
    # %e wall seconds, %U + %S CPU seconds of borvane and its workers
    (cd "$WORK/start" && /usr/bin/time -f "%e %U %S" -o "$WORK/time" \
        "$BUILD/bin/borvane" -C "$WORK/start" --no-records --quiet --turbo "${ports[@]}" \
        flash App.q810.mot >/dev/null)
    read -r wall user sys <"$WORK/time"
    for pid in "${SIMS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -z "$base" ] && base=$wall
    awk -v n="$n" -v w="$wall" -v b="$base" -v u="$user" -v s="$sys" 'BEGIN {
        printf "%4d %10.2f %8.3f %15.2f%%\n", n, w, w / b, 100 * (u + s) / w / n }'
done
