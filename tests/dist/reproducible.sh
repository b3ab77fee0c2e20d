#!/bin/sh
# The .deb and the zip are the same bytes when made again from the same commit. The
# second making reuses the compiled programs of the first (a second clean build of both
# platforms would double make dist's time in CI) and redoes everything after them: the
# install, the staging, man pages, times, modes, file order, dpkg-deb and zip. Where the
# bytes differ, the lists of the two packages' files with their checksums show which.
#
#   tests/dist/reproducible.sh DIST_DIR WORK_DIR
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 DIST_DIR WORK_DIR" >&2
    exit 2
fi
DIST=$(cd "$1" && pwd)
WORK=$(cd "$2" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
AGAIN="$WORK/dist-again"

rm -rf "$AGAIN"
mkdir -p "$AGAIN"
# Everything but the compile: the builds' folders are kept as they are.
DIST_REUSE_BUILDS=1 "$ROOT/packaging/make-dist.sh" "$AGAIN" "$WORK" all >"$WORK/dist-again.log" 2>&1 ||
    { cat "$WORK/dist-again.log"; exit 1; }

# The members of a .deb's data or a zip, one line each: mode, size, time, name, SHA-256.
listing() {
    case $1 in
    *.deb)
        dpkg-deb --fsys-tarfile "$1" | python3 -c '
import hashlib, sys, tarfile
with tarfile.open(fileobj=sys.stdin.buffer, mode="r|") as t:
    for m in t:
        data = t.extractfile(m).read() if m.isfile() else b""
        print(oct(m.mode), m.uid, m.gid, m.size, m.mtime, m.name, hashlib.sha256(data).hexdigest())'
        ;;
    *.zip)
        python3 -c '
import hashlib, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(oct(i.external_attr >> 16), i.file_size, i.date_time, i.filename,
              hashlib.sha256(z.read(i)).hexdigest())' "$1"
        ;;
    esac
}

status=0
for f in "$DIST"/*.deb "$DIST"/*.zip; do
    name=$(basename "$f")
    if cmp -s "$f" "$AGAIN/$name"; then
        echo "same bytes: $name ($(sha256sum <"$f" | cut -c1-16)...)"
    else
        echo "DIFFERENT: $name" >&2
        listing "$f" >"$WORK/$name.first"
        listing "$AGAIN/$name" >"$WORK/$name.again"
        diff "$WORK/$name.first" "$WORK/$name.again" >&2 || true
        status=1
    fi
done
exit $status
