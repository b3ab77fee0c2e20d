#!/bin/sh
# Unpacks a Debian source package of this machine's Debian release into a folder:
# apt-get fetches it through an apt configuration of our own with source entries for
# the release (the machine's apt sources stay as they are), checking the signed index
# and the files' checksums; dpkg-source unpacks it with Debian's patches. The logs stay
# beside the folder (DEST/../*.log).
#
#   scripts/debian-source.sh PACKAGE VERSION DEST
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 PACKAGE VERSION DEST" >&2
    exit 2
fi
package=$1
version=$2
work=$(dirname "$3")
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources.list.d"
work=$(cd "$work" && pwd)
dest="$work/$(basename "$3")"
found=""
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*$/Types: deb-src/' "$f" > "$work/apt/sources.list.d/$(basename "$f")"
    found=1
done
: > "$work/apt/sources.list"
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list > "$work/apt/sources.list"
    [ -s "$work/apt/sources.list" ] && found=1
fi
if [ -z "$found" ]; then
    echo "$0: no apt sources on this machine to take $package's source from" >&2
    exit 1
fi
cat > "$work/apt/apt.conf" <<CONF
Dir::Etc::SourceList "$work/apt/sources.list";
Dir::Etc::SourceParts "$work/apt/sources.list.d";
Dir::State::Lists "$work/apt/lists";
Dir::Cache "$work/apt/cache";
APT::Sandbox::User "root";
CONF
cd "$work"
export APT_CONFIG="$work/apt/apt.conf"
apt-get -q update > "$work/apt.log" 2>&1
apt-get -q source --download-only "$package=$version" >> "$work/apt.log" 2>&1
dpkg-source -x "${package}"_*.dsc "$dest" >> "$work/apt.log" 2>&1
