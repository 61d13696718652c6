#!/usr/bin/env bash
# Builds everything for 32-bit Windows (MinGW-w64) and runs every Windows test under Wine, the
# end-to-end run against the Linux crate server included.
# Usage: scripts/test-win32.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build win32

jobs=$(nproc 2>/dev/null || echo 2)
# The Linux crate server first: the end-to-end run serves the Windows program from it.
cmake --preset win32-host
cmake --build --preset win32-host --parallel "$jobs"
cmake --preset win32
cmake --build --preset win32 --parallel "$jobs"
ctest --preset win32 --parallel "$jobs"
