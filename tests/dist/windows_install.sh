#!/bin/sh
# The Windows installer as a technician runs it, under Wine in a fresh prefix: the silent
# install (/S, with /ADDTOPATH) puts the programs under Program Files with a Start-menu
# entry and the folder on the system's PATH; the installed borvane.exe flashes the Linux
# handset-sim through COM5 (a pseudo-terminal link Wine maps as a COM port) and verifies;
# each .exe and .dll carries the version; the silent uninstall leaves no folder, no
# Start-menu entry, no PATH entry and no uninstall key behind. The zip holds the same
# files as the installer's folder.
#
#   tests/dist/windows_install.sh DIST_DIR WORK_DIR HANDSET_SIM
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 DIST_DIR WORK_DIR HANDSET_SIM" >&2
    exit 2
fi
DIST=$(cd "$1" && pwd)
mkdir -p "$2"
WORK=$(cd "$2" && pwd)/windows-test
SIM=$3
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
VERSION=$(sed -n 's/^project(borvane VERSION \([0-9][0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
SETUP="$DIST/borvane-$VERSION-windows-x64-setup.exe"
ZIP="$DIST/borvane-$VERSION-windows-x64.zip"

fail() {
    echo "windows_install: FAIL: $*" >&2
    exit 1
}
step() {
    printf '\n== %s\n' "$*"
}

for f in "$SETUP" "$ZIP" "$SIM"; do
    [ -f "$f" ] || fail "$f is missing (make dist)"
done

rm -rf "$WORK"
mkdir -p "$WORK/ports"
WINEPREFIX="$WORK/prefix"
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
SIM_PID=""
finish() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    wineserver -k >/dev/null 2>&1 || true
}
trap finish EXIT

step "a fresh Wine prefix, COM5 mapped to a pseudo-terminal link"
timeout 300 wineboot -i >/dev/null 2>&1 </dev/null || fail "wineboot"
wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$WORK/ports/com5" /f >/dev/null 2>&1 </dev/null
wineserver -k >/dev/null 2>&1 || true
timeout 60 wineserver -w >/dev/null 2>&1 || true
# A persistent server started here with its output sent nowhere: one that a program below
# started would write its dump into that program's output when it ends.
wineserver -p >/dev/null 2>&1 </dev/null
timeout 120 wine cmd /c exit >/dev/null 2>&1 </dev/null || true

PROGRAMS="$WINEPREFIX/drive_c/Program Files/Borvane"
MENU="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Borvane"
ENVIRONMENT='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Borvane'
system_path() {
    wine reg query "$ENVIRONMENT" /v Path 2>/dev/null </dev/null | tr -d '\r' |
        sed -n 's/.*REG_[A-Z_]*SZ *//p'
}

step "silent install: setup.exe /S /ADDTOPATH"
timeout 300 wine "$SETUP" /S /ADDTOPATH </dev/null >/dev/null 2>&1 || fail "the installer failed"
for f in borvane.exe borvane.dll kestrin.exe emulator/VEXOLIN.DLL README.txt \
    licences/libcpp-httplib-dev.txt licences/nlohmann-json3-dev.txt \
    examples/config.ini uninstall.exe; do
    [ -f "$PROGRAMS/$f" ] || fail "$f is not installed"
done
[ -f "$MENU/Kestrin.lnk" ] || fail "no Start-menu entry for Kestrin"
system_path | grep -q 'Program Files\\Borvane' || fail "the folder is not on PATH: $(system_path)"
wine reg query "$UNINSTALL" /v UninstallString >/dev/null 2>&1 </dev/null ||
    fail "no uninstall key"
echo "installed in C:\\Program Files\\Borvane; PATH: $(system_path)"

step "the zip holds what the installer installs"
mkdir -p "$WORK/zip"
(cd "$WORK/zip" && unzip -q "$ZIP")
(cd "$WORK/zip/borvane-$VERSION-windows-x64" && find . -type f | sort) >"$WORK/zip-files"
(cd "$PROGRAMS" && find . -type f ! -name uninstall.exe | sort) >"$WORK/installed-files"
diff "$WORK/zip-files" "$WORK/installed-files" || fail "the zip and the install differ"

step "version resources"
for f in borvane.exe borvane.dll kestrin.exe emulator/VEXOLIN.DLL; do
    python3 - "$PROGRAMS/$f" "$VERSION" <<'EOF' || fail "$f has no version resource saying $VERSION"
import sys
data = open(sys.argv[1], "rb").read()
version = sys.argv[2]
for key in ("FileVersion", "ProductVersion"):
    # VERSIONINFO strings are UTF-16: the key, its terminator, padding, then the value.
    at = data.find(key.encode("utf-16-le") + b"\0\0")
    if at < 0 or version.encode("utf-16-le") not in data[at:at + 96]:
        sys.exit(1)
if b"VS_VERSION_INFO".decode().encode("utf-16-le") not in data:
    sys.exit(1)
EOF
done
echo "FileVersion and ProductVersion $VERSION in each"

step "the installed borvane.exe flashes handset-sim through COM5"
START="$WORK/start"
cp -R "$PROGRAMS/examples" "$START"
rm -f "$WORK/ports/com5"
"$SIM" --layout "$START/flashdev/Q810-2dev.ini" --flash "$WORK/flash.bin" \
    --link "$WORK/ports/com5" >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
tries=0
while [ ! -s "$WORK/sim.out" ] || [ ! -L "$WORK/ports/com5" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$SIM_PID" 2>/dev/null; then
        cat "$WORK/sim.err" >&2
        fail "handset-sim did not start"
    fi
    sleep 0.1
done
win() {
    winepath -w "$1" 2>/dev/null </dev/null
}
WSTART=$(win "$START")
VOVU=$(win "$(ls "$START"/Vovu.*.mot | head -n 1)")
APP=$(win "$(ls "$START"/App.*.mot | head -n 1)")
LP=$(win "$(ls "$START"/LP.*.mot | head -n 1)")
out=$(timeout 60 wine "C:\\Program Files\\Borvane\\borvane.exe" --version </dev/null | tr -d '\r')
[ "$out" = "borvane $VERSION" ] || fail "borvane.exe --version said \"$out\""
timeout 300 wine "C:\\Program Files\\Borvane\\borvane.exe" -C "$WSTART" --port COM5 --bootcore \
    flash "$VOVU" "$APP" "$LP" </dev/null || fail "borvane.exe flash"
timeout 300 wine "C:\\Program Files\\Borvane\\borvane.exe" -C "$WSTART" --port COM5 --bootcore \
    verify "$APP" </dev/null || fail "borvane.exe verify"
kill "$SIM_PID"
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""

step "silent uninstall"
timeout 120 wine "C:\\Program Files\\Borvane\\uninstall.exe" /S </dev/null >/dev/null 2>&1 ||
    fail "the uninstaller failed"
# The uninstaller runs on from a copy of itself: wait (at most about a minute) for its
# last step, the uninstall key's removal.
tries=0
while wine reg query "$UNINSTALL" >/dev/null 2>&1 </dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 120 ] || fail "the uninstall key is left"
    sleep 0.5
done
[ ! -e "$PROGRAMS" ] || fail "left behind: $(find "$PROGRAMS" | head -n 5)"
[ ! -e "$MENU" ] || fail "the Start-menu folder is left"
if system_path | grep -q 'Program Files\\Borvane'; then fail "still on PATH: $(system_path)"; fi
echo
echo "PASS: the installer installs, borvane.exe flashes through COM5, the uninstaller cleans up"
