#!/usr/bin/env bash
# Builds the bench preset and runs every benchmark: each figure beside its floor (or its bound), the
# ratio with its spread over the repetitions, and at the end one Markdown table of them all. The
# start-up figures are taken under a real X server: an Xvfb of its own, on a display it picks, stopped
# again at the end; the Windows window's under Wine on that display, from the win32 build's probes.
# Usage: scripts/bench.sh [--update-readme] [Google Benchmark options...]
#   --update-readme   also writes the run's table into README.md (scripts/bench-readme.sh)
#   e.g. scripts/bench.sh --benchmark_filter='Refresh|Command'
# Exits nonzero when a goal was missed or a benchmark failed. Loopback only; every server it starts is
# stopped again.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

update_readme=0
args=()
for arg in "$@"; do
    if [[ "$arg" == --update-readme ]]; then update_readme=1; else args+=("$arg"); fi
done

scripts/deps.sh build bench win32

jobs=$(job_count)
cmake --preset bench
cmake --build --preset bench --parallel "$jobs"
# The Windows start-up probes: only they are built in the win32 tree, which takes its configuration
# from the ci build's crate server as scripts/test-win32.sh does.
cmake --preset ci >/dev/null
cmake --build --preset ci --parallel "$jobs" --target qbx-crate-server qbx_server_contract_sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --parallel "$jobs" --target qbx_bench_startup_win32

results=build/bench/results
mkdir -p "$results"

# Xvfb picks a free display; wait for it at most 10 s.
if ! start_xvfb 10 "$results/xvfb.log" 1280x1024x24 -noreset; then
    echo "bench.sh: Xvfb did not start (see $results/xvfb.log)" >&2
    exit 1
fi

# Wine for the Windows probes: a prefix of their own that draws on this display inside a Wine desktop
# (no window manager runs here, and Wine waits seconds for one when a window closes without it), its
# Wine server kept up for the whole run and its services started before anything is timed.
wine_prefix=$PWD/build/bench/wine-prefix-x11
QBX_WINE_GRAPHICS=x11 QBX_WINE_DESKTOP=1280x1024 cmake/wine-run.sh "$wine_prefix" --init
export QBX_BENCH_WINE QBX_BENCH_WIN32_DIR=$PWD/build/win32/bench-win32 QBX_BENCH_WINE_PREFIX=$wine_prefix
QBX_BENCH_WINE=$(command -v wine)
WINEPREFIX=$wine_prefix wineserver -p
at_exit 'WINEPREFIX=$wine_prefix timeout 10 wineserver -k 2>/dev/null || true'
cmake/wine-run.sh "$wine_prefix" "$QBX_BENCH_WIN32_DIR/qbx_bench_startup_win32_bare.exe" >/dev/null

# The console shows every benchmark with its counters; the JSON file keeps every repetition and the
# summary file the closing table.
status=0
build/bench/bench/qbx_bench --benchmark_color=false \
    --benchmark_out="$results/bench.json" --benchmark_out_format=json \
    --summary_out="$results/summary.md" ${args[@]+"${args[@]}"} || status=$?

if [[ $update_readme -eq 1 && -s "$results/summary.md" ]]; then
    scripts/bench-readme.sh "$results/summary.md"
fi
exit "$status"
