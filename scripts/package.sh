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
ls -1 build/release/packages/*.deb
