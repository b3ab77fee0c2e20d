#!/bin/sh
# The part of `make test` after the normal build's tests and the sanitizer build: the
# sanitizer tests in the background (their output in $ASAN_BUILD/ctest.log, shown when
# they end) while the fuzz, Windows and release builds compile, then the fuzz runs, the
# Wine tests and the installed packages' tests. The Makefile names the folders.
set -u
cd "$(dirname "$0")/.."
: "${BUILD:=build}" "${ASAN_BUILD:=build-asan}" "${WIN_BUILD:=build-windows}"
: "${FUZZ_BUILD:=build-fuzz}" "${DIST:=dist}" "${DIST_BUILD:=build-dist}"
: "${JOBS:=$(nproc 2>/dev/null || echo 2)}" "${FUZZ_TEST_SECONDS:=30}"
folders="BUILD=$BUILD ASAN_BUILD=$ASAN_BUILD WIN_BUILD=$WIN_BUILD FUZZ_BUILD=$FUZZ_BUILD"
folders="$folders DIST=$DIST DIST_BUILD=$DIST_BUILD JOBS=$JOBS"

echo "test-rest: the sanitizer tests run beside the fuzz, Windows and release builds"
log="$ASAN_BUILD/ctest.log"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$ASAN_BUILD" --output-on-failure -j "$JOBS" >"$log" 2>&1 &
tests=$!
# A stop of make test stops the sanitizer tests too.
trap 'kill $tests 2>/dev/null; exit 130' INT TERM

# shellcheck disable=SC2086 # the folders are separate words
make --no-print-directory $folders build-fuzz windows dist
built=$?
wait $tests
passed=$?
trap - INT TERM
echo "test-rest: the sanitizer tests ($log):"
cat "$log"
if [ "$built" -ne 0 ] || [ "$passed" -ne 0 ]; then
    [ "$built" -ne 0 ] && echo "test-rest: a build failed" >&2
    [ "$passed" -ne 0 ] && echo "test-rest: sanitizer tests failed" >&2
    exit 1
fi

set -e
scripts/fuzz-run.sh "$FUZZ_BUILD" "$FUZZ_TEST_SECONDS"
ctest --test-dir "$WIN_BUILD" --output-on-failure
scripts/screenshots-windows.sh "$WIN_BUILD" "$WIN_BUILD/screenshots"
tests/dist/run.sh "$DIST" "$DIST_BUILD"
