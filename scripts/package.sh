#!/usr/bin/env bash
# Builds what ships: the six Debian packages (libqbxapi1, libqbxapi-dev, qbxnb-marks, qbxnb-marks-cli,
# qbx-crate-server, python3-qbxapi) and the Windows installer (qbxnb-marks-<version>-win32.exe).
# Usage: scripts/package.sh [deb|win32]   Both when no argument is given. The .deb files land in
#        build/release/packages/, the installer in build/win32/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

what=${1:-all}
case "$what" in
    all | deb | win32) ;;
    *) echo "usage: scripts/package.sh [deb|win32]" >&2; exit 64 ;;
esac
jobs=$(job_count)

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
    # shellcheck source=/dev/null
    source build/release/build_facts.sh
    rm -rf "$QBX_PACKAGES_DIR"
    cpack --preset release

    # Everything the build installs must be in one of the packages: an install() without a COMPONENT
    # lands in none of them, silently. Compare a plain install with what the packages hold.
    staging=$(mktemp -d)
    trap 'rm -rf "$staging"' EXIT
    DESTDIR="$staging/all" cmake --install build/release >/dev/null
    (cd "$staging/all" && find . ! -type d | sed 's|^\.||' | sort) >"$staging/installed"
    for deb in "$QBX_PACKAGES_DIR"/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
        grep -v '/$' | sed 's|^\.||' | sort -u >"$staging/packaged"
    unpackaged=$(comm -23 "$staging/installed" "$staging/packaged")
    if [[ -n "$unpackaged" ]]; then
        echo "installed, but in no package (give the install() a COMPONENT of packaging/CMakeLists.txt):" >&2
        echo "$unpackaged" >&2
        exit 1
    fi
    ls -1 "$QBX_PACKAGES_DIR"/*.deb
)

# The win32 preset's own build (which scripts/test-win32.sh makes too): the installer takes only what
# it installs, none of the tests.
windows_installer() {
    scripts/deps.sh win32 installer-win32
    build_win32
    # shellcheck source=/dev/null
    source build/win32/build_facts.sh
    rm -rf "$QBX_PACKAGES_DIR"
    (cd build/win32 && cpack -G NSIS)
    [[ -f "$QBX_INSTALLER" ]] || { echo "cpack made no $QBX_INSTALLER" >&2; exit 1; }
    echo "$QBX_INSTALLER"
}

case "$what" in
    deb) debian_packages ;;
    win32) windows_installer ;;
    all) debian_packages; windows_installer ;;
esac
