#!/usr/bin/env bash
# Runs a test program with a Linux qbx-crate-server beside it on loopback, for the Windows build,
# whose programs under Wine cannot start the server themselves but reach it on the host's loopback:
#   with-crate-server.sh SERVER CONTRACT CRATES_FILE PROGRAM [ARG...]
# SERVER is the Linux build's qbx-crate-server, CONTRACT that build's protocol/server_contract.sh (the
# ready line's words). The server listens on a free port; the program gets QBXAPI_SERVER pointing at
# it and QBX_TEST_JOURNAL naming (as a Windows path) the file that the server's journal goes to. The
# server is stopped when the program ends, whatever way it ends; every wait is bounded.
set -euo pipefail
server=$1 contract=$2 crates=$3
shift 3
# shellcheck source=/dev/null
source "$contract"

dir=$(mktemp -d "${TMPDIR:-/tmp}/qbx-wine-server.XXXXXX")
server_pid=
cleanup() {
    if [[ -n "$server_pid" ]]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 124' TERM INT

"$server" --listen 127.0.0.1:0 --crates "$crates" >"$dir/journal" 2>"$dir/errors" </dev/null &
server_pid=$!
address=
for _ in $(seq 100); do
    ready=$(head -n 1 "$dir/journal" 2>/dev/null || true)
    if [[ "$ready" == "$QBX_READY_PREFIX"* ]]; then
        address=${ready#"$QBX_READY_PREFIX"}
        break
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ -z "$address" ]]; then
    echo "with-crate-server.sh: $server did not start: $(cat "$dir/errors")" >&2
    exit 1
fi

export QBXAPI_SERVER=$address
export QBX_TEST_JOURNAL="Z:${dir//\//\\}\\journal"
"$@"
