# shellcheck shell=bash
# Sourced by the tests, from the source tree: the project's shell library (the demo crates' lines,
# at_exit, stop_process) and the installed server on the installed demo crates, on a free port.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

work=${AUTOPKGTEST_TMP:-$(mktemp -d)}
# The demo crates where their package put them.
demo_crates=$(dpkg -L qbx-crate-server | grep '/demo-crates\.json$')

# start_installed_server: the installed qbx-crate-server on the demo crates, on a free loopback port;
# sets server_pid, and address to the address its ready line names (the line's last word). Its
# journal goes on into $work/server.log.
start_installed_server() {
    local ready=''
    rm -f "$work/server.out"
    mkfifo "$work/server.out"
    qbx-crate-server --listen 127.0.0.1:0 --crates "$demo_crates" >"$work/server.out" </dev/null &
    server_pid=$!
    at_exit "stop_process $server_pid"
    exec 3<"$work/server.out"
    IFS= read -r -t 10 ready <&3 || { echo "qbx-crate-server printed no line within 10 s" >&2; exit 1; }
    address=${ready##* }
    [[ "$address" =~ ^127\.0\.0\.1:[1-9][0-9]*$ ]] || { echo "not a ready line: $ready" >&2; exit 1; }
    echo "$ready"
    cat <&3 >"$work/server.log" &
    exec 3<&-
}

# expect WHAT EXPECTED ACTUAL: fails the test when ACTUAL is not EXPECTED.
expect() {
    [[ "$3" == "$2" ]] && return 0
    printf '%s: expected\n%s\ngot\n%s\n' "$1" "$2" "$3" >&2
    exit 1
}
