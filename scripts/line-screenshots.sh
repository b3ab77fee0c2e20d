#!/bin/sh
# Saves the line dashboard as PNGs in OUT_DIR: the page at 1920x1080 and 1366x768, one
# handset's record and the lost-server state, from a real borvane-line on a scratch
# PostgreSQL (tests/line/postgres.sh) filled with a demonstration line through the API,
# in headless Chromium.
#   scripts/line-screenshots.sh OUT_DIR [BUILD_DIR]     (BUILD_DIR: build)
set -eu

out=${1:?usage: line-screenshots.sh OUT_DIR [BUILD_DIR]}
build=${2:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
server="$build/line/borvane-line"
if [ ! -x "$server" ]; then
    echo "line-screenshots.sh: no $server; build first (make build)" >&2
    exit 1
fi
exec /usr/bin/python3 "$root/tests/line_web/screenshots.py" "$(cd "$(dirname "$server")" && pwd)/borvane-line" "$out"
