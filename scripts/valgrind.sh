#!/usr/bin/env bash
# Runs the crate library's tests, and the crateapi and mark logic tests, under valgrind memcheck: any
# memory error, and any definite or indirect leak, fails. Usage: scripts/valgrind.sh
# Builds the dev preset (build/dev); QBX_BUILD_DIR=DIR configures the same preset into DIR instead.
# The servers the tests start (qbx-crate-server, run as a child process) are not traced.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build test valgrind

build=${QBX_BUILD_DIR:-build/dev}
if [[ -n "${QBX_BUILD_DIR:-}" ]]; then
    cmake --preset dev -B "$build"
else
    cmake --preset dev
fi
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)"

tests=(qbx_protocol_tests qbxapi_settings_tests qbxapi_tests qbxapi_server_tests
       crateapi_tests marks_tests e2e_marks_tests hardening_tests)

work=$(mktemp -d "${TMPDIR:-/tmp}/qbx-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT

pids=()
for name in "${tests[@]}"; do
    exe=$(find "$build" -type f -name "$name" -perm -u+x -print -quit)
    if [[ -z "$exe" ]]; then
        echo "valgrind.sh: $name was not built in $build" >&2
        exit 1
    fi
    # Each test executable under memcheck on its own, side by side: memcheck runs a program's threads
    # one at a time, so one at a time would leave the other cores idle.
    valgrind --tool=memcheck --leak-check=full --error-exitcode=1 --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect --track-fds=no --quiet \
        "$exe" --gtest_brief=1 >"$work/$name.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!tests[@]}"; do
    name=${tests[$i]}
    if wait "${pids[$i]}"; then
        echo "== $name: clean, $(grep -m1 -o 'PASSED  \] [0-9]* tests\?' "$work/$name.log" || echo 'no test summary')"
    else
        failed=1
        echo "== $name: FAILED under valgrind"
        tail -n 80 "$work/$name.log"
    fi
done
exit "$failed"
