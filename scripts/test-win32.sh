#!/usr/bin/env bash
# Builds everything for 32-bit Windows (MinGW-w64) and runs every Windows test under Wine, the
# end-to-end run against the Linux crate server included.
# Usage: scripts/test-win32.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

scripts/deps.sh build test win32

# The Windows library's tests and the end-to-end run under Wine reach the Linux crate server on
# loopback: the win32 preset takes it from the ci build, which this builds if it is not there yet.
build_win32
ctest --preset win32 --parallel "$(job_count)"
