#!/usr/bin/env bash
# The real window under the real screen reader: a session bus, an accessibility bus, an X server in
# memory with a window manager (Orca follows the window that has the input focus), a crate server with
# the demo crates, Orca reading to its debug log for want of a speech engine, and the window; then
# DRIVER presses the keys with xdotool and compares what Orca said with what it should say.
#   orca_check.sh PYTHON DRIVER ORCA_LOG_HELPER BUS_LAUNCHER SERVER CONTRACT CRATES WINDOW
# PYTHON is the one Orca and pyatspi are installed for. Orca speaks English here (the C locale), the
# window its own Russian. Every wait is bounded, and whatever this starts it stops, the window first.
# On failure the folder with Orca's log is kept and named.
set -euo pipefail
# Never the desktop's own buses, nor its own Orca settings: the run moves the focus and presses keys.
if [[ "${1:-}" != --private-bus ]]; then
    unset AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
    exec timeout -k 5 140 dbus-run-session -- "$0" --private-bus "$@"
fi
shift
python=$1 driver=$2 helper=$3 bus_launcher=$4 server=$5 contract=$6 crates=$7 window=$8
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
# shellcheck source=/dev/null
source "$contract"

dir=$(mktemp -d "${TMPDIR:-/tmp}/qbx-orca.XXXXXX")
keep=  # set on failure: the folder, Orca's log in it, is then left for a look
at_exit '[[ -n "$keep" ]] || rm -rf "$dir"'
trap 'exit 124' TERM INT
# shellcheck disable=SC2034  # keep is read by the exit command above
fail() { echo "orca_check.sh: $*" >&2; keep=yes; echo "orca_check.sh: the run is kept in $dir" >&2; exit 1; }
# ended PID: the child PID has ended (waited for or not).
ended() {
    local state
    state=$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null) || return 0
    [[ "$state" == Z ]]
}
mkdir -m 700 "$dir/runtime" "$dir/home"
export XDG_RUNTIME_DIR=$dir/runtime HOME=$dir/home LC_ALL=C.UTF-8
unset LANGUAGE
# The speech server that Orca would start for itself: none, so nothing is spoken aloud and Orca says
# all it would say to its log.
export SPEECHD_CMD=/bin/false

start_xvfb 20 "$dir/xvfb.log" 1024x768x24 || fail "Xvfb did not start: $(cat "$dir/xvfb.log")"

start_accessibility_bus "$bus_launcher" "$dir/bus.log" ||
    fail "the accessibility bus did not start within 10 s: $(cat "$dir/bus.log")"

openbox --sm-disable >"$dir/openbox.log" 2>&1 &
at_exit "stop_process $!"

start_crate_server "$server" "$crates" "$dir/server.out" "$dir/server.err" ||
    fail "the crate server did not start: $(cat "$dir/server.err")"

# Orca runs once per user: it refuses to start beside another (and would stop the others if asked to).
if others=$(pgrep -u "$(id -u)" -x orca); then
    fail "Orca already runs for this user (pid ${others//$'\n'/ }); the check needs it to itself"
fi
"$python" "$helper" prepare "$dir/orca"
orca -u "$dir/orca" --debug-file "$dir/orca.log" >"$dir/orca.out" 2>&1 &
orca_pid=$!
# Orca does not always heed SIGTERM at once (a Python handler waits for its main loop): it gets 5 s.
stop_orca() {
    local _
    [[ -n "$orca_pid" ]] || return 0
    kill "$orca_pid" 2>/dev/null || true
    for _ in $(seq 50); do
        ended "$orca_pid" && break
        sleep 0.1
    done
    if ! ended "$orca_pid"; then
        echo "orca_check.sh: Orca did not end within 5 s of SIGTERM; killed" >&2
        kill -KILL "$orca_pid" 2>/dev/null || true
    fi
    wait "$orca_pid" 2>/dev/null || true
    orca_pid=
}
at_exit stop_orca
"$python" "$helper" ready "$dir/orca.log" 30 || fail "Orca did not start within 30 s: $(tail -n 20 "$dir/orca.out")"

# What Orca says from here on is the window's.
offset=$(stat -c %s "$dir/orca.log")
QBXAPI_SERVER=$server_address QT_QPA_PLATFORM=xcb "$window" >"$dir/window.log" 2>&1 </dev/null &
window_pid=$!
at_exit "stop_process $window_pid"
# Orca first, so that it does not follow the window out.
at_exit stop_orca

status=0
timeout -k 5 100 "$python" "$driver" "$helper" "$dir/orca.log" "$offset" || status=$?
ended "$window_pid" && fail "the window exited: $(cat "$dir/window.log")"
[[ $status -eq 0 ]] || fail "Orca did not say what it should (its log: $dir/orca.log)"
