#!/bin/sh
# Installs the Debian packages the build, the tests, the demo and the benchmarks need,
# when any is missing: one `apt-get update`, then one `apt-get install`.
set -eu

# What uses each:
#   build-essential cmake  the build
#   pkg-config             Qt's CMake package finds some of its own dependencies with it
#   libgtest-dev           the tests (GoogleTest)
#   qt6-base-dev           the Kestrin dialog and its tests (run offscreen: no X server)
#   srecord                srec_cat: the S-record conversion tests compare against it, and
#                          the conversion benchmark times it
#   binutils               nm for the export check test; objcopy for the conversion benchmark
#   hyperfine time         the conversion benchmark's timings and peak memory
#   python3                the examples' writer, the benchmarks' input writers, the CLI tests
#   clang-format           the format check
#   xvfb                   scripts/screenshots.sh: an X server for the dialog's screen grabs;
#                          xvfb-run for the Win32 dialog's tests and scripts/screenshots-windows.sh
#   xauth                  xvfb-run sets up the X server's access with it
#   libsqlite3-dev         the station record (borvane-records.sqlite) of both front ends
#   chromium               the line dashboard's browser tests, screenshots and benchmark (headless)
#   chromium-driver        drives that Chromium for the dashboard's tests (WebDriver)
#   python3-selenium       the dashboard's tests talk to chromium-driver with it
PACKAGES="build-essential cmake pkg-config libgtest-dev qt6-base-dev srecord binutils
hyperfine time python3 clang-format xvfb xauth libsqlite3-dev
chromium
chromium-driver
python3-selenium"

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
