#!/usr/bin/env bash
# Builds the tool and runs it against a crate server of our own with the demo crates.
# Usage: scripts/run.sh     (needs a display: a desktop session, or see the message below)
# The server's journal (one line per mark command it receives) is shown on this terminal; the server
# stops when the window is closed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Without a display Qt can only abort, and only after a full build; say so now.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    cat >&2 <<'MSG'
run.sh: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window has nowhere to go.
Run it from a desktop session, or give it a display of its own:
  xvfb-run -a scripts/run.sh                   an X server in memory (scripts/screenshot.sh shows the window)
  QT_QPA_PLATFORM=offscreen scripts/run.sh     Qt draws nowhere; stop it with Ctrl+C
MSG
    exit 1
fi

# The dev preset also configures the tests, so their packages are needed too.
scripts/deps.sh build test run
cmake --preset dev
cmake --build --preset dev --target qbxnb-marks qbx-crate-server

server=build/dev/qbxserver/qbx-crate-server
window=build/dev/app/qbxnb-marks
for program in "$server" "$window"; do
    [[ -x "$program" ]] || { echo "run.sh: $program was not built" >&2; exit 1; }
done

tmp=$(mktemp -d)
server_pid=
stop_server() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap stop_server EXIT

# Port 0: the server takes a free port and names it in its ready line.
mkfifo "$tmp/server.out"
"$server" --listen 127.0.0.1:0 --crates qbxserver/demo-crates.json >"$tmp/server.out" &
server_pid=$!
exec 3<"$tmp/server.out"
ready=
if ! IFS= read -r -t 10 ready <&3 || [[ ! "$ready" =~ ^qbx-crate-server\ listening\ on\ ([^[:space:]]+:[0-9]+)$ ]]; then
    echo "run.sh: the crate server did not start (it said: '${ready}')" >&2
    exit 1
fi
address=${BASH_REMATCH[1]}
echo "crate server listening on $address (demo crates from qbxserver/demo-crates.json)"
# Pass the journal on, and keep the pipe drained so the server never blocks on it.
sed -u 's/^/[server] /' <&3 &
exec 3<&-

QBXAPI_SERVER=$address "$window"
