#!/usr/bin/env bash
# Builds the bench preset and runs every benchmark: each figure beside its floor (or its bound), the
# ratio, and at the end one Markdown table of the medians.
# Usage: scripts/bench.sh [Google Benchmark options...]   e.g. --benchmark_filter=Refresh
# Exits nonzero when a goal was missed or a benchmark failed. Loopback only; every server it starts is
# stopped again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build bench

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset bench
cmake --build --preset bench --parallel "$jobs"

mkdir -p build/bench/results
# The console shows every benchmark with its counters; the JSON file keeps every repetition.
build/bench/bench/qbx_bench --benchmark_color=false \
    --benchmark_out=build/bench/results/bench.json --benchmark_out_format=json "$@"
