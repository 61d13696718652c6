#!/usr/bin/env bash
# The real window as a screen reader meets it: a session bus and an accessibility bus of this run's
# own, an X server in memory (Qt's offscreen platform brings no accessibility bridge), a crate server
# with the demo crates, and the window with its bridge on; then READER asks the bus what it says.
#   screen_reader.sh PYTHON READER BUS_LAUNCHER SERVER CONTRACT CRATES WINDOW
# PYTHON is the one the accessibility module (pyatspi) is installed for. Every wait is bounded, and
# whatever this starts it stops, the window first.
set -euo pipefail
# Never the desktop's own buses: the run moves the focus and presses keys.
if [[ "${1:-}" != --private-bus ]]; then
    unset AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
    exec timeout -k 5 100 dbus-run-session -- "$0" --private-bus "$@"
fi
shift
python=$1 reader=$2 bus_launcher=$3 server=$4 contract=$5 crates=$6 window=$7
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
# shellcheck source=/dev/null
source "$contract"

dir=$(mktemp -d "${TMPDIR:-/tmp}/qbx-screen-reader.XXXXXX")
at_exit 'rm -rf "$dir"'
trap 'exit 124' TERM INT
fail() { echo "screen_reader.sh: $*" >&2; exit 1; }
mkdir -m 700 "$dir/runtime"
export XDG_RUNTIME_DIR=$dir/runtime

start_xvfb 20 "$dir/xvfb.log" 1024x768x24 || fail "Xvfb did not start: $(cat "$dir/xvfb.log")"

start_accessibility_bus "$bus_launcher" "$dir/bus.log" ||
    fail "the accessibility bus did not start within 10 s: $(cat "$dir/bus.log")"

start_crate_server "$server" "$crates" "$dir/server.out" "$dir/server.err" ||
    fail "the crate server did not start: $(cat "$dir/server.err")"

QBXAPI_SERVER=$server_address QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$window" >"$dir/window.log" 2>&1 </dev/null &
window_pid=$!
at_exit "stop_process $window_pid"

status=0
timeout -k 5 60 "$python" "$reader" || status=$?
if [[ $status -ne 0 ]]; then
    echo "--- the window said:" >&2
    cat "$dir/window.log" >&2
fi
exit "$status"
