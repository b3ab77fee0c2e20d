#!/bin/sh
# The Debian package as a user gets it: lintian finds no error, apt-get installs it with
# its dependencies, and from a scratch copy of the installed examples the programs run
# from their installed places: borvane --version, a simulated flash and verify (with a
# decoy libborvane.so in the start directory, which must not be the one loaded), kestrin
# offscreen with the installed kernel, man pages, bash completion of "borvane fl", and
# borvane-line started as its systemd unit says (user, environment file, program and
# options, no new privileges) far enough to answer /api/v1/healthz from a scratch
# PostgreSQL. Then apt-get purge, and nothing of the package may be left.
# Runs as root (CI's machine is its own); refuses to touch a borvane already installed.
#
#   tests/dist/deb_install.sh DIST_DIR WORK_DIR
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 DIST_DIR WORK_DIR" >&2
    exit 2
fi
DIST=$(cd "$1" && pwd)
mkdir -p "$2"
WORK=$(cd "$2" && pwd)/deb-test
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
VERSION=$(sed -n 's/^project(borvane VERSION \([0-9][0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
DEB="$DIST/borvane_${VERSION}_amd64.deb"

fail() {
    echo "deb_install: FAIL: $*" >&2
    exit 1
}
step() {
    printf '\n== %s\n' "$*"
}

[ -f "$DEB" ] || fail "$DEB is missing (make dist)"
[ "$(id -u)" -eq 0 ] || fail "installing a package needs root (CI runs as root)"
if dpkg-query -W -f='${Status}' borvane 2>/dev/null | grep -q installed; then
    fail "a borvane package is installed already: purge it first"
fi

rm -rf "$WORK"
mkdir -p "$WORK"
PIDS=""
PG_STATE="$WORK/pg"
INSTALLED=0
finish() {
    for p in $PIDS; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    "$ROOT/tests/line/postgres.sh" stop "$PG_STATE" >/dev/null 2>&1 || true
    if [ $INSTALLED -eq 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q borvane >/dev/null 2>&1 || true
    fi
}
trap finish EXIT

step "lintian"
# Errors fail; the warnings kept are listed in packaging/lintian-kept.txt with why.
lintian --tag-display-limit 0 "$DEB" >"$WORK/lintian.txt" 2>&1 || true
cat "$WORK/lintian.txt"
if grep -q '^E:' "$WORK/lintian.txt"; then fail "lintian reports errors"; fi

step "apt-get install $DEB"
# The package's files (not its folders, which it shares with others).
dpkg-deb -c "$DEB" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./|/|' |
    sort >"$WORK/package-paths"
INSTALLED=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$DEB" \
    >"$WORK/apt-install.log" 2>&1 || { cat "$WORK/apt-install.log"; fail "apt-get install"; }
for f in /usr/bin/borvane /usr/bin/kestrin /usr/bin/handset-sim /usr/bin/borvane-line \
    /usr/lib/borvane/libborvane.so /usr/lib/borvane/emulator/libvexolin.so \
    /usr/share/doc/borvane/copyright /usr/share/doc/borvane/examples/config.ini \
    /usr/share/applications/kestrin.desktop /usr/share/icons/hicolor/scalable/apps/kestrin.svg \
    /lib/systemd/system/borvane-line.service /usr/share/bash-completion/completions/borvane; do
    [ -e "$f" ] || fail "$f is not installed"
done
getent passwd borvane-line >/dev/null || fail "the system user borvane-line was not made"

step "borvane from a scratch copy of the examples"
START="$WORK/start"
cp -R /usr/share/doc/borvane/examples "$START"
# A start directory holds configuration, not our library: a decoy there must not be loaded.
printf 'not a library\n' >"$START/libborvane.so"
cd "$START"
out=$(env -u LD_LIBRARY_PATH borvane --version)
[ "$out" = "borvane $VERSION" ] || fail "borvane --version said \"$out\""
echo "$out"
VOVU=$(ls Vovu.*.mot | head -n 1)
APP=$(ls App.*.mot | head -n 1)
LP=$(ls LP.*.mot | head -n 1)
env -u LD_LIBRARY_PATH borvane --sim --bootcore flash "$VOVU" "$APP" "$LP" </dev/null ||
    fail "borvane --sim flash"
env -u LD_LIBRARY_PATH borvane --sim --bootcore verify "$APP" </dev/null ||
    fail "borvane --sim verify"

step "kestrin offscreen"
QT_QPA_PLATFORM=offscreen HOME="$WORK/home" kestrin >"$WORK/kestrin.log" 2>&1 </dev/null &
KESTRIN=$!
PIDS="$PIDS $KESTRIN"
tries=0
until grep -q ' /usr/lib/borvane/libborvane.so$' "/proc/$KESTRIN/maps" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 150 ] || ! kill -0 "$KESTRIN" 2>/dev/null; then
        cat "$WORK/kestrin.log" >&2
        fail "kestrin did not start with /usr/lib/borvane/libborvane.so"
    fi
    sleep 0.1
done
if grep -q "$START/libborvane.so" "/proc/$KESTRIN/maps"; then fail "kestrin loaded the decoy"; fi
echo "kestrin runs (pid $KESTRIN) with /usr/lib/borvane/libborvane.so"
kill "$KESTRIN"
wait "$KESTRIN" 2>/dev/null || true
PIDS=""

step "man pages"
for page in borvane kestrin handset-sim borvane-line; do
    MANWIDTH=80 man -P cat "$page" >"$WORK/man-$page.txt" 2>"$WORK/man-$page.err" ||
        fail "man $page"
    [ -s "$WORK/man-$page.txt" ] || fail "man $page is empty"
done
# Every option of borvane --help is in its page.
for option in $(borvane --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -q -- "$option" "$WORK/man-borvane.txt" || fail "man borvane lacks $option"
done
head -n 12 "$WORK/man-borvane.txt"

step "bash completion"
completed=$(HOME="$WORK/home" bash --norc -c '
    . /usr/share/bash-completion/bash_completion
    _completion_loader borvane
    COMP_LINE="borvane fl"; COMP_POINT=${#COMP_LINE}
    COMP_WORDS=(borvane fl); COMP_CWORD=1
    _borvane borvane fl borvane
    echo "${COMPREPLY[*]}"')
[ "$completed" = "flash" ] || fail "borvane fl<TAB> gave \"$completed\""
completed=$(cd "$START" && HOME="$WORK/home" bash --norc -c '
    . /usr/share/bash-completion/bash_completion
    _completion_loader borvane
    COMP_LINE="borvane verify Ap"; COMP_POINT=${#COMP_LINE}
    COMP_WORDS=(borvane verify Ap); COMP_CWORD=2
    _borvane borvane Ap verify
    echo "${COMPREPLY[*]}"')
[ "$completed" = "$APP" ] || fail "borvane verify Ap<TAB> gave \"$completed\""
echo "borvane fl<TAB>: flash; borvane verify Ap<TAB>: $APP"

step "borvane-line as its unit starts it"
UNIT=/lib/systemd/system/borvane-line.service
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$UNIT" >"$WORK/unit-verify.txt" 2>&1 || {
        cat "$WORK/unit-verify.txt"
        fail "systemd-analyze verify $UNIT"
    }
fi
unit_value() {
    sed -n "s/^$1=//p" "$UNIT" | tail -n 1
}
[ "$(unit_value User)" = borvane-line ] || fail "the unit's user is not borvane-line"
[ "$(unit_value NoNewPrivileges)" = yes ] || fail "the unit lacks NoNewPrivileges=yes"
[ "$(unit_value ProtectSystem)" = strict ] || fail "the unit lacks ProtectSystem=strict"
[ "$(unit_value PrivateTmp)" = yes ] || fail "the unit lacks PrivateTmp=yes"
"$ROOT/tests/line/postgres.sh" start "$PG_STATE" >/dev/null
# The service user reaches the scratch cluster's socket (its folder is nobody's, 0700).
chmod 0711 "$(cat "$PG_STATE/cluster")"
ENV_FILE=$(unit_value EnvironmentFile)
[ -d "$(dirname "$ENV_FILE")" ] || fail "the package made no $(dirname "$ENV_FILE")"
# Quoted: systemd takes the quotes off as the shell does.
printf 'BORVANE_LINE_DB="%s"\n' "$(cat "$PG_STATE/conninfo")" >"$ENV_FILE"
chmod 0640 "$ENV_FILE"
chgrp borvane-line "$ENV_FILE"
# ExecStart, with the test's own address instead of the unit's 0.0.0.0:8080.
exec_start=$(unit_value ExecStart | sed 's/--listen [^ ]*/--listen 127.0.0.1:0/')
set -a
. "$ENV_FILE"
set +a
# shellcheck disable=SC2086 # the unit's command line is split on spaces, as systemd does
setpriv --reuid=borvane-line --regid=borvane-line --init-groups --no-new-privs -- \
    $exec_start >"$WORK/line.out" 2>"$WORK/line.err" </dev/null &
LINE=$!
PIDS="$PIDS $LINE"
tries=0
url=""
while [ -z "$url" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ] || ! kill -0 "$LINE" 2>/dev/null; then
        cat "$WORK/line.err" >&2
        fail "borvane-line did not start listening"
    fi
    sleep 0.1
    url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$WORK/line.out" "$WORK/line.err" |
        head -n 1)
done
health=$(python3 -c '
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1] + "/api/v1/healthz", timeout=10) as r:
    print(r.status, r.read().decode())' "${url%/}") || fail "GET /api/v1/healthz"
echo "GET $url/api/v1/healthz: $health"
case $health in 200*) ;; *) fail "healthz answered $health" ;; esac
user=$(ps -o user= -p "$LINE" | tr -d ' ')
[ "$user" = borvane-line ] || fail "borvane-line ran as $user"
kill "$LINE"
wait "$LINE" 2>/dev/null || true
PIDS=""
"$ROOT/tests/line/postgres.sh" stop "$PG_STATE" >/dev/null

step "apt-get purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q borvane >"$WORK/apt-purge.log" 2>&1 ||
    { cat "$WORK/apt-purge.log"; fail "apt-get purge"; }
INSTALLED=0
left=""
while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then left="$left $path"; fi
done <"$WORK/package-paths"
for path in /usr/lib/borvane /usr/share/doc/borvane /etc/borvane-line; do
    if [ -e "$path" ]; then left="$left $path"; fi
done
[ -z "$left" ] || fail "left after purge:$left"
if getent passwd borvane-line >/dev/null; then fail "the user borvane-line is left"; fi
if dpkg-query -W -f='${Status}' borvane 2>/dev/null | grep -q installed; then
    fail "dpkg still lists borvane"
fi
echo
echo "PASS: the .deb installs, runs from its installed places and purges clean"
