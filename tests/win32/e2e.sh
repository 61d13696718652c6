#!/usr/bin/env bash
# qbxnb-marks.exe end to end: under Wine on an X server in memory, with the real libqbxapi.dll, against
# the Linux crate server with the demo crates. The demo lines must be listed; selecting the second one,
# picking "Спад DIGIN2" and pressing "Запуск секундных меток" must put that crate's journal line with
# mode=4 on the server.
#
# Usage: with-crate-server.sh SERVER CONTRACT_SH demo-crates.json \
#            e2e.sh CONTRACT_SH WINE_RUN PREFIX DRIVER PROGRAM
# The server is running already: QBXAPI_SERVER says where, QBX_TEST_JOURNAL_FILE where its output
# goes. With QBX_E2E_SCREENSHOT=FILE.png it also keeps a picture of the window, the choices
# made, before the press (scripts/screenshot-win32.sh).
set -euo pipefail
contract=$1 wine_run=$2 prefix=$3 driver=$4 program=$5
screenshot=${QBX_E2E_SCREENSHOT:-}
: "${QBXAPI_SERVER:?run e2e.sh through cmake/with-crate-server.sh}"
journal_file=$QBX_TEST_JOURNAL_FILE

# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
# shellcheck source=/dev/null
source "$contract"

# The demo crates as the list shows them.
mapfile -t expected_lines < <(demo_crate_lines)
line=1 serial=NB2-0001

tmp=$(mktemp -d)
# Last, Wine's services of this run's prefix, which outlive its programs.
at_exit 'WINEPREFIX=$prefix timeout 10 wineserver -k 2>/dev/null || true; rm -rf "$tmp"'
fail() {
    echo "e2e.sh: $*" >&2
    [[ -f "$tmp/driver.out" ]] && sed 's/^/  driver: /' "$tmp/driver.out" >&2
    [[ -f "$journal_file" ]] && sed 's/^/  server: /' "$journal_file" >&2
    exit 1
}
# wait_for FILE PATTERN SECONDS: until a line of FILE matches, or fail; at once when the driver has.
wait_for() {
    for ((i = 0; i < $3 * 10; i++)); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        grep -q '^failed' "$tmp/driver.out" 2>/dev/null && fail "the driver gave up"
        sleep 0.1
    done
    fail "no '$2' within $3 s"
}

# A display of its own, whichever number is free.
start_xvfb 20 "$tmp/xvfb.log" 800x600x24 || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"

# A prefix that draws on the X display; Wine draws the window's frame itself (its own desktop), as no
# window manager runs here.
QBX_WINE_GRAPHICS=x11 QBX_WINE_DESKTOP=800x600 "$wine_run" "$prefix" --init
QBX_WINE_STREAM=1 "$wine_run" "$prefix" "$driver" "$program" "$line" "Спад DIGIN2" \
    "$tmp/go" >"$tmp/driver.out" 2>&1 &
driver_pid=$!
at_exit 'stop_process "$driver_pid"'

wait_for "$tmp/driver.out" "^selected" 60
if [[ -n "$screenshot" ]]; then
    # The window's frame on the screen, as the driver read it: "selected LEFT TOP WIDTH HEIGHT".
    read -r _ left top width height < <(grep -m1 '^selected' "$tmp/driver.out" | tr -d '\r')
    sleep 1  # no "painted" event to wait for; the window draws within a frame or two
    timeout 10 import -display "$DISPLAY" -window root "$tmp/root.png"
    convert "$tmp/root.png" -crop "${width}x${height}+${left}+${top}" +repage -strip "$screenshot"
    echo "wrote $screenshot ($(identify -format '%wx%h' "$screenshot"))"
fi
touch "$tmp/go"

status=0
wait "$driver_pid" || status=$?
[[ $status -eq 0 ]] || fail "the driver failed ($status)"

mapfile -t lines < <(sed -n 's/^line //p' "$tmp/driver.out" | tr -d '\r')
[[ "${lines[*]}" == "${expected_lines[*]}" ]] ||
    fail "listed: $(printf '[%s] ' "${lines[@]}"); expected: $(printf '[%s] ' "${expected_lines[@]}")"
grep -q '^exit 0' "$tmp/driver.out" || fail "the program did not end cleanly"

wanted=" $QBX_JOURNAL_CRATE=$serial $QBX_JOURNAL_COMMAND=$QBX_JOURNAL_START_SECOND_MARKS $QBX_JOURNAL_MODE=4 .* $QBX_JOURNAL_RESULT=0\$"
journal=$(grep "^$QBX_JOURNAL_PREFIX" "$journal_file" || true)
[[ $(grep -c . <<<"$journal") -eq 1 ]] || fail "the journal should hold one line: $journal"
grep -q -- "$wanted" <<<"$journal" || fail "journal line '$journal' does not match '$wanted'"
echo "listed ${#lines[@]} crates; journal: $journal"
