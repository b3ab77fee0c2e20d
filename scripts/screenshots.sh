#!/usr/bin/env bash
# Screen grabs of the Kestrin dialog in the states an operator meets, one PNG each:
#   scripts/screenshots.sh BUILD_DIR OUT_DIR
# Starts Xvfb (a 1280x1024 screen, then a 1024x600 one), a paced handset simulator and
# kestrin-shots (built with the tests), which drives the dialog: idle, running, pass,
# stopped, failed (with its box), error-box-abort (Abort with the kernel's box open)
# and small-screen (the dialog as it opens on 1024x600). Needs Xvfb (scripts/setup-deps.sh).
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR OUT_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

for f in "$build/bin/kestrin-shots" "$build/bin/handset-sim" "$build/bin/libborvane.so"; do
    [ -e "$f" ] || { echo "$0: $f is missing; build the tests first" >&2; exit 1; }
done
command -v Xvfb > /dev/null || { echo "$0: Xvfb is missing (scripts/setup-deps.sh)" >&2; exit 1; }

work=$(mktemp -d /tmp/kestrin-shots.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The kernel reads its files from the start directory: a scratch copy of the examples.
cp -r "$root/examples" "$work/start"

short=$(mktemp -u /tmp/bvXXXXXX)
"$build/bin/handset-sim" --layout "$work/start/flashdev/Q810-2dev.ini" --flash "$work/flash.bin" \
    --link "$short" --pace-baud 115200 > "$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$short" ] && break; sleep 0.1; done
[ -e "$short" ] || { echo "$0: the simulator did not start" >&2; cat "$work/sim.log" >&2; exit 1; }

# One X server at a time, on a display number nobody uses.
run_on_screen() {
    local size=$1
    shift
    local display=
    for n in $(seq 90 140); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
    done
    [ -n "$display" ] || { echo "$0: no free X display" >&2; return 1; }
    Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp > "$work/xvfb.log" 2>&1 &
    local xvfb=$!
    pids+=($xvfb)
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
    local rc=0
    (cd "$work/start" && DISPLAY=$display QT_QPA_PLATFORM=xcb "$@") || rc=$?
    kill "$xvfb" 2> /dev/null || true
    wait "$xvfb" 2> /dev/null || true
    return $rc
}

run_on_screen 1280x1024 "$build/bin/kestrin-shots" "$out" "$build/bin/libborvane.so" "$short"
run_on_screen 1024x600 "$build/bin/kestrin-shots" "$out" "$build/bin/libborvane.so" "$short" small
rm -f "$short" "$out/kestrin-shots.ini"
echo "screenshots in $out"
