#!/bin/sh
# borvane.exe --jtag under Wine, end to end: the Windows emulator simulator (VEXOLIN.DLL)
# in the start directory starts the loader of the Linux handset-sim through the
# simulator's TCP start socket on 127.0.0.1, and the loader answers on COM5 (a
# pseudo-terminal link that Wine maps as a COM port). Cases:
#   flash            the examples flashed over JTAG, then verified by the Linux build
#                    through the boot ROM (a JTAG flash always programs the boot core)
#   adapter absent   the adapter probe finds nothing: exit 1, the kernel's JTAG box text
#   target refuses   the target refuses the halt: "Jtag COM port wrong" (Code:-330)
#   no handset       the emulator runs the loader but no handset is on the line (taken
#                    away with SIGUSR1): the start is refused, no loader version, -330
# Run inside the Wine session of wine_session.sh.
#
#   tests/windows/jtag_end_to_end.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR" >&2
    exit 2
fi
LINUX=$(cd "$1" && pwd)
WINDOWS=$(cd "$2" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK="$WINDOWS/jtag-end-to-end"
LINK="$WINDOWS/ports/com5"

for f in "$LINUX/bin/handset-sim" "$LINUX/bin/borvane" "$WINDOWS/bin/borvane.exe" \
         "$WINDOWS/bin/borvane.dll" "$WINDOWS/bin/emulator/VEXOLIN.DLL"; do
    if [ ! -e "$f" ]; then
        echo "jtag_end_to_end: $f is missing: build both (make build windows)" >&2
        exit 1
    fi
done

rm -rf "$WORK"
mkdir -p "$WORK/start"
cp -R "$ROOT/examples/." "$WORK/start/"
cp "$WINDOWS/bin/emulator/VEXOLIN.DLL" "$WORK/start/"

SIM_PID=""
finish() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
}
trap finish EXIT

# The simulator prints the pseudo-terminal, then "jtag 127.0.0.1:PORT".
rm -f "$LINK"
"$LINUX/bin/handset-sim" --layout "$WORK/start/flashdev/Q810-2dev.ini" --flash "$WORK/flash.bin" \
    --link "$LINK" --jtag-port 0 --swap-pause 600 > "$WORK/sim.out" 2> "$WORK/sim.err" &
SIM_PID=$!
tries=0
while [ "$(wc -l < "$WORK/sim.out")" -lt 2 ] || [ ! -L "$LINK" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$SIM_PID" 2>/dev/null; then
        echo "jtag_end_to_end: handset-sim did not start:" >&2
        cat "$WORK/sim.err" >&2
        exit 1
    fi
    sleep 0.1
done
PTY=$(head -n 1 "$WORK/sim.out")
JTAG_PORT=$(sed -n 2p "$WORK/sim.out" | sed 's/^jtag 127\.0\.0\.1://')
case "$JTAG_PORT" in
'' | *[!0-9]*)
    echo "jtag_end_to_end: no JTAG port in: $(sed -n 2p "$WORK/sim.out")" >&2
    exit 1
    ;;
esac

win() {
    winepath -w "$1" 2>/dev/null
}
START=$(win "$WORK/start")
VOVU=$(win "$(ls "$WORK"/start/Vovu.*.mot | head -n 1)")
APP=$(win "$(ls "$WORK"/start/App.*.mot | head -n 1)")
LP=$(win "$(ls "$WORK"/start/LP.*.mot | head -n 1)")

board() {
    printf 'handset_port=%s\nrecord=jtag-record.txt\n%s' "$JTAG_PORT" "$1" > "$WORK/start/board.pol"
    rm -f "$WORK/start/jtag-record.txt"
}

# run EXPECTED_EXIT TEXT_IN_OUTPUT ARGS...: borvane.exe on the start directory and COM5.
run() {
    expected=$1
    text=$2
    shift 2
    printf '\n$ wine borvane.exe %s\n' "$*"
    set +e
    wine "$WINDOWS/bin/borvane.exe" -C "$START" --port COM5 "$@" < /dev/null > "$WORK/out.txt" 2>&1
    code=$?
    set -e
    cat "$WORK/out.txt"
    if [ "$code" -ne "$expected" ]; then
        echo "jtag_end_to_end: exit $code, expected $expected" >&2
        exit 1
    fi
    if ! grep -qF "$text" "$WORK/out.txt"; then
        echo "jtag_end_to_end: the output lacks: $text" >&2
        exit 1
    fi
}

echo "== flash over JTAG"
board ""
run 0 "PASS!" --jtag flash "$VOVU" "$APP" "$LP"
grep -q "start=ok" "$WORK/start/jtag-record.txt"
for f in "$WORK"/start/App.*.mot "$WORK"/start/Vovu.*.mot "$WORK"/start/LP.*.mot; do
    printf '\n$ borvane --bootcore verify %s (the Linux build, through the boot ROM)\n' "$f"
    "$LINUX/bin/borvane" -C "$WORK/start" --port "$PTY" --bootcore verify "$f" < /dev/null
done

echo "== adapter absent"
board "adapter=absent
"
run 1 "JTAG not powered on or cable not well connected." --jtag flash "$APP"

echo "== target refuses"
board "fail_command=17
"
run 1 "Jtag COM port wrong (Code:-330)" --jtag flash "$APP"
if grep -q "start=" "$WORK/start/jtag-record.txt"; then
    echo "jtag_end_to_end: a refused target was let run" >&2
    exit 1
fi

echo "== no handset on the line"
kill -USR1 "$SIM_PID"
board ""
run 1 "Jtag COM port wrong (Code:-330)" --jtag flash "$APP"
grep -q "start=refused" "$WORK/start/jtag-record.txt"

echo
echo "PASS: borvane.exe --jtag under Wine (flash, adapter absent, target refuses, no handset)"
