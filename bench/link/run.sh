#!/bin/sh
# Link throughput against the paced handset simulator.
# usage: bench/link/run.sh BUILD_DIR [BAUD...]
set -eu
build=${1:?usage: run.sh BUILD_DIR [BAUD...]}
shift
cmake --build "$build" --target link_bench handset-sim -j2 >/dev/null
exec "$build/bench/link/link_bench" "$build/bin/handset-sim" "$@"
