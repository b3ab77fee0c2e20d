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
#   xvfb                   Xvfb, an X server for the dialogs' screen grabs and the Win32
#                          dialog's tests (scripts/lib/xvfb-wine.sh)
#   libsqlite3-dev         the station record (borvane-records.sqlite) of both front ends
#   clang libclang-rt-14-dev  the libFuzzer build (make build-fuzz): the compiler, and the
#                          libFuzzer, AddressSanitizer and UBSan runtimes it links
#   nlohmann-json3-dev     JSON: the borvane tool's reports, manifests and station workers
#                          (header-only: the Windows build uses the same headers), the line
#                          server and its client library
#   libcpp-httplib-dev     the line server borvane-line and its client library (HTTP, HTTPS)
#   libpq-dev              the line server's way into PostgreSQL (libpq)
#   libssl-dev             the line server: SHA-256 of tokens, TLS under cpp-httplib
#   postgresql             the line server's tests and benchmark: a scratch cluster each run
#   openssl                the line server's TLS test makes a self-signed certificate with it
#   chromium               the line dashboard's browser tests, screenshots and benchmark (headless)
#   chromium-driver        drives that Chromium for the dashboard's tests (WebDriver)
#   python3-selenium       the dashboard's tests talk to chromium-driver with it
#   dpkg-dev lintian help2man nsis zip unzip man-db bash-completion
#                          make dist and make test-dist (packaging/, tests/dist/):
#                          dpkg-shlibdeps and dpkg-buildflags, the package check, man pages
#                          from --help, the Windows installer (makensis), the zip, reading
#                          the installed man pages, the installed completion
#   faketime               the line tests' station whose clock is an hour off (libfaketime)
PACKAGES="build-essential cmake pkg-config libgtest-dev qt6-base-dev srecord binutils
hyperfine time python3 clang-format xvfb libsqlite3-dev clang libclang-rt-14-dev
libcpp-httplib-dev nlohmann-json3-dev libpq-dev libssl-dev postgresql openssl
chromium chromium-driver python3-selenium faketime"
PACKAGES="$PACKAGES dpkg-dev lintian help2man nsis zip unzip man-db bash-completion"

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
