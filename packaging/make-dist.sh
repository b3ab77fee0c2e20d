#!/bin/sh
# The release artefacts, from clean builds of the last commit, into DIST_DIR:
#   borvane_VERSION_amd64.deb               the Debian package
#   borvane-VERSION-windows-x64.zip         the Windows programs, ready to unpack
#   borvane-VERSION-windows-x64-setup.exe   the Windows installer (NSIS)
#   SHA256SUMS                              their checksums
# Two runs from the same commit give the same bytes: every time in the artefacts is
# SOURCE_DATE_EPOCH (the last commit's), files go in in name order with fixed owners and
# modes, and the builds compile the same sources in the same folders (a build elsewhere
# gives programs that differ in their build IDs only: the debugging information those are
# computed from names the build's folder).
#
#   packaging/make-dist.sh DIST_DIR WORK_DIR [deb|windows|all]
# WORK_DIR holds the builds and the staged trees (removed and made anew). With
# DIST_REUSE_BUILDS=1 the builds already there are kept and only brought up to date
# (tests/dist/reproducible.sh packages a second time from them).
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 DIST_DIR WORK_DIR [deb|windows|all]" >&2
    exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1" "$2"
DIST=$(cd "$1" && pwd)
WORK=$(cd "$2" && pwd)
WHAT=${3:-all}
# From the tree's top: Debian's build flags map the current folder out of file names.
cd "$ROOT"
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
# The one version: project(VERSION) of the top CMakeLists.txt.
VERSION=$(sed -n 's/^project(borvane VERSION \([0-9][0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
if [ -z "$VERSION" ]; then
    echo "make-dist: no version in project() of CMakeLists.txt" >&2
    exit 1
fi
export TZ=UTC LC_ALL=C.UTF-8
umask 022

# Every file and folder of TREE: owner-independent modes, the release's time.
normalise_tree() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -exec chmod u+rw,go+r,go-w {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# A clean build with the install rules: folder, then cmake's own arguments.
clean_build() {
    dir=$1
    shift
    if [ "${DIST_REUSE_BUILDS:-0}" = 1 ] && [ -f "$dir/CMakeCache.txt" ]; then
        cmake --build "$dir" -j "$JOBS" >>"$dir.log" 2>&1 || { tail -n 40 "$dir.log"; exit 1; }
        return
    fi
    rm -rf "$dir"
    # The programs carry no path of the build: their debugging information is stripped at
    # install, and the build type's NDEBUG leaves no assertion's file name in them.
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBORVANE_BUILD_TESTS=OFF \
        "$@" >"$dir.log"
    cmake --build "$dir" -j "$JOBS" >>"$dir.log" 2>&1 || { tail -n 40 "$dir.log"; exit 1; }
}

build_deb() {
    build="$WORK/linux"
    # Debian's hardening flags (stack protector, fortified functions, read-only
    # relocations bound at start), as a Debian package build would set them.
    flags() {
        DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"
    }
    clean_build "$build" -DCMAKE_INSTALL_PREFIX=/usr \
        "-DCMAKE_C_FLAGS=$(flags CFLAGS) $(flags CPPFLAGS)" \
        "-DCMAKE_CXX_FLAGS=$(flags CXXFLAGS) $(flags CPPFLAGS)" \
        "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(flags LDFLAGS)"
    stage="$WORK/deb"
    rm -rf "$stage"
    DESTDIR="$stage" cmake --install "$build" --strip >>"$build.log"

    doc="$stage/usr/share/doc/borvane"
    man="$stage/usr/share/man/man1"
    mkdir -p "$doc" "$man" "$stage/lib/systemd/system" "$stage/DEBIAN"
    cp "$ROOT/packaging/debian/copyright" "$doc/copyright"
    cp "$ROOT/packaging/debian/borvane-line.service" "$stage/lib/systemd/system/"
    date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
    printf 'borvane (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
        "$VERSION" "$VERSION" "The Borvane project <borvane@example.org>" "$date" \
        >"$doc/changelog"
    gzip -9n "$doc/changelog"

    # Man pages from each program's --help, which lists every option it takes; kestrin's
    # (Qt's options only) is written by hand.
    bin="$stage/usr/bin"
    help2man -N --version-string="$VERSION" -o "$man/borvane.1" \
        -n "download firmware into a mobile handset from the command line" "$bin/borvane"
    help2man -N --version-string="$VERSION" -o "$man/handset-sim.1" \
        -n "a simulated handset on a pseudo-terminal" "$bin/handset-sim"
    help2man -N --version-string="$VERSION" -o "$man/borvane-line.1" \
        -n "the line server: station records into PostgreSQL" "$bin/borvane-line"
    gzip -9nf "$man"/*.1

    # The run-time packages, from the libraries the programs link.
    shlib="$WORK/shlibdeps"
    rm -rf "$shlib"
    mkdir -p "$shlib/debian"
    printf 'Source: borvane\n\nPackage: borvane\nArchitecture: amd64\n' >"$shlib/debian/control"
    depends=$(cd "$shlib" && dpkg-shlibdeps -O "$stage/usr/bin/borvane" "$stage/usr/bin/kestrin" \
        "$stage/usr/bin/handset-sim" "$stage/usr/bin/borvane-line" \
        "$stage/usr/lib/borvane/libborvane.so" "$stage/usr/lib/borvane/emulator/libvexolin.so" \
        2>"$shlib/warnings" | sed -n 's/^shlibs:Depends=//p')
    # adduser: the line server's system user (postinst).
    depends="$depends, adduser"

    for script in postinst prerm postrm; do
        cp "$ROOT/packaging/debian/$script" "$stage/DEBIAN/$script"
    done
    normalise_tree "$stage"
    chmod 0755 "$stage"/DEBIAN/postinst "$stage"/DEBIAN/prerm "$stage"/DEBIAN/postrm \
        "$stage"/usr/bin/*
    find "$stage/usr/lib/borvane" -name '*.so' -exec chmod 0644 {} +

    size=$(find "$stage" -path "$stage/DEBIAN" -prune -o -type f -printf '%s\n' |
        awk '{ k += int(($1 + 1023) / 1024) } END { print k + 0 }')
    sed -e "s/@VERSION@/$VERSION/" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
        "$ROOT/packaging/debian/control.in" >"$stage/DEBIAN/control"
    (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort |
        xargs md5sum >DEBIAN/md5sums)
    normalise_tree "$stage/DEBIAN"
    chmod 0755 "$stage"/DEBIAN/postinst "$stage"/DEBIAN/prerm "$stage"/DEBIAN/postrm

    deb="$DIST/borvane_${VERSION}_amd64.deb"
    rm -f "$deb"
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
    echo "make-dist: $deb"
}

build_windows() {
    build="$WORK/windows"
    # The SQLite that scripts/setup-windows-deps.sh built for MinGW (WINDOWS_SQLITE: its
    # folder; the Makefile passes that of the Windows build).
    sqlite=${WINDOWS_SQLITE:-$ROOT/build-windows/sqlite}
    if [ ! -f "$sqlite/lib/libsqlite3.a" ]; then
        echo "make-dist: no MinGW SQLite in $sqlite: run scripts/setup-windows-deps.sh first" >&2
        exit 1
    fi
    # cpp-httplib's single header, beside it (the line client).
    httplib=$(dirname "$sqlite")/httplib/include
    clean_build "$build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DSQLite3_INCLUDE_DIR="$sqlite/include" -DSQLite3_LIBRARY="$sqlite/lib/libsqlite3.a" \
        -DBORVANE_HTTPLIB_INCLUDE_DIR="$httplib"
    stage="$WORK/zip/borvane-$VERSION-windows-x64"
    rm -rf "$WORK/zip"
    cmake --install "$build" --strip --prefix "$stage" >>"$build.log"
    # README.txt: the README with Windows line ends.
    sed 's/$/\r/' "$ROOT/README.md" >"$stage/README.txt"
    # The programs carry code of other projects compiled in (JSON, the HTTP client, SQLite,
    # the MinGW-w64 runtime and threads); their licences travel with them, as Debian
    # states them for the packages the build took them from.
    mkdir -p "$stage/licences"
    for package in nlohmann-json3-dev libcpp-httplib-dev libsqlite3-dev mingw-w64-x86-64-dev \
        gcc-mingw-w64-x86-64-posix-runtime; do
        notice=/usr/share/doc/$package/copyright
        if [ ! -f "$notice" ]; then
            echo "make-dist: no licence of $package in $notice" >&2
            exit 1
        fi
        sed 's/$/\r/' "$notice" >"$stage/licences/$package.txt"
    done
    normalise_tree "$WORK/zip"

    zip="$DIST/borvane-$VERSION-windows-x64.zip"
    rm -f "$zip"
    # -X: no owners or extra times; names in sorted order.
    (cd "$WORK/zip" && find "borvane-$VERSION-windows-x64" | sort | zip -X -q -D "$zip" -@)
    echo "make-dist: $zip"

    # The installer's file lists: what it puts in, and exactly that to take away.
    files="$WORK/files.nsh"
    unfiles="$WORK/unfiles.nsh"
    : >"$files"
    : >"$unfiles"
    (cd "$stage" && find . -type d | sort) | while read -r d; do
        rel=$(printf '%s' "${d#.}" | sed 's|^/||; s|/|\\|g')
        printf 'SetOutPath "$INSTDIR%s"\n' "${rel:+\\$rel}" >>"$files"
        (cd "$stage/$d" && find . -maxdepth 1 -type f | sort) | while read -r f; do
            printf 'File "%s"\n' "$stage/${d#./}/${f#./}" >>"$files"
            printf 'Delete "$INSTDIR%s\\%s"\n' "${rel:+\\$rel}" "${f#./}" >>"$unfiles"
        done
    done
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
        printf 'RMDir "$INSTDIR\\%s"\n' "$(printf '%s' "${d#./}" | sed 's|/|\\|g')" >>"$unfiles"
    done
    printf 'SetOutPath "$INSTDIR"\n' >>"$files"

    setup="$DIST/borvane-$VERSION-windows-x64-setup.exe"
    rm -f "$setup"
    makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$VERSION" "-DSTAGE=$stage" "-DOUTFILE=$setup" \
        "-DFILES=$files" "-DUNFILES=$unfiles" \
        "$ROOT/packaging/windows/installer.nsi" >"$WORK/makensis.log" ||
        { cat "$WORK/makensis.log"; exit 1; }
    echo "make-dist: $setup"
}

case $WHAT in
deb) build_deb ;;
windows) build_windows ;;
all)
    build_deb
    build_windows
    ;;
*)
    echo "make-dist: unknown part $WHAT (deb, windows or all)" >&2
    exit 2
    ;;
esac

(cd "$DIST" && ls borvane_*_amd64.deb borvane-*-windows-x64.zip borvane-*-setup.exe 2>/dev/null |
    sort | xargs -r sha256sum >SHA256SUMS)
echo "make-dist: $DIST/SHA256SUMS"
