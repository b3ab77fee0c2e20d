#!/bin/sh
# What the Windows build and its tests need, installed when missing: the MinGW-w64 cross
# compiler (posix threads), Wine to run the programs, GoogleTest built once for MinGW
# from Debian's sources into WINDOWS_BUILD_DIR/googletest, and SQLite built once for
# MinGW from Debian's source package into WINDOWS_BUILD_DIR/sqlite.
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
#   dpkg-dev                    dpkg-source, which unpacks SQLite's source package
#   tcl                         tclsh, which SQLite's source uses to make its amalgamation
#   libsqlite3-dev              names the SQLite version of the Linux build, the one built here
PACKAGES="g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine googletest python3 dpkg-dev tcl libsqlite3-dev"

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

# SQLite for the station record, the same version as the Linux build's, from Debian's own
# source package (scripts/debian-source.sh: fetched through an apt configuration of our
# own, checked against the signed index, unpacked with Debian's patches); the amalgamation
# is made with the host's compiler and compiled with MinGW.
SQLITE="$BUILD/sqlite"
if [ ! -f "$SQLITE/lib/libsqlite3.a" ]; then
    version=$(dpkg-query -W -f='${Source:Version}' libsqlite3-dev)
    echo "Building SQLite $version for MinGW into $SQLITE"
    work="$SQLITE/work"
    rm -rf "$SQLITE"
    # Each step only after the one before it: errexit does not reach into a list.
    "$ROOT/scripts/debian-source.sh" sqlite3 "$version" "$work/src" &&
        mkdir "$work/build" &&
        (cd "$work/build" && ../src/configure --disable-tcl > "$work/configure.log" 2>&1 &&
            make sqlite3.c > "$work/make.log" 2>&1) ||
        { echo "$0: making SQLite's source failed: see $work/*.log" >&2; exit 1; }
    mkdir -p "$SQLITE/include" "$SQLITE/lib"
    cp "$work/build/sqlite3.h" "$SQLITE/include/"
    x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
        -c "$work/build/sqlite3.c" -o "$work/sqlite3.o"
    x86_64-w64-mingw32-ar rcs "$SQLITE/lib/libsqlite3.a" "$work/sqlite3.o"
    echo "$version" > "$SQLITE/VERSION"
    rm -rf "$work"
fi

# cpp-httplib for the line client, the same version as the Linux build's, from Debian's
# source package in the same way: the binary package splits the library into a header of
# declarations and a Linux shared library, while the source's single header (with
# Debian's patches) compiles for MinGW over Winsock. No OpenSSL is built for MinGW, so
# the Windows build forwards over plain HTTP.
HTTPLIB="$BUILD/httplib"
if [ ! -f "$HTTPLIB/include/httplib.h" ]; then
    version=$(dpkg-query -W -f='${Source:Version}' libcpp-httplib-dev)
    echo "Taking cpp-httplib $version for MinGW into $HTTPLIB"
    work="$HTTPLIB/work"
    rm -rf "$HTTPLIB"
    "$ROOT/scripts/debian-source.sh" cpp-httplib "$version" "$work/src" ||
        { echo "$0: taking cpp-httplib's source failed: see $work/*.log" >&2; exit 1; }
    mkdir -p "$HTTPLIB/include"
    cp "$work/src/httplib.h" "$work/src/LICENSE" "$HTTPLIB/include/"
    echo "$version" > "$HTTPLIB/VERSION"
    rm -rf "$work"
fi
