#!/bin/sh
# Screen grabs of the Win32 Kestrin dialog under Wine, one PNG per state:
#   scripts/screenshots-windows.sh BUILD_WINDOWS_DIR OUT_DIR
# Starts the Wine session of the Windows tests (COM5 mapped to a pseudo-terminal link),
# the Linux build's handset-sim on that link (paced at 460800 baud, so that the run
# is seen under way) (the Linux build is the one the Windows
# build names, BORVANE_LINUX_BUILD, else build/), and the dialog's screenshot driver
# (kestrin-shots.exe, built with the Windows tests) on an X server of its own (Xvfb) in a
# Wine desktop of 1024x768 (scripts/lib/xvfb-wine.sh). The driver runs the example
# firmware through the dialog and writes idle, running, pass, stopped, waiting (the next
# run waits for the handset the stopped run left in its loader), error-box (the kernel's
# box for a port that cannot be opened, over the usable dialog), error-box-abort (the
# same after Abort), failed-hint (the failure with what to do next) and mismatch (the
# read-back against a second simulator on COM6 whose stuck bit the block samples miss),
# then two-metre.png: the states side by side at a quarter of their size.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_WINDOWS_DIR OUT_DIR" >&2
    exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WIN=$(cd "$1" && pwd)
mkdir -p "$2"
OUT=$(cd "$2" && pwd)
LINUX=$(sed -n 's/^BORVANE_LINUX_BUILD:PATH=//p' "$WIN/CMakeCache.txt" 2>/dev/null || true)
[ -n "$LINUX" ] || LINUX="$ROOT/build"

for f in "$WIN/bin/kestrin-shots.exe" "$WIN/bin/borvane.dll" "$LINUX/bin/handset-sim"; do
    [ -e "$f" ] || { echo "$0: $f is missing: build both (make build windows)" >&2; exit 1; }
done
. "$ROOT/scripts/lib/xvfb-wine.sh"
wine_env "$WIN"
WORK=$(mktemp -d /tmp/kestrin-win-shots.XXXXXX)
LINK="$WIN/ports/com5"
FAULTY_LINK="$WIN/ports/com6"
SIM=""
FAULTY=""
finish() {
    for pid in $SIM $FAULTY; do
        kill "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    done
    "$ROOT/tests/windows/wine_session.sh" stop "$WIN"
    rm -rf "$WORK"
}
trap finish EXIT

"$ROOT/tests/windows/wine_session.sh" start "$WIN"
cp -R "$ROOT/examples" "$WORK/start"
rm -f "$LINK"
"$LINUX/bin/handset-sim" --layout "$WORK/start/flashdev/Q810-2dev.ini" --flash "$WORK/flash.bin" \
    --link "$LINK" --pace-baud 460800 > "$WORK/sim.out" 2> "$WORK/sim.err" &
SIM=$!
tries=0
while [ ! -L "$LINK" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$SIM" 2> /dev/null; then
        echo "$0: handset-sim did not start:" >&2
        cat "$WORK/sim.err" >&2
        exit 1
    fi
    sleep 0.1
done

rm -f "$FAULTY_LINK"
"$LINUX/bin/handset-sim" --layout "$WORK/start/flashdev/Q810-2dev.ini" --flash "$WORK/faulty.bin" \
    --link "$FAULTY_LINK" --stuck-bit 0xA0C10:0xFF > "$WORK/faulty.out" 2> "$WORK/faulty.err" &
FAULTY=$!
tries=0
while [ ! -L "$FAULTY_LINK" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$FAULTY" 2> /dev/null; then
        echo "$0: the second handset-sim did not start:" >&2
        cat "$WORK/faulty.err" >&2
        exit 1
    fi
    sleep 0.1
done

# The driver from a copy beside borvane.dll; the start directory is the examples' copy.
cp "$WIN/bin/kestrin-shots.exe" "$WIN/bin/borvane.dll" "$WORK/"
rm -f "$OUT"/*.png "$OUT/shots.log"
(cd "$WORK/start" && on_wine_desktop kestrin-shots 1024x768 "$WORK/xvfb.log" \
    "$WORK/kestrin-shots.exe" "$(winepath -w "$OUT" 2> /dev/null)" COM5 COM9 COM6 \
    > "$WORK/kestrin.out" 2>&1) || true

missing=0
for name in idle running pass stopped waiting error-box error-box-abort failed-hint mismatch \
    two-metre; do
    [ -s "$OUT/$name.png" ] || { echo "$0: $name.png was not written" >&2; missing=1; }
done
if [ $missing -ne 0 ]; then
    cat "$OUT/shots.log" >&2 2> /dev/null || true
    exit 1
fi
rm -f "$OUT/shots.ini"
echo "screenshots in $OUT"
