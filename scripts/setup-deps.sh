#!/bin/sh
# Installs the Debian packages the build, the tests, the demo and the benchmarks need,
# when any is missing: one `apt-get update`, then one `apt-get install`.
set -eu

PACKAGES="build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
qt6-base-dev clang libclang-rt-14-dev srecord binutils hyperfine time python3
xvfb xauth imagemagick"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
