#!/usr/bin/env bash
# Takes docs/screenshot-win32.png: the Windows window under Wine, with the demo crates listed, a crate
# selected and "Спад DIGIN2" picked, during the end-to-end run (tests/win32/e2e.sh).
# Usage: scripts/screenshot-win32.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

scripts/deps.sh build test win32 screenshot
# The Linux crate server that serves the run, from the ci build, as for scripts/test-win32.sh.
build_win32
mkdir -p docs
QBX_E2E_SCREENSHOT="$PWD/docs/screenshot-win32.png" ctest --preset win32 -R '^tests\.win32\.EndToEndUnderWine$' \
    --output-on-failure -V | grep -E '^[0-9]+: wrote |tests passed|Failed'
