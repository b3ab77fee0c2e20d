#!/bin/sh
# The station record on Windows: borvane.exe keeps it in SQLite as on Linux (WAL mode),
# two borvane.exe processes appending to one record at once lose nothing, and the Linux
# build reads the record file the Windows build wrote. Each run fails at once on a COM
# port that does not exist, which is a run like any other for the record. Run inside the
# Wine session of wine_session.sh.
#
#   tests/windows/records.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR" >&2
    exit 2
fi
LINUX=$(cd "$1" && pwd)
WINDOWS=$(cd "$2" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK="$WINDOWS/records-test"
RUNS=8

rm -rf "$WORK"
mkdir -p "$WORK/start"
cp -R "$ROOT/examples/." "$WORK/start/"
START=$(winepath -w "$WORK/start")
RECORD="$WORK/station.sqlite"
WRECORD=$(winepath -w "$RECORD")
APP=$(winepath -w "$(ls "$WORK"/start/App.*.mot | head -n 1)")

# One writer: RUNS failed flashes through a port that is not there, each appended.
writer() {
    i=0
    while [ $i -lt $RUNS ]; do
        wine "$WINDOWS/bin/borvane.exe" -C "$START" --records "$WRECORD" --port "$1" \
            flash "$APP" < /dev/null > "$WORK/writer-$1-$i.out" 2>&1 || true
        i=$((i + 1))
    done
}
writer COM41 &
first=$!
writer COM42 &
second=$!
wait $first
wait $second

count() {
    python3 -c 'import json,sys; print(len(json.load(sys.stdin)["records"]))'
}
windows_count=$(wine "$WINDOWS/bin/borvane.exe" --records "$WRECORD" --json records < /dev/null | count)
linux_count=$("$LINUX/bin/borvane" --records "$RECORD" --json records < /dev/null | count)
echo "records: $windows_count read by borvane.exe, $linux_count by the Linux borvane"
if [ "$windows_count" -ne $((2 * RUNS)) ] || [ "$linux_count" -ne $((2 * RUNS)) ]; then
    echo "records: expected $((2 * RUNS)) records" >&2
    tail -n 5 "$WORK"/writer-*.out >&2
    exit 1
fi
for port in COM41 COM42; do
    n=$("$LINUX/bin/borvane" --records "$RECORD" --port "$port" --json records < /dev/null | count)
    if [ "$n" -ne $RUNS ]; then
        echo "records: $n records of $port, expected $RUNS" >&2
        exit 1
    fi
done
mode=$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("pragma journal_mode").fetchone()[0])' "$RECORD")
if [ "$mode" != wal ]; then
    echo "records: the record is in journal mode $mode, not wal" >&2
    exit 1
fi
echo "PASS: two borvane.exe processes appended $((2 * RUNS)) records to one record, none lost"
