#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix: wine-run.sh PREFIX PROGRAM [ARG...]
# The prefix is made on first use, quietly and without dialogs; later runs only use it. Several runs
# may start at once (ctest --parallel): the first makes the prefix under a lock, the others wait.
# wine-run.sh PREFIX --init only makes the prefix (the build does this, so no test waits for it).
# QBX_WINE_GRAPHICS, QBX_WINE_DESKTOP, QBX_WINE_FONTS and QBX_WINE_DPI, below, shape a prefix when it
# is made.
set -euo pipefail
prefix=$1
shift

export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=${QBX_WINEDEBUG:--all}
# No Mono or Gecko: nothing of ours needs them, and their installers would open dialogs.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

if [[ ! -f "$prefix/.qbx-ready" ]]; then
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    # Making a prefix takes ~10 s here; a generous bound still ends a wedged wineboot.
    if ! flock -w 300 9; then
        echo "wine-run.sh: timed out waiting for the Wine prefix $prefix" >&2
        exit 125
    fi
    if [[ ! -f "$prefix/.qbx-ready" ]]; then
        if ! timeout 240 env -u DISPLAY wineboot --init >"$prefix.log" 2>&1; then
            echo "wine-run.sh: wineboot failed, see $prefix.log" >&2
            exit 125
        fi
        # Windows has Tahoma, the window's font, and Marlett, the glyphs of the caption buttons; Wine
        # has its own, in a package (fonts-wine) whose folder this Wine does not search, so they go
        # where a Windows keeps its fonts. QBX_WINE_FONTS=none leaves them out, as a bare Wine has it:
        # the window then gets whatever face the system puts in Tahoma's place.
        if [[ "${QBX_WINE_FONTS:-}" != none ]]; then
            for font in /usr/share/wine/fonts/{tahoma,tahomabd,marlett}.ttf; do
                [[ -f "$font" ]] && cp "$font" "$prefix/drive_c/windows/Fonts/"
            done
        fi
        # Windows drawn by Wine's null driver need no display, so the window tests run headless;
        # QBX_WINE_GRAPHICS=x11 makes a prefix that shows its windows on $DISPLAY.
        graphics=${QBX_WINE_GRAPHICS:-null}
        timeout 60 env -u DISPLAY wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$graphics" /f \
            >>"$prefix.log" 2>&1
        # QBX_WINE_DESKTOP=WxH: the programs live on a Wine desktop of that size, which draws their
        # window frames itself where no window manager runs.
        if [[ -n "${QBX_WINE_DESKTOP:-}" ]]; then
            timeout 60 env -u DISPLAY wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
                >>"$prefix.log" 2>&1
            timeout 60 env -u DISPLAY wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default \
                /d "$QBX_WINE_DESKTOP" /f >>"$prefix.log" 2>&1
        fi
        # QBX_WINE_DPI=N: the screen's density, in pixels per inch (96 unless set).
        if [[ -n "${QBX_WINE_DPI:-}" ]]; then
            timeout 60 env -u DISPLAY wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
                /d "$QBX_WINE_DPI" /f >>"$prefix.log" 2>&1
        fi
        # The registry is written when the prefix's wineserver ends; the desktop process that picks
        # the graphics driver must also start anew.
        timeout 60 wineserver -w || true
        touch "$prefix/.qbx-ready"
    fi
    exec 9>&-
fi

[[ "${1:-}" == --init ]] && exit 0
# QBX_WINE_STREAM=1: the program writes straight to this script's output, as it goes. For callers that
# read it while the program runs and whose output is no pipe that anyone waits to see closed.
[[ -n "${QBX_WINE_STREAM:-}" ]] && exec wine "$@"

# The first program in a prefix starts Wine's own services (and wineserver), which live on after it
# and keep the descriptors it had. Were those ctest's pipes, ctest would count a test as running until
# the services quit. So the program writes into files, and this script passes them on when it ends.
# The wineserver is started here apart from any output and stays 10 s after its last program, so a
# run of tests shares it.
wineserver -p10 </dev/null >/dev/null 2>&1 || true
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
pass_on() {
    cat "$out"
    cat "$err" >&2
    rm -f "$out" "$err"
}
wine "$@" >"$out" 2>"$err" &
program=$!
# A time limit ends this script: take the program with it and still show what it wrote.
trap 'kill -KILL "$program" 2>/dev/null; wait "$program" 2>/dev/null || true; pass_on; exit 124' TERM INT
rc=0
wait "$program" || rc=$?
pass_on
exit "$rc"