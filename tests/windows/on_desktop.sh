#!/bin/sh
# Runs a GoogleTest program that opens windows under Wine, on an X server and in a Wine
# desktop of its own (on_wine_desktop of scripts/lib/xvfb-wine.sh). Wine's explorer does
# not pass the program's exit code on, so the result is read from the program's XML
# report.
#
#   tests/windows/on_desktop.sh REPORT_XML PROGRAM [ARGS...]
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 REPORT_XML PROGRAM [ARGS...]" >&2
    exit 2
fi
REPORT=$1
shift
rm -f "$REPORT"
. "$(dirname "$0")/../../scripts/lib/xvfb-wine.sh"
# The result is read from the report: Wine's explorer returns no exit status of its own.
on_wine_desktop kestrin-test 1280x1024 "$REPORT.xvfb.log" \
    "$@" --gtest_output="xml:$(winepath -w "$REPORT" 2>/dev/null)" || true
if [ ! -s "$REPORT" ]; then
    echo "$0: the program wrote no report: it did not run to its end" >&2
    exit 1
fi
# The first <testsuites> element holds the totals.
totals=$(grep -m 1 '<testsuites ' "$REPORT")
case "$totals" in
*' failures="0"'*' errors="0"'*) exit 0 ;;
esac
echo "$0: failures in $REPORT: $totals" >&2
exit 1
