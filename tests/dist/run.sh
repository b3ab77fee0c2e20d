#!/bin/sh
# make test-dist: the release artefacts of make dist, tested as installed. Each part runs
# even when an earlier one failed; the summary counts them.
#
#   tests/dist/run.sh DIST_DIR DIST_BUILD_DIR
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 DIST_DIR DIST_BUILD_DIR" >&2
    exit 2
fi
HERE=$(cd "$(dirname "$0")" && pwd)
DIST=$1
WORK=$2

passed=0
failed=0
run_part() {
    name=$1
    shift
    printf '\n######## %s\n' "$name"
    start=$(date +%s)
    if "$@"; then
        passed=$((passed + 1))
        printf '######## %s: passed (%s s)\n' "$name" $(($(date +%s) - start))
    else
        failed=$((failed + 1))
        printf '######## %s: FAILED (%s s)\n' "$name" $(($(date +%s) - start))
    fi
}

run_part "reproducible .deb and zip" "$HERE/reproducible.sh" "$DIST" "$WORK"
run_part "the .deb installed" "$HERE/deb_install.sh" "$DIST" "$WORK"
run_part "the Windows installer under Wine" "$HERE/windows_install.sh" "$DIST" "$WORK" \
    "$WORK/linux/bin/handset-sim"

echo
echo "dist: $passed passed, $failed failed"
[ $failed -eq 0 ]
