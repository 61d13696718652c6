#!/usr/bin/env bash
# Takes docs/screenshot.png: the window, with the demo crates listed, on an X server in memory.
# Usage: scripts/screenshot.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build test screenshot
cmake --preset dev
cmake --build --preset dev --target qbxnb-marks qbx-crate-server

server=build/dev/qbxserver/qbx-crate-server
window=build/dev/app/qbxnb-marks
for program in "$server" "$window"; do
    [[ -x "$program" ]] || { echo "screenshot.sh: $program was not built" >&2; exit 1; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
    # The window first, then the server it talks to, then the display it is drawn on.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "screenshot.sh: $*" >&2; exit 1; }

# The X server picks a free display itself and names it once it accepts clients.
mkfifo "$tmp/display"
Xvfb -displayfd 5 -screen 0 800x600x24 -br -nolisten tcp 5>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
display=
IFS= read -r -t 20 display <"$tmp/display" || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=":$display"

mkfifo "$tmp/server.out"
"$server" --listen 127.0.0.1:0 --crates qbxserver/demo-crates.json >"$tmp/server.out" &
pids+=($!)
exec 3<"$tmp/server.out"
ready=
if ! IFS= read -r -t 10 ready <&3 || [[ ! "$ready" =~ ^qbx-crate-server\ listening\ on\ ([^[:space:]]+:[0-9]+)$ ]]; then
    fail "the crate server did not start (it said: '${ready}')"
fi
cat <&3 >/dev/null &  # keeps the journal pipe drained
exec 3<&-

QBXAPI_SERVER=${BASH_REMATCH[1]} "$window" &
pids+=($!)

# Poll the screen until the window is on it and two captures in a row agree, i.e. it has finished
# drawing: X has no "painted" event to wait for. The loop is bounded, and so is each capture.
previous=
captured=
for ((attempt = 0; attempt < 100; attempt++)); do
    kill -0 "${pids[-1]}" 2>/dev/null || fail "the window exited before it could be captured"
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
