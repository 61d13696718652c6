#!/usr/bin/env bash
# qbxnb-marks-cli.exe end to end under Wine, with the real libqbxapi.dll, against the Linux crate server
# with the demo crates that cmake/with-crate-server.sh starts beside it (QBXAPI_SERVER points at it,
# QBX_TEST_JOURNAL_FILE names its journal). What a script sees: the list, a command with
# a Russian mode name that reaches the journal, the status and report of an unknown serial and of
# a rejecting crate, a command to every listed crate, the server named by --server over a bad
# QBXAPI_SERVER, and a command's JSON read back.
#   cli_e2e.sh CONTRACT_SH EMULATOR... PROGRAM
set -euo pipefail
contract=$1
shift
program=${*: -1}
emulator=("${@:1:$#-1}")
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
# shellcheck source=/dev/null
source "$contract"

journal_file=$QBX_TEST_JOURNAL_FILE
# Wine turns the arguments into UTF-16 by the locale's character set.
export LC_ALL=C.UTF-8

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "cli_e2e.sh: $*" >&2
    sed 's/^/  server: /' "$journal_file" >&2 || true
    exit 1
}

# run EXPECTED_STATUS ARG...: the program's stdout in $tmp/out, its stderr in $tmp/err.
run() {
    local expected=$1 status=0
    shift
    timeout 60 "${emulator[@]}" "$program" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
    [[ $status -eq $expected ]] || fail "'$*' exited with $status, expected $expected; stderr: $(cat "$tmp/err")"
}

run 0 list
# NB2-0002 does not tell its type and is left out, as in the window.
[[ "$(cat "$tmp/out")" == "$(demo_crate_lines)" ]] || fail "list printed: $(cat "$tmp/out")"

run 0 start --crate KNB1-0001 --mode "Спад DIGIN2"
[[ ! -s "$tmp/out" && ! -s "$tmp/err" ]] || fail "start printed: $(cat "$tmp/out" "$tmp/err")"

run 1 mark --crate NB2-9999
[[ "$(cat "$tmp/err")" == "Не удалось установить связь с крейтом: Крейт с таким серийным номером не найден" ]] ||
    fail "unknown serial: $(cat "$tmp/err")"

run 2 stop --crate NB12-0001
[[ "$(cat "$tmp/err")" == "Не удалось остановить синхрометки: Крейт отклонил команду" ]] ||
    fail "rejecting crate: $(cat "$tmp/err")"

run 64 stop
[[ "$(cat "$tmp/err")" == $'qbxnb-marks-cli: "stop" needs --crate SERIAL or --all\nTry \'qbxnb-marks-cli --help\'.' ]] ||
    fail "bad usage printed: $(cat "$tmp/err")"

# Every listed crate in the list's order, a line each; the rejecting one makes it 2.
run 2 mark --all --mode rise2
[[ "$(cat "$tmp/out")" == $'B12-0001: ok\nNB2-0001: ok\nKNB1-0001: ok\nX11-0001: ok' ]] ||
    fail "--all printed: $(cat "$tmp/out")"
[[ "$(cat "$tmp/err")" == "NB12-0001: Не удалось сгенерировать метку СТАРТ: Крейт отклонил команду" ]] ||
    fail "--all reported: $(cat "$tmp/err")"

# The library takes the server from --server, which the program sets for it, over its environment.
server=$QBXAPI_SERVER
QBXAPI_SERVER=no-port-here run 0 stop --crate X11-0001 --server "$server"
QBXAPI_SERVER=no-port-here run 64 stop --crate X11-0001 --server "$server:1"

# One object per crate, the library's texts in UTF-8.
run 1 start --json --crate NB2-9999 --crate B12-0001
python3 - "$tmp/out" <<'PY' || fail "--json printed: $(cat "$tmp/out")"
import json, sys
got = json.load(open(sys.argv[1], encoding="utf-8"))
assert got == [
    {"serial": "NB2-9999", "command": "start", "mode": "internal", "code": -5,
     "text": "Крейт с таким серийным номером не найден"},
    {"serial": "B12-0001", "command": "start", "mode": "internal", "code": 0, "text": "Успешно"},
], got
PY

# The server writes each journal line as the command arrives, before its reply: the crates and the
# results, in order.
journal=$(grep "^$QBX_JOURNAL_PREFIX" "$journal_file" || true)
reached=$(sed -E "s/.* $QBX_JOURNAL_CRATE=([^ ]*) $QBX_JOURNAL_COMMAND=([^ ]*) .* $QBX_JOURNAL_RESULT=(.*)\$/\1 \2 \3/" <<<"$journal")
expected="KNB1-0001 $QBX_JOURNAL_START_SECOND_MARKS 0
NB12-0001 $QBX_JOURNAL_STOP_SECOND_MARKS -8
B12-0001 $QBX_JOURNAL_MAKE_START_MARK 0
NB2-0001 $QBX_JOURNAL_MAKE_START_MARK 0
KNB1-0001 $QBX_JOURNAL_MAKE_START_MARK 0
X11-0001 $QBX_JOURNAL_MAKE_START_MARK 0
NB12-0001 $QBX_JOURNAL_MAKE_START_MARK -8
X11-0001 $QBX_JOURNAL_STOP_SECOND_MARKS 0
B12-0001 $QBX_JOURNAL_START_SECOND_MARKS 0"
[[ "$reached" == "$expected" ]] || fail "the journal holds other commands: $reached"
grep -q -- " $QBX_JOURNAL_CRATE=KNB1-0001 $QBX_JOURNAL_COMMAND=$QBX_JOURNAL_START_SECOND_MARKS $QBX_JOURNAL_MODE=4 " <<<"$journal" ||
    fail "no start line with mode 4 for KNB1-0001: $journal"
echo "list, start, unknown serial, rejecting crate, bad usage, --all, --server and --json as expected; journal:"
echo "$journal"
