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

update_readme=0
args=()
for arg in "$@"; do
    if [[ "$arg" == --update-readme ]]; then update_readme=1; else args+=("$arg"); fi
done

scripts/deps.sh build bench

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset bench
cmake --build --preset bench --parallel "$jobs"

results=build/bench/results
mkdir -p "$results"

# Xvfb picks a free display and writes its number to the file; wait for it at most 10 s.
display_file=$(mktemp)
xvfb_pid=
stop_xvfb() {
    if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -f "$display_file"
}
trap stop_xvfb EXIT
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$display_file" >"$results/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ ! -s "$display_file" ]]; then
    echo "bench.sh: Xvfb did not start (see $results/xvfb.log)" >&2
    exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"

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
