#!/usr/bin/env bash
# Builds everything and runs every test. Usage: scripts/test.sh [PRESET]   (ci by default; dev, sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
preset=${1:-ci}

groups=(build test)
[[ "$preset" == sanitize ]] && groups+=(sanitize)
scripts/deps.sh "${groups[@]}"

jobs=$(job_count)
cmake --preset "$preset"
cmake --build --preset "$preset" --parallel "$jobs"
# The test presets let Qt draw offscreen, so the window tests need no display.
ctest --preset "$preset" --parallel "$jobs"
