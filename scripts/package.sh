#!/usr/bin/env bash
# Builds the four Debian packages: libqbxapi1, libqbxapi-dev, qbxnb-marks, qbx-crate-server.
# Usage: scripts/package.sh      The .deb files land in build/release/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build package

# Debian's hardening and optimisation flags, as a Debian build would use them. CMake reads them only
# when it first configures, so the release tree is configured afresh every time.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CPPFLAGS
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

jobs=$(nproc 2>/dev/null || echo 2)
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
