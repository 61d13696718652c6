#!/usr/bin/env bash
# Writes a benchmark summary table (as scripts/bench.sh leaves it in build/bench/results/summary.md)
# into README.md, between the lines <!-- bench-table:begin --> and <!-- bench-table:end -->, with the
# machine and the date above it. The table in the README is only ever written this way.
# Usage: scripts/bench-readme.sh [SUMMARY]
set -euo pipefail
cd "$(dirname "$0")/.."

summary=${1:-build/bench/results/summary.md}
readme=README.md
begin='<!-- bench-table:begin -->'
end='<!-- bench-table:end -->'
[[ -s "$summary" ]] || { echo "bench-readme.sh: no summary at $summary" >&2; exit 1; }
grep -qxF "$begin" "$readme" && grep -qxF "$end" "$readme" ||
    { echo "bench-readme.sh: $readme has no $begin / $end lines" >&2; exit 1; }

block=$(mktemp)
trap 'rm -f "$block"' EXIT
{
    echo "Written by scripts/bench.sh --update-readme on $(date -u +%Y-%m-%d), $(nproc) cores; medians of the"
    echo "repetitions, ratios per repetition with the lowest and highest in brackets:"
    echo
    cat "$summary"
} >"$block"

awk -v begin="$begin" -v end="$end" -v block="$block" '
    $0 == begin { print; while ((getline line < block) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }
' "$readme" >"$readme.new"
mv "$readme.new" "$readme"
