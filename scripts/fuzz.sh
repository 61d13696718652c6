#!/usr/bin/env bash
# Fuzzes the wire protocol, the server's request handling and its crates file parser with libFuzzer,
# each target for SECONDS (60 by default), all targets side by side. Usage: scripts/fuzz.sh [SECONDS]
# Builds the sanitize preset's fuzz targets first (build/sanitize). Each run starts from a copy of the
# committed seed corpus and regressions in a temporary directory, so fuzz/corpus stays small. A crash
# is copied to fuzz/regressions/<target>/, where the ctest test fuzz.<target>.replay replays it: commit
# it together with the fix. Fails if any target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: SECONDS must be a positive whole number" >&2; exit 2; }

build=build/sanitize

scripts/deps.sh build test sanitize
[[ -f "$build/CMakeCache.txt" ]] || cmake --preset sanitize
# The targets are those whose replay test (fuzz.<target>.replay) carries the label fuzz.
mapfile -t targets < <(ctest --test-dir "$build" -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: fuzz\.\(.*\)\.replay$/\1/p')
if [[ ${#targets[@]} -eq 0 ]]; then
    echo "fuzz.sh: no test labelled fuzz in $build" >&2
    exit 1
fi
cmake --build --preset sanitize --target "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/qbx-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

pids=()
for target in "${targets[@]}"; do
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
    seeds=()
    [[ -d "fuzz/regressions/$target" ]] && seeds+=("fuzz/regressions/$target")
    # New inputs go to the first directory only: the temporary copy.
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" "${seeds[@]}" \
        >"$work/$target/log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    found=("$work/$target/artifacts"/*)
    if [[ $status -ne 0 || -e "${found[0]}" ]]; then
        failed=1
        echo "== $target: FAILED (exit $status)"
        tail -n 60 "$work/$target/log"
        if [[ -e "${found[0]}" ]]; then
            mkdir -p "fuzz/regressions/$target"
            cp "${found[@]}" "fuzz/regressions/$target/"
            echo "== $target: kept as regression inputs:"
            for file in "${found[@]}"; do echo "   fuzz/regressions/$target/$(basename "$file")"; done
        fi
    else
        runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$target/log" | grep -o '[0-9]*$' || true)
        cov=$(grep -o 'cov: [0-9]*' "$work/$target/log" | tail -n 1 || true)
        echo "== $target: no crash in ${seconds} s (${runs:-?} runs, ${cov:-cov: ?})"
    fi
done
exit "$failed"
