#!/usr/bin/env bash
# Builds what ships: the four Debian packages (libqbxapi1, libqbxapi-dev, qbxnb-marks,
# qbx-crate-server) and the Windows installer (qbxnb-marks-<version>-win32.exe).
# Usage: scripts/package.sh [deb|win32]   Both when no argument is given. The .deb files land in
#        build/release/packages/, the installer in build/win32/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-all}
case "$what" in
    all | deb | win32) ;;
    *) echo "usage: scripts/package.sh [deb|win32]" >&2; exit 64 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)

# In a subshell: Debian's flags are for the Linux build only, not the Windows cross build.
debian_packages() (
    scripts/deps.sh build package

    # Debian's hardening and optimisation flags, as a Debian build would use them. CMake reads them only
    # when it first configures, so the release tree is configured afresh every time.
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    export CPPFLAGS
    export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

    cmake --preset release --fresh
    cmake --build --preset release --parallel "$jobs"
    rm -rf build/release/packages
    cpack --preset release

    # Everything the build installs must be in one of the packages: an install() without a COMPONENT
    # lands in none of them, silently. Compare a plain install with what the packages hold.
    staging=$(mktemp -d)
    trap 'rm -rf "$staging"' EXIT
    DESTDIR="$staging/all" cmake --install build/release >/dev/null
    (cd "$staging/all" && find . ! -type d | sed 's|^\.||' | sort) >"$staging/installed"
    for deb in build/release/packages/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
        grep -v '/$' | sed 's|^\.||' | sort -u >"$staging/packaged"
    unpackaged=$(comm -23 "$staging/installed" "$staging/packaged")
    if [[ -n "$unpackaged" ]]; then
        echo "installed, but in no package (give the install() a COMPONENT of packaging/CMakeLists.txt):" >&2
        echo "$unpackaged" >&2
        exit 1
    fi
    ls -1 build/release/packages/*.deb
)

# The win32 preset's own build (which scripts/test-win32.sh makes too): the installer takes only what
# it installs, none of the tests.
windows_installer() {
    scripts/deps.sh win32 installer-win32
    local version
    version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
    cmake --preset win32 >/dev/null
    cmake --build --preset win32 --parallel "$jobs"
    rm -rf build/win32/packages
    (cd build/win32 && cpack -G NSIS)
    local installer=build/win32/packages/qbxnb-marks-$version-win32.exe
    [[ -f "$installer" ]] || { echo "cpack made no $installer" >&2; exit 1; }
    echo "$installer"
}

case "$what" in
    deb) debian_packages ;;
    win32) windows_installer ;;
    all) debian_packages; windows_installer ;;
esac
