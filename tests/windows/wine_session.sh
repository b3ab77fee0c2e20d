#!/bin/sh
# The Wine session the Windows tests run in: a prefix of its own inside the Windows
# build folder, COM ports mapped to pseudo-terminal links in ports/ (COM5 for the
# simulated handset, COM6 for the serial seam's peer, COM5 to COM8 for the station), and
# a persistent wineserver with Wine's background processes already running, their output
# sent nowhere. Started before the tests (else the first test's Wine start leaves those
# processes holding ctest's output open until the test times out), ended after them.
#
#   tests/windows/wine_session.sh start|stop WINDOWS_BUILD_DIR
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 start|stop WINDOWS_BUILD_DIR" >&2
    exit 2
fi
BUILD=$(cd "$2" && pwd)
. "$(dirname "$0")/../../scripts/lib/xvfb-wine.sh"
wine_env "$BUILD"
PORTS="$BUILD/ports"

case "$1" in
start)
    mkdir -p "$PORTS"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i > /dev/null 2>&1 < /dev/null
    fi
    # Wine reads the port map when its server starts: write it, then restart the server.
    wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$PORTS/com5" /f > /dev/null 2>&1 < /dev/null
    wine reg add 'HKLM\Software\Wine\Ports' /v COM6 /d "$PORTS/com6" /f > /dev/null 2>&1 < /dev/null
    # COM7 and COM8 with COM5 and COM6: the station test's four handsets.
    for n in 7 8; do
        wine reg add 'HKLM\Software\Wine\Ports' /v COM$n /d "$PORTS/com$n" /f > /dev/null 2>&1 < /dev/null
    done
    wineserver -k > /dev/null 2>&1 || true
    wineserver -w > /dev/null 2>&1 || true
    wineserver -p > /dev/null 2>&1 < /dev/null
    # The first program starts services.exe, winedevice.exe and explorer.exe; they stay.
    wine cmd /c exit > /dev/null 2>&1 < /dev/null
    ;;
stop)
    wineserver -k > /dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 start|stop WINDOWS_BUILD_DIR" >&2
    exit 2
    ;;
esac
