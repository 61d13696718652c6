#!/usr/bin/env bash
# Runs a test program with a Linux qbx-crate-server beside it on loopback, for the Windows build,
# whose programs under Wine cannot start the server themselves but reach it on the host's loopback:
#   with-crate-server.sh SERVER CONTRACT CRATES_FILE PROGRAM [ARG...]
# SERVER is the Linux build's qbx-crate-server, CONTRACT the Windows build's protocol/server_contract.sh
# (the ready line's words; that build's build_facts.sh, beside it, names its Wine prefix). The server
# listens on a free port; the program gets QBXAPI_SERVER pointing at it, and QBX_TEST_JOURNAL naming as
# a Windows path (QBX_TEST_JOURNAL_FILE as a Linux one) the file that the server's journal goes to. The
# server is stopped when the program ends, whatever way it ends; every wait is bounded.
set -euo pipefail
server=$1 contract=$2 crates=$3
shift 3
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
# shellcheck source=/dev/null
source "$contract"
# shellcheck source=/dev/null
source "$(dirname "$contract")/../build_facts.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/qbx-wine-server.XXXXXX")
at_exit 'rm -rf "$dir"'
trap 'exit 124' TERM INT

if ! start_crate_server "$server" "$crates" "$dir/journal" "$dir/errors"; then
    echo "with-crate-server.sh: $server did not start: $(cat "$dir/errors")" >&2
    exit 1
fi

export QBXAPI_SERVER=$server_address
QBX_TEST_JOURNAL=$(windows_path "$QBX_SOURCE_DIR/$QBX_WINE_PREFIX" "$dir/journal")
export QBX_TEST_JOURNAL QBX_TEST_JOURNAL_FILE=$dir/journal
"$@"
