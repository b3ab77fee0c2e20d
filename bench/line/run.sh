#!/usr/bin/env bash
# The line server under load: a scratch PostgreSQL with its default (durable) settings,
# one borvane-line, 16 simulated stations sending batches back to back (the most the
# server takes), then paced at RATE records/s together (the latency at the line's goal),
# then a backlog of 100,000 records drained through the client library.
#
#   bench/line/run.sh BUILD_DIR [SECONDS] [BATCH] [RATE]
set -euo pipefail

BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [SECONDS] [BATCH] [RATE]}" && pwd)
SECONDS_RUN=${2:-20}
BATCH=${3:-50}
RATE=${4:-2000}
HERE=$(cd "$(dirname "$0")" && pwd)
PG=$HERE/../../tests/line/postgres.sh
STATE=$BUILD/bench/line/postgres
SERVER=$BUILD/line/borvane-line
LOAD=$BUILD/bench/line/line_load
WORK=$(mktemp -d)
server_pid=""

cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    "$PG" stop "$STATE" || true
    rm -rf "$WORK"
}
trap cleanup EXIT

"$PG" start "$STATE"
DB=$(cat "$STATE/conninfo")
for i in $(seq -w 1 16); do
    echo "station$i $("$SERVER" station add "station$i" --db "$DB" 2>/dev/null)"
done >"$WORK/tokens"
drain_token=$("$SERVER" station add backlog --db "$DB" 2>/dev/null)

"$SERVER" serve --db "$DB" --listen 127.0.0.1:0 >"$WORK/out" 2>"$WORK/log" &
server_pid=$!
for _ in $(seq 100); do
    grep -q "listening on" "$WORK/out" && break
    sleep 0.1
done
URL=$(sed -n 's/.*listening on //p' "$WORK/out")

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the run"
"$LOAD" load "$URL" "$WORK/tokens" "$SECONDS_RUN" "$BATCH"
"$LOAD" load "$URL" "$WORK/tokens" "$SECONDS_RUN" "$BATCH" "$RATE"
"$LOAD" drain "$URL" backlog "$drain_token" 100000
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after the run"
