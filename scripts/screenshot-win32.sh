#!/usr/bin/env bash
# Takes docs/screenshot-win32.png: the Windows window under Wine, with the demo crates listed, a crate
# selected and "Спад DIGIN2" picked, during the end-to-end run (tests/win32/e2e.sh).
# Usage: scripts/screenshot-win32.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build test win32 screenshot
jobs=$(nproc 2>/dev/null || echo 2)
# The Linux crate server that serves the run, from the ci build, as for scripts/test-win32.sh.
cmake --preset ci >/dev/null
cmake --build --preset ci --parallel "$jobs" --target qbx-crate-server
cmake --preset win32
cmake --build --preset win32 --parallel "$jobs"
mkdir -p docs
QBX_E2E_SCREENSHOT="$PWD/docs/screenshot-win32.png" ctest --preset win32 -R '^tests\.win32\.EndToEndUnderWine$' \
    --output-on-failure -V | grep -E '^[0-9]+: wrote |tests passed|Failed'
