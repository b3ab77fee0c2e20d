#!/usr/bin/env bash
# What the full read-back (flash --verify) adds to a download: the example files flashed
# into a simulated handset paced at the line's rate, at 115200 and at 460800 baud
# (--turbo), each without and with --verify, PAIRS times. Prints the wall seconds of each
# run and the mean of what --verify added.
#
#   [BAUDS="115200 460800"] bench/verify/run.sh BUILD_DIR [PAIRS]
set -euo pipefail

BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [PAIRS]}" && pwd)
PAIRS=${2:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
cmake --build "$BUILD" --target borvane_cli borvane handset-sim -j2 >/dev/null

WORK=$(mktemp -d /tmp/borvane-verify-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cp -r "$HERE/../../examples" "$WORK/start"
FILES=(App.q810.mot Vovu.q810.mot LP.q810.mot)

run() {  # BAUD [borvane options...]: the run's wall seconds
    local baud=$1
    shift
    local start end
    start=$(date +%s.%N)
    rm -rf "$WORK/start/.handset-sim"
    (cd "$WORK/start" && "$BUILD/bin/borvane" -q --no-records --sim --sim-arg --pace-baud \
        --sim-arg "$baud" "$@" flash "${FILES[@]}" >/dev/null) || {
        echo "the run failed: borvane $* flash ${FILES[*]}" >&2
        return 1
    }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

printf '%7s %5s %10s %10s %10s\n' BAUD PAIR PLAIN_S VERIFY_S ADDED_S
for baud in ${BAUDS:-115200 460800}; do
    turbo=()
    [ "$baud" = 460800 ] && turbo=(--turbo)
    sum=0
    for pair in $(seq 1 "$PAIRS"); do
        plain=$(run "$baud" "${turbo[@]}") || exit 1
        full=$(run "$baud" "${turbo[@]}" --verify) || exit 1
        added=$(awk -v a="$plain" -v b="$full" 'BEGIN { printf "%.3f", b - a }')
        sum=$(awk -v a="$sum" -v b="$added" 'BEGIN { printf "%.3f", a + b }')
        printf '%7s %5s %10.2f %10.2f %10.2f\n' "$baud" "$pair" "$plain" "$full" "$added"
    done
    printf '%7s %5s %10s %10s %10.2f\n' "$baud" mean "" "" "$(awk -v a="$sum" -v n="$PAIRS" 'BEGIN { printf "%.3f", a / n }')"
done
