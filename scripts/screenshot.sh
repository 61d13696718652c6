#!/usr/bin/env bash
# Takes docs/screenshot.png: the window, with the demo crates listed, on an X server in memory.
# Usage: scripts/screenshot.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

scripts/deps.sh build test screenshot
build_demo

tmp=$(mktemp -d)
at_exit 'rm -rf "$tmp"'
fail() { echo "screenshot.sh: $*" >&2; exit 1; }

# The X server picks a free display itself and names it once it accepts clients. At the end the
# window stops first, then the server it talks to, then the display it is drawn on.
start_xvfb 20 "$tmp/xvfb.log" 800x600x24 -br || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"

start_demo_server "$tmp" "cat >/dev/null"

QBXAPI_SERVER=$server_address "$demo_window" &
window_pid=$!
at_exit 'stop_process "$window_pid"'

# Poll the screen until the window is on it and two captures in a row agree, i.e. it has finished
# drawing: X has no "painted" event to wait for. The loop is bounded, and so is each capture.
previous=
captured=
for ((attempt = 0; attempt < 100; attempt++)); do
    kill -0 "$window_pid" 2>/dev/null || fail "the window exited before it could be captured"
    if timeout 10 import -window root "$tmp/root.png" 2>/dev/null; then
        current=$(identify -format '%#' "$tmp/root.png")
        # The screen is black but for the window (no window manager draws anything else).
        if [[ "$current" == "$previous" ]] && [[ $(identify -format '%[fx:maxima]' "$tmp/root.png") != 0 ]]; then
            captured=yes
            break
        fi
        previous=$current
    fi
    sleep 0.2
done
[[ -n "$captured" ]] || fail "the window did not appear on $DISPLAY"

mkdir -p docs
# Cut the window out of the screen: the smallest rectangle that holds everything that is not black.
convert "$tmp/root.png" -bordercolor black -border 1 -trim +repage -strip docs/screenshot.png
echo "wrote docs/screenshot.png ($(identify -format '%wx%h' docs/screenshot.png))"
