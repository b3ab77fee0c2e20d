#!/bin/sh
# borvane.exe under Wine against the Linux handset simulator, end to end: the example
# firmware is flashed through COM5 (a pseudo-terminal link that Wine maps as a COM port),
# each file is verified byte for byte, the whole flash is backed up (twice, so that the
# second backup replaces the first and its manifest), written back and verified again.
# The Linux build then backs up the same handset, and the two backups must be equal.
# Every path handed to borvane.exe is a Windows path ("Z:\..."). Run inside the Wine
# session of wine_session.sh.
#
#   tests/windows/end_to_end.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR" >&2
    exit 2
fi
LINUX=$(cd "$1" && pwd)
WINDOWS=$(cd "$2" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK="$WINDOWS/end-to-end"
LINK="$WINDOWS/ports/com5"

for f in "$LINUX/bin/handset-sim" "$LINUX/bin/borvane" "$LINUX/bin/libborvane.so" \
         "$WINDOWS/bin/borvane.exe" "$WINDOWS/bin/borvane.dll"; do
    if [ ! -e "$f" ]; then
        echo "end_to_end: $f is missing: build both (make build windows)" >&2
        exit 1
    fi
done

rm -rf "$WORK"
mkdir -p "$WORK/start" "$WORK/linux-start"
cp -R "$ROOT/examples/." "$WORK/start/"
cp -R "$ROOT/examples/." "$WORK/linux-start/"

. "$(dirname "$0")/sim_link.sh"
start_sim end_to_end "$WORK/start/flashdev/Q810-2dev.ini"
PTY=$(head -n 1 "$WORK/sim.out")

win() {
    winepath -w "$1" 2>/dev/null
}
START=$(win "$WORK/start")
VOVU=$(win "$(ls "$WORK"/start/Vovu.*.mot | head -n 1)")
APP=$(win "$(ls "$WORK"/start/App.*.mot | head -n 1)")
LP=$(win "$(ls "$WORK"/start/LP.*.mot | head -n 1)")
BACKUP="$WORK/windows-backup.bin"

run() {
    printf '\n$ wine borvane.exe %s\n' "$*"
    wine "$WINDOWS/bin/borvane.exe" -C "$START" --port COM5 "$@" < /dev/null
}

run --bootcore flash "$VOVU" "$APP" "$LP"
for f in "$APP" "$VOVU" "$LP"; do
    run --bootcore verify "$f"
done
run backup -o "$(win "$BACKUP")"
cp "$BACKUP" "$WORK/first-backup.bin"
run backup -o "$(win "$BACKUP")"
cmp "$BACKUP" "$WORK/first-backup.bin"
test -s "$BACKUP.json"
if ls "$WORK"/windows-backup.bin.tmp-* > /dev/null 2>&1; then
    echo "end_to_end: a temporary file was left beside the backup" >&2
    exit 1
fi
run restore "$(win "$BACKUP")"
run --bootcore --strict verify "$APP"

# The runs went into the start directory's station record, as on Linux.
passed=$("$LINUX/bin/borvane" --records "$WORK/start/borvane-records.sqlite" --result PASS --json \
    records < /dev/null | python3 -c 'import json,sys
print(sum(1 for r in json.load(sys.stdin)["records"] if r["command"] == "flash"))')
if [ "$passed" -ne 1 ]; then
    echo "end_to_end: the station record holds $passed passed flashes, expected 1" >&2
    exit 1
fi

printf '\n$ borvane backup (the Linux build, the same handset)\n'
"$LINUX/bin/borvane" -C "$WORK/linux-start" --port "$PTY" backup -o "$WORK/linux-backup.bin" \
    < /dev/null
cmp "$BACKUP" "$WORK/linux-backup.bin"
echo
echo "PASS: the Windows build's backup equals the Linux build's ($(wc -c < "$BACKUP") bytes)"
