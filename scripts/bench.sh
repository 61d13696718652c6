#!/usr/bin/env bash
# Builds the bench preset and runs every benchmark: each figure beside its floor (or its bound), the
# ratio with its spread over the repetitions, and at the end one Markdown table of them all. The
# start-up figures are taken under a real X server: an Xvfb of its own, on a display it picks, stopped
# again at the end.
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

scripts/deps.sh build bench

jobs=$(job_count)
cmake --preset bench
cmake --build --preset bench --parallel "$jobs"

results=build/bench/results
mkdir -p "$results"

# Xvfb picks a free display; wait for it at most 10 s.
if ! start_xvfb 10 "$results/xvfb.log" 1280x1024x24 -noreset; then
    echo "bench.sh: Xvfb did not start (see $results/xvfb.log)" >&2
    exit 1
fi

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
