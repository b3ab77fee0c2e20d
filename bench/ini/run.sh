#!/usr/bin/env bash
# INI benchmark: initialises the kernel from flash device INI files just under the INI
# reader's 16 MiB limit, made of one-character entries (the most entries per byte), with
# the bulk in a section that initialisation never reads, inside the first device's own
# section, and inside the skip regions' section (see make_ini_dir.py). Prints the time
# of each dl_Init and the peak memory of the process.
#
#   bench/ini/run.sh BUILD_DIR [RUNS]
#
# Goals: well under a second when the bulk lies in a section initialisation does not
# read, and about a second at worst; peak memory at most ten times the file. Parsing
# the file again for every value read took 25 s, 27 s and 62 s for the three layouts
# (90 s on a slower machine), at 640 MB each.
set -euo pipefail

BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [RUNS]}" && pwd)
RUNS=${2:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/borvane-bench-ini-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

cmake --build "$BUILD" --target ini_bench -j2 >/dev/null
python3 "$HERE/make_ini_dir.py" "$WORK"
for layout in unread device skip; do
    cp "$WORK/config-$layout.ini" "$WORK/config.ini"
    echo "== bulk $layout: $(( $(stat -c %s "$WORK/$layout.ini") / 1024 )) KiB, $RUNS runs"
    "$BUILD/bench/ini/ini_bench" "$WORK" "$RUNS"
done
