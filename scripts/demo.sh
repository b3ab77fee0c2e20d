#!/bin/sh
# The main job, end to end: the example firmware is flashed into the simulated handset
# over a pseudo-terminal, each file is verified byte for byte, and the whole flash is
# backed up. When the emulator simulator is built, the same flash runs over JTAG too.
#
#   scripts/demo.sh BUILD_DIR
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BORVANE="$BUILD/bin/borvane"
DEMO="$BUILD/demo"

for f in "$BORVANE" "$BUILD/bin/handset-sim" "$BUILD/bin/libborvane.so"; do
    if [ ! -e "$f" ]; then
        echo "demo: $f is missing: build first (make build)" >&2
        exit 1
    fi
done

# A fresh start directory: the examples, and no simulated handset left from earlier.
rm -rf "$DEMO"
mkdir -p "$DEMO"
cp -R "$ROOT/examples/." "$DEMO/"
rm -rf "$DEMO/.handset-sim"

APP=$(ls "$DEMO"/App.*.mot 2>/dev/null | head -n 1)
VOVU=$(ls "$DEMO"/Vovu.*.mot 2>/dev/null | head -n 1)
LP=$(ls "$DEMO"/LP.*.mot 2>/dev/null | head -n 1)
if [ -z "$APP" ] || [ -z "$VOVU" ] || [ -z "$LP" ]; then
    echo "demo: the example firmware (App.*.mot, Vovu.*.mot, LP.*.mot) is missing in examples/" >&2
    exit 1
fi

run() {
    echo
    echo "\$ borvane $*"
    "$BORVANE" -C "$DEMO" "$@"
}

# The boot core is written too, so that every byte of every file can be verified.
# Vovu is listed first: the run moves it last, as the operator program does. The
# example files do not interleave, so each verifies byte for byte after the whole set
# is flashed.
run --sim --bootcore flash "$VOVU" "$APP" "$LP"
for f in "$APP" "$VOVU" "$LP"; do
    run --sim --bootcore verify "$f"
done
run --sim backup
test -s "$DEMO/TargetGhost.Bin"
test -s "$DEMO/TargetGhost.Bin.json"
# The backup goes back in only after its manifest (length, SHA-256, layout) is checked.
run --sim restore
run --sim --bootcore --strict verify "$APP"

# JTAG: the emulator simulator stands in for the emulator library and starts the
# loader in the simulated handset through its socket.
EMULATOR=""
for candidate in "$BUILD/bin/emulator/libvexolin.so" "$BUILD/sim/emulator/libvexolin.so" \
                 "$BUILD/bin/libvexolin.so"; do
    if [ -f "$candidate" ]; then EMULATOR=$candidate; break; fi
done
if [ -n "$EMULATOR" ]; then
    cp "$EMULATOR" "$DEMO/libvexolin.so"
    printf 'handset_socket=.handset-sim/jtag.sock\n' > "$DEMO/board.pol"
    run --sim --jtag flash "$VOVU" "$APP" "$LP"
else
    echo
    echo "(the emulator simulator libvexolin.so is not built: JTAG flash left out)"
fi

echo
echo "PASS"
