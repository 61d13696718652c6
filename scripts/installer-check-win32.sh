#!/usr/bin/env bash
# Builds the Windows installer (qbxnb-marks-<version>-win32.exe, CPack's NSIS generator) and checks it
# as a Windows user would meet it, under Wine in a prefix of its own: a silent install, the files and
# the Start-menu entry in place, the installed program up to its window against the Linux crate
# server with its demo crates, then a silent uninstall that leaves nothing behind.
# Usage: scripts/installer-check-win32.sh   (needs the ci build's crate server: scripts/test.sh first)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
root=$PWD

scripts/deps.sh win32 installer-win32
server=build/ci/qbxserver/qbx-crate-server
[[ -x "$server" ]] || { echo "no Linux crate server at $server: run scripts/test.sh first" >&2; exit 1; }

# The installer as the packaging command builds it, from the win32 preset's own build.
scripts/package.sh win32
# shellcheck source=/dev/null
source build/win32/build_facts.sh

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
at_exit 'rm -rf "$work"'
step() { printf '\n--- %s\n' "$*"; }
fail() { echo "installer-check-win32.sh: $*" >&2; exit 1; }

# The display first: Wine's desktop process, started by the first Wine program, keeps the display it
# was started with for every window after.
start_xvfb 20 /dev/null 800x600x24 || fail "Xvfb did not start"
# Wine's programs end before the display they are drawn on.
at_exit 'timeout 20 wineserver -k 2>/dev/null || true'
timeout 120 wineboot -i >/dev/null 2>&1
drive=$WINEPREFIX/drive_c
(cd "$drive" && find . | sort) >"$work/before"

step "silent install"
# /D must come last and unquoted (so the folder has no space in it); the installer returns before its
# files are written, so wait for Wine to finish.
timeout 120 wine "$QBX_INSTALLER" /S '/D=C:\qbxnb-marks-test'
timeout 60 wineserver -w
dir="$drive/qbxnb-marks-test"
for f in bin/qbxnb-marks.exe bin/qbxnb-marks-cli.exe bin/libqbxapi.dll LICENSE.txt Uninstall.exe; do
    [[ -f "$dir/$f" ]] || fail "the install has no $f"
    echo "installed: $f"
done
link=$(find "$drive" -path '*Start Menu*' -name 'qbxnb marks.lnk' | head -1)
[[ -n "$link" ]] || fail "no Start-menu entry"
echo "Start menu: ${link#"$drive"/}"
# Read whole before grep looks at it: with pipefail, grep -q leaving early would fail the pipe.
listed() { local entries; entries=$(timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null || true); grep -qi qbxnb <<<"$entries"; }
listed || fail "the install made no entry in the list of installed programs"
# The headers and the import library are an optional component, not chosen by default.
[[ ! -e "$dir/include/qbxapi/qbxapi.h" ]] || fail "a default install carries the development files"

step "the installed program, up to its window"
# The ready line's words, written by the configure step from protocol/server_contract.h.
# shellcheck source=/dev/null
source build/ci/protocol/server_contract.sh
mkfifo "$work/server"
started=0
start_crate_server "$server" qbxserver/demo-crates.json "$work/server" || started=$?
[[ $started -ne 1 ]] || fail "the crate server printed no ready line"
[[ $started -eq 0 ]] || fail "not the crate server's ready line: $server_ready"
cat <&3 >/dev/null &
QBXAPI_SERVER=$server_address wine "$dir/bin/qbxnb-marks.exe" >/dev/null 2>&1 &
shown=
for _ in $(seq 1 120); do
    windows=$(xwininfo -root -tree 2>/dev/null || true)
    if grep -q '"qbxnb marks"' <<<"$windows"; then shown=yes; break; fi
    sleep 0.25
done
[[ -n "$shown" ]] || fail "the installed program showed no window \"qbxnb marks\" within 30 s"
echo "window \"qbxnb marks\" shown"
timeout 20 wineserver -k || true

step "silent uninstall"
timeout 120 wine "$dir/Uninstall.exe" /S
timeout 60 wineserver -w
(cd "$drive" && find . | sort) >"$work/after"
# Wine keeps its own bookkeeping in the prefix (the temporary copy of the uninstaller among it).
if ! diff <(grep -v '/users/[^/]*/\(Temp\|AppData\)' "$work/before") \
          <(grep -v '/users/[^/]*/\(Temp\|AppData\)' "$work/after"); then
    fail "the uninstall left the files above behind (>) or took files that were there (<)"
fi
if listed; then fail "the uninstall left its entry in the list of installed programs"; fi
echo "uninstalled; no file left behind"
echo "installer check: all passed"
