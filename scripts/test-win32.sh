#!/usr/bin/env bash
# Builds everything for 32-bit Windows (MinGW-w64) and runs every Windows test under Wine.
# Usage: scripts/test-win32.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh win32

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset win32
cmake --build --preset win32 --parallel "$jobs"
ctest --preset win32 --parallel "$jobs"
