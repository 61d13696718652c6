#!/usr/bin/env bash
# Runs the tests labelled memcheck (those of crateapi, the protocol, the crate library, the mark logic,
# the command-line tool, end to end and hardening, and the fuzz replays) under valgrind memcheck: any
# memory error, and any definite or indirect leak, fails.
# Usage: scripts/valgrind.sh
# Builds the dev preset (build/dev).
# The servers the tests start (qbx-crate-server, run as a child process) are not traced.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

scripts/deps.sh build test valgrind

build=build/dev
cmake --preset dev
cmake --build "$build" --parallel "$(job_count)"

# What ctest would run for each test labelled memcheck; a GoogleTest program runs once, whole, rather
# than once per test.
names=()
runs=()
declare -A seen=()
while IFS= read -r line; do
    command=${line#*: Test command: }
    exe=${command%% *}
    if [[ "$command" == *--gtest_filter=* ]]; then
        [[ -n "${seen[$exe]:-}" ]] && continue
        seen[$exe]=1
        command="$exe --gtest_brief=1"
    fi
    names+=("$(basename "$exe")-${#runs[@]}")
    runs+=("$command")
done < <(ctest --test-dir "$build" -N -V -L memcheck | grep ': Test command: ')
if [[ ${#runs[@]} -eq 0 ]]; then
    echo "valgrind.sh: no test labelled memcheck in $build" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qbx-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT

pids=()
for i in "${!runs[@]}"; do
    # Each under memcheck on its own, side by side: memcheck runs a program's threads one at a time,
    # so one at a time would leave the other cores idle.
    eval "valgrind --tool=memcheck --leak-check=full --error-exitcode=1 --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect --track-fds=no --quiet ${runs[$i]}" >"$work/${names[$i]}.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!runs[@]}"; do
    name=${names[$i]}
    if wait "${pids[$i]}"; then
        echo "== $name: clean, $(grep -m1 -o 'PASSED  \] [0-9]* tests\?' "$work/$name.log" || echo 'passed')"
    else
        failed=1
        echo "== $name: FAILED under valgrind"
        tail -n 80 "$work/$name.log"
    fi
done
exit "$failed"
