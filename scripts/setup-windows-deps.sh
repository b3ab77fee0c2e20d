#!/bin/sh
# What the Windows build and its tests need, installed when missing: the MinGW-w64 cross
# compiler (posix threads), Wine to run the programs, and GoogleTest built once for MinGW
# from Debian's sources into WINDOWS_BUILD_DIR/googletest.
#
#   scripts/setup-windows-deps.sh WINDOWS_BUILD_DIR
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 WINDOWS_BUILD_DIR" >&2
    exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# What uses each:
#   g++-mingw-w64-x86-64-posix  the cross compiler (std::thread needs the posix model)
#   mingw-w64-tools             the MinGW pkg-config and tools beside the compiler
#   wine64 wine                 running the programs and tests (wine is the launcher)
#   googletest                  GoogleTest's sources, built here for MinGW
#   python3                     the serial tests' pseudo-terminal peer
PACKAGES="g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine googletest python3"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

mkdir -p "$1"
BUILD=$(cd "$1" && pwd)
GTEST="$BUILD/googletest"
if [ ! -f "$GTEST/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "Building GoogleTest for MinGW into $GTEST"
    cmake -S /usr/src/googletest -B "$GTEST/build" \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$GTEST" -DBUILD_GMOCK=OFF > "$GTEST.log" 2>&1
    cmake --build "$GTEST/build" -j "$(nproc 2>/dev/null || echo 2)" >> "$GTEST.log" 2>&1
    cmake --install "$GTEST/build" >> "$GTEST.log" 2>&1
    rm -rf "$GTEST/build"
fi
