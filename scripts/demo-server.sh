# Sourced by run.sh and screenshot.sh: builds the window and the crate server, and starts the server
# with the demo crates. Expects to run from the project's root with `set -euo pipefail`.

server=build/dev/qbxserver/qbx-crate-server
window=build/dev/app/qbxnb-marks
# The server's ready line and the like, written by the configure step from protocol/server_contract.h.
contract=build/dev/protocol/server_contract.sh

build_programs() {
    cmake --preset dev
    cmake --build --preset dev --target qbxnb-marks qbx-crate-server
    local program
    for program in "$server" "$window"; do
        [[ -x "$program" ]] || { echo "$(basename "$0"): $program was not built" >&2; exit 1; }
    done
    # shellcheck source=/dev/null
    source "$contract"
}

# start_demo_server DIR JOURNAL_COMMAND: starts the server on a free loopback port (port 0: it names the
# port in its ready line), with its fifo in DIR. Sets server_pid and server_address. The server's further
# output (its journal) is piped into JOURNAL_COMMAND, which also keeps the pipe drained so the server
# never blocks on it.
start_demo_server() {
    local dir=$1 journal=$2 ready=
    mkfifo "$dir/server.out"
    "$server" --listen 127.0.0.1:0 --crates qbxserver/demo-crates.json >"$dir/server.out" &
    server_pid=$!
    exec 3<"$dir/server.out"
    if ! IFS= read -r -t 10 ready <&3 || [[ "$ready" != "$QBX_READY_PREFIX"* ]]; then
        echo "$(basename "$0"): the crate server did not start (it said: '${ready}')" >&2
        exit 1
    fi
    server_address=${ready#"$QBX_READY_PREFIX"}
    eval "$journal" <&3 &
    exec 3<&-
}
