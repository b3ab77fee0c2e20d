#!/bin/sh
# The line dashboard's first render in headless Chromium with 100,000 records in the
# database (bench/line/dashboard_first_render.py says how it is timed). Goal: under 1 s.
#   bench/line/dashboard_first_render.sh BUILD_DIR [RECORDS] [LOADS]
set -eu
build=$(cd "${1:?usage: dashboard_first_render.sh BUILD_DIR [RECORDS] [LOADS]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/dashboard_first_render.py" "$build/line/borvane-line" "${2:-100000}" "${3:-5}"
