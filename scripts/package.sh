#!/usr/bin/env bash
# Builds what ships: the six Debian packages (libqbxapi1, libqbxapi-dev, qbxnb-marks, qbxnb-marks-cli,
# qbx-crate-server, python3-qbxapi) with their -dbgsym packages, and the Windows installer
# (qbxnb-marks-<version>-win32.exe).
# Usage: scripts/package.sh [deb|win32]   Both when no argument is given. The .deb files land in
#        build/deb/ (qbx_debs_dir in scripts/lib.sh), the installer in build/win32/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

what=${1:-all}
case "$what" in
    all | deb | win32) ;;
    *) echo "usage: scripts/package.sh [deb|win32]" >&2; exit 64 ;;
esac

# dpkg-buildpackage -b -us -uc on debian/, in a copy of the sources (build_debs in scripts/lib.sh):
# debhelper builds and installs the tree with Debian's flags and splits it among the packages, and
# fails when a file the tree installs is in none of them (dh_missing).
debian_packages() {
    scripts/deps.sh build package
    build_debs "$qbx_debs_dir"
    ls -1 "$qbx_debs_dir"/*.deb
}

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
