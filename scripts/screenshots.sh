#!/usr/bin/env bash
# Screen grabs of the Kestrin dialog in the states an operator meets, one PNG each:
#   scripts/screenshots.sh BUILD_DIR OUT_DIR
# Starts Xvfb (a 1280x1024 screen, then a 1024x600 one), four handset simulators (a
# paced one, one whose boot ROM never answers, one with a bit that cannot be cleared, a
# plain one for repeat mode)
# and kestrin-shots (built with the tests), which drives the dialog: idle, running, pass,
# waiting (for the silent handset), stopped, failed (with its box), failed-hint (the
# failure with what to do next), error-box-abort (Abort with the kernel's box open),
# mismatch (the read-back finds the stuck bit), repeat (repeat mode asking for the handset's
# removal, with the counts) and small-screen (the dialog as it opens on 1024x600); then
# two-metre.png, the states side by side at a quarter of their size.
# Needs Xvfb (scripts/setup-deps.sh).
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

# start_sim NAME OPTIONS...: a simulator on a short link name (the kernel's port field
# holds 15 characters), printed.
start_sim() {
    local name=$1 link
    shift
    link=$(mktemp -u /tmp/bvXXXXXX)
    "$build/bin/handset-sim" --layout "$work/start/flashdev/Q810-2dev.ini" \
        --flash "$work/flash-$name.bin" --link "$link" "$@" > "$work/sim-$name.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.1; done
    [ -e "$link" ] || { echo "$0: the $name simulator did not start" >&2; cat "$work/sim-$name.log" >&2; exit 1; }
    links+=("$link")
}
links=()
start_sim paced --pace-baud 115200
start_sim silent --boot-silent
start_sim faulty --stuck-bit 0xA0C10:0xFF
start_sim plain
short=${links[0]}

. "$root/scripts/lib/xvfb-wine.sh"
# One X server at a time, each of its own size.
run_on_screen() {
    local size=$1
    shift
    (cd "$work/start" && export QT_QPA_PLATFORM=xcb && with_xvfb "$size" "$work/xvfb.log" "$@")
}

run_on_screen 1280x1024 "$build/bin/kestrin-shots" "$out" "$build/bin/libborvane.so" "$short" \
    "${links[1]}" "${links[2]}" "${links[3]}"
run_on_screen 1024x600 "$build/bin/kestrin-shots" "$out" "$build/bin/libborvane.so" "$short" small
rm -f "${links[@]}" "$out/kestrin-shots.ini"
echo "screenshots in $out"
