#!/usr/bin/env bash
# Builds the tool and runs it against a crate server of our own with the demo crates.
# Usage: scripts/run.sh     (needs a display: a desktop session, or see the message below)
# The server's journal (one line per mark command it receives) is shown on this terminal; the server
# stops when the window is closed.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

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
build_demo

tmp=$(mktemp -d)
at_exit 'rm -rf "$tmp"'

# The journal is passed on to this terminal.
start_demo_server "$tmp" "sed -u 's/^/[server] /'"
echo "crate server listening on $server_address (demo crates from qbxserver/demo-crates.json)"

QBXAPI_SERVER=$server_address "$demo_window"
