#!/usr/bin/env bash
# Runs every benchmark script bench/*/run.sh that exists, against one build directory.
#
#   bench/run-all.sh BUILD_DIR
set -uo pipefail

BUILD=${1:?usage: run-all.sh BUILD_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
status=0
for script in "$HERE"/*/run.sh; do
    [ -f "$script" ] || continue
    name=$(basename "$(dirname "$script")")
    echo "=== $name ==="
    if ! bash "$script" "$BUILD"; then
        echo "=== $name: FAILED ==="
        status=1
    fi
    echo
done
exit $status
