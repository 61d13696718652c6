#!/usr/bin/env bash
# Builds everything for 32-bit Windows (MinGW-w64) and runs every Windows test under Wine, the
# end-to-end run against the Linux crate server included.
# Usage: scripts/test-win32.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build test win32

jobs=$(nproc 2>/dev/null || echo 2)
# The Windows library's tests and the end-to-end run under Wine reach the Linux crate server on
# loopback: the win32 preset takes it from the ci build, which this builds if it is not there yet.
cmake --preset ci >/dev/null
cmake --build --preset ci --parallel "$jobs" --target qbx-crate-server
cmake --preset win32
cmake --build --preset win32 --parallel "$jobs"
ctest --preset win32 --parallel "$jobs"
