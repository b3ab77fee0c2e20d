#!/bin/sh
# borvane.exe under Wine with paths that are not ASCII, against the Linux handset
# simulator on COM5: a start directory, firmware files, a loader and output files named in
# Latin with umlauts, Greek and Chinese. Every command that takes a path is run (flash,
# verify, backup -o, restore, dump -o, compare, inspect -o, --expect-sha256; the kernel
# DLL finds config.ini, the flash device file and the loader in the start directory) and
# each file must be found, or written under exactly its own name, with nothing written
# under a garbled one. Run inside the Wine session of
# wine_session.sh.
#
#   tests/windows/unicode_paths.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR" >&2
    exit 2
fi
LINUX=$(cd "$1" && pwd)
WINDOWS=$(cd "$2" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK="$WINDOWS/unicode-paths"
LINK="$WINDOWS/ports/com5"

for f in "$LINUX/bin/handset-sim" "$WINDOWS/bin/borvane.exe" "$WINDOWS/bin/borvane.dll"; do
    if [ ! -e "$f" ]; then
        echo "unicode_paths: $f is missing: build both (make build windows)" >&2
        exit 1
    fi
done

fail() {
    echo "unicode_paths: $*" >&2
    exit 1
}

# The names, one script each (and one folder with all of them).
START="$WORK/Stärt-Ελλάδα-目录"
APP="App.Grüße.mot"
VOVU="Vovu.Ελληνικά.mot"
LP="LP.中文固件.mot"
BACKUP="Büp.bin"
DUMP="Δείγμα-区域.bin"
INSPECTED="Bïld-映像.bin"

rm -rf "$WORK"
mkdir -p "$START"
cp -R "$ROOT/examples/." "$START/"
mv "$START/App.q810.mot" "$START/$APP"
mv "$START/Vovu.q810.mot" "$START/$VOVU"
mv "$START/LP.q810.mot" "$START/$LP"

. "$(dirname "$0")/sim_link.sh"
start_sim unicode_paths "$START/flashdev/Q810-2dev.ini"

win() {
    winepath -w "$1" 2>/dev/null
}
WIN_START=$(win "$START")

# Runs borvane.exe in the start directory, also named with -C (a Windows path), on COM5;
# its output is kept in $WORK/out for the checks.
run() {
    printf '\n$ wine borvane.exe %s\n' "$*"
    (cd "$START" && wine "$WINDOWS/bin/borvane.exe" -C "$WIN_START" --port COM5 "$@" \
        < /dev/null > "$WORK/out" 2>&1) || {
        status=$?
        cat "$WORK/out"
        fail "borvane.exe $* ended with $status"
    }
    cat "$WORK/out"
}

# Files named relative to the start directory, and by their whole Windows path.
run --bootcore flash "$VOVU" "$APP" "$(win "$START/$LP")"
grep -q "PASS!" "$WORK/out" || fail "flash did not pass"
grep -q "$APP" "$WORK/out" || fail "flash did not name $APP as given"
for f in "$APP" "$VOVU" "$LP"; do
    run --bootcore verify "$f"
done
SUM=$(sha256sum "$START/$APP" | cut -d ' ' -f 1)
run --bootcore --expect-sha256 "$APP=$SUM" flash "$APP"

run backup -o "$(win "$START/$BACKUP")"
test -s "$START/$BACKUP" || fail "backup -o did not write $BACKUP"
test -s "$START/$BACKUP.json" || fail "backup -o did not write $BACKUP.json"
grep -q "\"file\": *\"$BACKUP\"" "$START/$BACKUP.json" || fail "the manifest does not name $BACKUP"
grep -q "$BACKUP" "$WORK/out" || fail "backup did not report $BACKUP"
run restore "$BACKUP"
grep -q "no manifest" "$WORK/out" && fail "restore did not find $BACKUP.json"

run dump 0x20000 0x100 -o "$DUMP"
test "$(wc -c < "$START/$DUMP")" -eq 256 || fail "dump -o did not write 256 bytes into $DUMP"

run inspect "$APP" -o "$INSPECTED"
test -s "$START/$INSPECTED" || fail "inspect -o did not write $INSPECTED"

run --bootcore compare "$VOVU"
test -s "$START/MotImage.Bin" || fail "compare did not write MotImage.Bin into $START"
test -s "$START/TargetImage.Bin" || fail "compare did not write TargetImage.Bin into $START"

# Nothing went under a garbled name: the start directory holds what was put there and
# what the commands were asked to write.
expected=$(printf '%s\n' "$APP" "$VOVU" "$LP" r_INTEL.mot "$BACKUP" "$BACKUP.json" "$DUMP" \
    "$INSPECTED" MotImage.Bin TargetImage.Bin config.ini flashdev borvane-records.sqlite |
    LC_ALL=C sort)
found=$(ls -A "$START" | grep -v '^borvane-runs$' | LC_ALL=C sort)
found_known=$(printf '%s\n' "$found" | grep -v '^borvane-records.sqlite$' || true)
expected_known=$(printf '%s\n' "$expected" | grep -v '^borvane-records.sqlite$')
if [ "$found_known" != "$expected_known" ]; then
    echo "unicode_paths: the start directory holds:" >&2
    printf '%s\n' "$found" >&2
    fail "files under other names than asked for"
fi
echo
echo "PASS: every command found and wrote its files under their own names"
