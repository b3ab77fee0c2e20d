#!/bin/sh
# A scratch PostgreSQL cluster for the line server's tests and benchmarks, from Debian's
# postgresql package: initdb and the server run as an unprivileged user (nobody when
# started as root, which initdb refuses), listening only on a Unix socket in the scratch
# folder, which that user owns. STATE (a folder of the build) keeps the scratch folder's
# path ("cluster") and the connection string ("conninfo").
#   postgres.sh start STATE      a new cluster, started
#   postgres.sh stop STATE       stopped and removed
#   postgres.sh halt STATE       stopped, kept (a test's outage)
#   postgres.sh resume STATE     started again after halt
# LINE_PG_OPTIONS: further server options, e.g. "-c fsync=off" for the tests.
set -eu

action=$1
state=$2
bindir=${LINE_PG_BINDIR:-/usr/lib/postgresql/15/bin}

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

pg_ctl_start() {
    dir=$1
    # -w -t: wait at most 30 s for the server to take connections.
    (cd "$dir" && as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-k $dir -c listen_addresses= ${LINE_PG_OPTIONS:-}" start >/dev/null)
}

pg_ctl_stop() {
    dir=$1
    (cd "$dir" && as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null)
}

case $action in
start)
    mkdir -p "$state"
    if [ -f "$state/cluster" ]; then "$0" stop "$state" || true; fi
    dir=$(mktemp -d /tmp/borvane-line-pg.XXXXXX)
    if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$dir"; fi
    chmod 700 "$dir"
    echo "$dir" >"$state/cluster"
    (cd "$dir" && as_owner "$bindir/initdb" -D "$dir/data" -U line -A trust -E UTF8 \
        --no-locale -N >"$dir/initdb.log" 2>&1) || { cat "$dir/initdb.log"; exit 1; }
    pg_ctl_start "$dir" || { cat "$dir/server.log"; exit 1; }
    echo "host=$dir user=line dbname=postgres" >"$state/conninfo"
    ;;
stop)
    [ -f "$state/cluster" ] || exit 0
    dir=$(cat "$state/cluster")
    pg_ctl_stop "$dir" 2>/dev/null || true
    rm -rf "$dir" "$state/cluster" "$state/conninfo"
    ;;
halt)
    pg_ctl_stop "$(cat "$state/cluster")"
    ;;
resume)
    pg_ctl_start "$(cat "$state/cluster")"
    ;;
*)
    echo "usage: postgres.sh start|stop|halt|resume STATE" >&2
    exit 2
    ;;
esac
