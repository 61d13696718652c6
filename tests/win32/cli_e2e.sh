#!/usr/bin/env bash
# qbxnb-marks-cli.exe end to end under Wine, with the real libqbxapi.dll, against the Linux crate server
# with the demo crates that cmake/with-crate-server.sh starts beside it (QBXAPI_SERVER points at it,
# QBX_TEST_JOURNAL_FILE names its journal). What a script sees: the list, a command with
# a Russian mode name that reaches the journal, and the status and report of an unknown serial and of
# a rejecting crate.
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
grep -q "^Usage: qbxnb-marks-cli" "$tmp/err" || fail "bad usage printed: $(cat "$tmp/err")"

# The server writes each journal line as the command arrives, before its reply.
journal=$(grep "^$QBX_JOURNAL_PREFIX" "$journal_file" || true)
[[ $(grep -c . <<<"$journal") -eq 2 ]] || fail "the journal should hold two lines: $journal"
grep -q -- " $QBX_JOURNAL_CRATE=KNB1-0001 $QBX_JOURNAL_COMMAND=$QBX_JOURNAL_START_SECOND_MARKS $QBX_JOURNAL_MODE=4 .* $QBX_JOURNAL_RESULT=0\$" <<<"$journal" ||
    fail "no start line with mode 4 for KNB1-0001: $journal"
grep -q -- " $QBX_JOURNAL_CRATE=NB12-0001 $QBX_JOURNAL_COMMAND=$QBX_JOURNAL_STOP_SECOND_MARKS .* $QBX_JOURNAL_RESULT=-8\$" <<<"$journal" ||
    fail "no rejected stop line for NB12-0001: $journal"
echo "list, start, unknown serial, rejecting crate and bad usage as expected; journal:"
echo "$journal"
