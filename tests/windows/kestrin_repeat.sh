#!/bin/sh
# kestrin.exe's "Repeat for the next handset" under Wine against the Linux handset
# simulator on COM5: the simulated operator removes each handset 0.3 s after its reset and
# switches a new one on 4 s later. The dialog test RepeatTakesTwoHandsetsOnACom drives the
# Win32 dialog through two handsets and an Abort; this script then reads the simulator's
# counts: two handsets flashed, none of them twice. Run inside the Wine session of
# wine_session.sh.
#
#   tests/windows/kestrin_repeat.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR PROGRAM REPORT_XML
set -eu

if [ $# -ne 4 ]; then
    echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR PROGRAM REPORT_XML" >&2
    exit 2
fi
LINUX=$(cd "$1" && pwd)
WINDOWS=$(cd "$2" && pwd)
PROGRAM=$3
REPORT=$4
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
WORK="$WINDOWS/kestrin-repeat"
LINK="$WINDOWS/ports/com5"

rm -rf "$WORK"
mkdir -p "$WORK/start"
cp -R "$ROOT/examples/." "$WORK/start/"

SIM_PID=""
stop_sim() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2> /dev/null || true
        wait "$SIM_PID" 2> /dev/null || true
    fi
}
trap stop_sim EXIT

rm -f "$LINK"
"$LINUX/bin/handset-sim" --layout "$WORK/start/flashdev/Q810-2dev.ini" --flash "$WORK/flash.bin" \
    --link "$LINK" --remove-after-reset 0.3 --swap-pause 4 --stats "$WORK/stats.jsonl" \
    > "$WORK/sim.out" 2> "$WORK/sim.err" &
SIM_PID=$!
tries=0
while [ ! -s "$WORK/sim.out" ] || [ ! -L "$LINK" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$SIM_PID" 2> /dev/null; then
        echo "kestrin_repeat: handset-sim did not start:" >&2
        cat "$WORK/sim.err" >&2
        exit 1
    fi
    sleep 0.1
done

# The dialog's start directory (config.ini, the loader, the station record) is the copy.
export KESTRIN_REPEAT_PORT=COM5
(cd "$WORK/start" && "$HERE/on_desktop.sh" "$REPORT" "$PROGRAM" \
    --gtest_filter=DialogTest.RepeatTakesTwoHandsetsOnACom)
stop_sim
SIM_PID=""
# The test must have run: a skip here would hide a repeat mode that does not work.
if grep -q '<skipped' "$REPORT"; then
    echo "kestrin_repeat: the dialog test skipped itself: $(sed -n 's/.*<skipped message="\([^"]*\)".*/\1/p' "$REPORT" | head -n 1)" >&2
    exit 1
fi

# One JSON line per handset switched on: two flashed once each, a third perhaps switched
# on and left alone by the Abort.
python3 - "$WORK/stats.jsonl" <<'PY'
import json, sys
handsets = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
programmed = [h["programmed"] for h in handsets]
if sum(programmed) != 2 or max(programmed) > 1:
    sys.exit("kestrin_repeat: handsets programmed %s, expected two handsets once each" % programmed)
PY
echo "kestrin_repeat: two handsets, each flashed once"
