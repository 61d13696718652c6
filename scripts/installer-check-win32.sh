#!/usr/bin/env bash
# Builds the Windows installer (qbxnb-marks-<version>-win32.exe, CPack's NSIS generator) and checks it
# as a Windows user would meet it, under Wine in a prefix of its own: a silent install, the files and
# the Start-menu entry in place (and no Uninstall shortcut beside it), the uninstall entry with its
# typed values, every shipped file's version resource and the installer's icon, the installed program
# up to its window against the Linux crate server with its demo crates, the reinstall prompt under an
# English and a Russian Windows, a reinstall into another folder, then a silent uninstall that leaves
# no file or registry key behind; then, under each of the two languages, an install through the
# installer's own pages (every component's name whole in the components list, names and descriptions
# in that language, the finish page's offer to start the program, which under Russian starts it, not
# as the installer's child), uninstalled the same way.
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
# No menu builder: it would write the Start-menu entries into this machine's own desktop menus.
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
at_exit 'rm -rf "$work"'
step() { printf '\n--- %s\n' "$*"; }
fail() { echo "installer-check-win32.sh: $*" >&2; exit 1; }
probe=build/win32/bin/qbx-installer-probe.exe
[[ -f "$probe" ]] || fail "no $probe: the win32 build makes it"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\qbxnb marks'

# Wine takes the user's language from the Unix locale of each program it starts: the two languages the
# installer speaks, made from the system's locale sources (this machine need not have them installed).
mkdir "$work/locale"
for locale in en_US ru_RU; do
    localedef -i "$locale" -f UTF-8 "$work/locale/$locale.UTF-8" || fail "cannot make the locale $locale.UTF-8"
done
# in_language LOCALE COMMAND...: COMMAND as a user of that Windows language starts it.
in_language() {
    local locale=$1
    shift
    LOCPATH=$work/locale LANG=$locale.UTF-8 LC_ALL=$locale.UTF-8 "$@"
}
# What each language shows of ours: the components' names in the list's order, the reinstall prompt's
# first and last line (with the installed version and the one the installer brings), and the finish
# page's offer. The descriptions are held to the language's script below.
declare -A components prompt_first prompt_last run_option
components[en_US]='Crate library|Development files|qbxnb marks'
components[ru_RU]='Библиотека крейтов|Файлы для разработки|qbxnb marks'
prompt_first[en_US]="qbxnb marks $QBX_VERSION is already installed."
prompt_first[ru_RU]="Программа qbxnb marks $QBX_VERSION уже установлена."
prompt_last[en_US]="Do you want to uninstall version $QBX_VERSION before installing version $QBX_VERSION?"
prompt_last[ru_RU]="Удалить версию $QBX_VERSION перед установкой версии $QBX_VERSION?"
run_option[en_US]='Run qbxnb marks'
run_option[ru_RU]='Запустить qbxnb marks'

# The display first: Wine's desktop process, started by the first Wine program, keeps the display it
# was started with for every window after.
start_xvfb 20 /dev/null 800x600x24 || fail "Xvfb did not start"
# Wine's programs end before the display they are drawn on.
at_exit 'timeout 20 wineserver -k 2>/dev/null || true'
timeout 120 wineboot -i >/dev/null 2>&1
drive=$WINEPREFIX/drive_c

# The prefix as files under drive_c and as registry keys, with what Wine changes by itself left out:
# the user's temporary folders and caches, and the keys Wine rewrites on every start (its devices,
# fonts, network cards, the shell's caches). Any value that names the program counts too, wherever it is.
snapshot() {
    timeout 60 wineserver -w
    (cd "$drive" && find . | grep -v '/users/[^/]*/\(Temp\|AppData\)' | sort)
    local reg
    for reg in system.reg user.reg; do
        sed -n 's/^\(\[[^]]*\]\).*/'"$reg"' \1/p' "$WINEPREFIX/$reg" |
            grep -v -i -E '\\\\(DeviceClasses|Enum|Fonts|FontSubstitutes|MountedDevices|NetworkCards|Explorer|MuiCache|Dynamic DST|Time Zones|PerfLib)\b' |
            sort
        grep -i -H qbxnb "$WINEPREFIX/$reg" | sed "s|^$WINEPREFIX/||" || true
    done
}
snapshot >"$work/before"

# install DIR: a silent install into C:\DIR. /D must come last and unquoted (so the folder has no space
# in it); the installer returns before its files are written, so wait for Wine to finish.
install() {
    timeout 120 wine "$QBX_INSTALLER" /S "/D=C:\\$1"
    timeout 60 wineserver -w
}

step "silent install"
install qbxnb-marks-first
dir="$drive/qbxnb-marks-first"
for f in bin/qbxnb-marks.exe bin/qbxnb-marks-cli.exe bin/libqbxapi.dll LICENSE.txt Uninstall.exe; do
    [[ -f "$dir/$f" ]] || fail "the install has no $f"
    echo "installed: $f"
done
link=$(find "$drive" -path '*Start Menu*' -name 'qbxnb marks.lnk' | head -1)
[[ -n "$link" ]] || fail "no Start-menu entry"
echo "Start menu: ${link#"$drive"/}"
# Windows lists the program's uninstall in its own Settings; the Start menu holds the program alone.
others=$(find "$(dirname "$link")" -name '*.lnk' ! -name 'qbxnb marks.lnk')
[[ -z "$others" ]] || fail "the Start menu has more than the program: ${others//"$drive"\//}"
# Read whole before grep looks at it: with pipefail, grep -q leaving early would fail the pipe.
listed() { local entries; entries=$(timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null || true); grep -qi qbxnb <<<"$entries"; }
listed || fail "the install made no entry in the list of installed programs"
# The headers and the import library are an optional component, not chosen by default.
[[ ! -e "$dir/include/qbxapi/qbxapi.h" ]] || fail "a default install carries the development files"

step "the entry in Add/Remove Programs"
entry=$(timeout 60 wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r')
printf '%s\n' "$entry" | grep -E 'REG_' | sed 's/^ */  /'
# Each value as Add/Remove Programs reads it: its type and its text.
value() { sed -n "s/^ *$1 *\(REG_[A-Z_]*\) *\(.*\)\$/\1 \2/p" <<<"$entry"; }
publisher=$(sed -n 's/^Copyright ([cC]) [0-9, -]* //p' LICENSE | head -1)
[[ "$(value DisplayIcon)" == 'REG_SZ C:\qbxnb-marks-first\bin\qbxnb-marks.exe,0' ]] ||
    fail "DisplayIcon is not the program's icon: $(value DisplayIcon)"
[[ "$(value DisplayVersion)" == "REG_SZ $QBX_VERSION" ]] || fail "DisplayVersion is not $QBX_VERSION: $(value DisplayVersion)"
[[ "$(value Publisher)" == "REG_SZ $publisher" ]] || fail "Publisher is not $publisher: $(value Publisher)"
for flag in NoModify NoRepair; do
    [[ "$(value $flag)" == "REG_DWORD 0x1" ]] || fail "$flag is not the number 1: $(value $flag)"
done
size=$(value EstimatedSize)
[[ "$size" == "REG_DWORD 0x"* ]] || fail "EstimatedSize is no number: $size"
# In KiB, what the installed files take; the count of the folder by bytes, rounded, within 4 KiB.
kib=$(( ${size#REG_DWORD } ))
actual=$(find "$dir" -type f -printf '%s\n' | awk '{ bytes += $1 } END { printf "%d", (bytes + 1023) / 1024 }')
(( kib >= actual - 4 && kib <= actual + 4 )) || fail "EstimatedSize says $kib KiB, the files take $actual KiB"
echo "EstimatedSize: $kib KiB, the files $actual KiB"

step "version resources"
# Every shipped file, installer and uninstaller among them, names the project, its version, LICENSE's
# copyright and itself.
copyright=$(grep -m1 '^Copyright ' LICENSE)
installer_name=$(basename "$QBX_INSTALLER")
cp "$QBX_INSTALLER" "$drive/$installer_name"
files=(bin/qbxnb-marks.exe bin/qbxnb-marks-cli.exe bin/libqbxapi.dll Uninstall.exe)
# A file without one makes the probe fail; the facts below say which.
versions=$(cd "$dir" && timeout 60 wine "$root/$probe" version "${files[@]//\//\\}" "C:\\$installer_name" | tr -d '\r') || true
printf '%s\n' "$versions"
for file in "${files[@]##*/}" "$installer_name"; do
    for fact in "(file version)=$QBX_VERSION" "(product version)=$QBX_VERSION" "FileVersion=$QBX_VERSION" \
                "ProductVersion=$QBX_VERSION" "ProductName=qbxnb marks" "CompanyName=$publisher" \
                "LegalCopyright=$copyright" "OriginalFilename=$file" "InternalName=${file%.exe}"; do
        [[ "$fact" != InternalName=* || "$file" != *.dll ]] || fact="InternalName=${file%.dll}"
        grep -qxF "$file: $fact" <<<"$versions" || fail "$file: not $fact"
    done
    grep -qx "$file: FileDescription=.\+" <<<"$versions" || fail "$file: no FileDescription"
    ! grep -qxF "$file: FileDescription=(none)" <<<"$versions" || fail "$file: no FileDescription"
done
for file in Uninstall.exe "$installer_name"; do
    [[ "$file" == Uninstall.exe ]] && path="$dir/Uninstall.exe" || path="$drive/$installer_name"
    icon=$(timeout 60 wine "$root/$probe" icon "$(winepath -w "$path" 2>/dev/null)" \
        "$(winepath -w "$root/app-win32/qbxnb-marks.ico" 2>/dev/null)" | tr -d '\r') ||
        fail "$file has not the program's icon: $icon"
    echo "$file: the program's icon"
done
rm "$drive/$installer_name"

step "the installed program, up to its window"
# The ready line's words, written by the build from protocol/server_contract.h.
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

# Started by hand, the installer finds the installed version and asks, in the user's language; Cancel
# leaves all as it was.
for locale in en_US ru_RU; do
    step "the reinstall prompt, $locale"
    in_language "$locale" timeout 120 wine "$QBX_INSTALLER" >/dev/null 2>&1 &
    asked=$!
    prompt=$(timeout 90 wine "$probe" prompt 60 | tr -d '\r') || fail "the installer asked nothing: $prompt"
    wait "$asked" || true
    timeout 60 wineserver -w
    printf '%s\n' "$prompt"
    [[ "$(head -1 <<<"$prompt")" == "${prompt_first[$locale]}" ]] ||
        fail "the prompt does not begin \"${prompt_first[$locale]}\""
    [[ "$(tail -1 <<<"$prompt")" == "${prompt_last[$locale]}" ]] ||
        fail "the prompt does not end \"${prompt_last[$locale]}\""
    [[ -f "$dir/Uninstall.exe" ]] || fail "cancelling the reinstall removed the installed program"
done

step "silent reinstall into another folder"
install qbxnb-marks-second
[[ -f "$drive/qbxnb-marks-second/bin/qbxnb-marks.exe" ]] || fail "the reinstall put no program in its folder"
if [[ -e "$dir" ]]; then
    find "$dir" >&2
    fail "the reinstall left the first install's folder behind"
fi
echo "the first folder is gone"
dir="$drive/qbxnb-marks-second"

# uninstall DIR: the installed program's own uninstaller, silently; then the prefix must be as before the
# first install.
uninstall() {
    timeout 120 wine "$1/Uninstall.exe" /S
    timeout 60 wineserver -w
    snapshot >"$work/after"
    if ! diff "$work/before" "$work/after"; then
        fail "the uninstall left the files and keys above behind (>) or took some that were there (<)"
    fi
    if listed; then fail "the uninstall left its entry in the list of installed programs"; fi
    echo "uninstalled; no file or registry key left behind"
}

step "silent uninstall"
uninstall "$dir"

# cyrillic [-v]: the lines of the input with Cyrillic letters (-v: without).
cyrillic() { LC_ALL=C.UTF-8 grep -P "$@" '\p{Cyrillic}'; }

# Started by hand on a clean prefix: every page up to Finish as a keyboard user goes through them; on
# the components page each component's name must fit in the list, and the names and descriptions be
# those of the user's language; the finish page must offer to start the program. Under English the
# probe unticks that, so Finish starts nothing; under Russian Finish starts it, as the user who logged
# in: through the shell, not as the (elevated) installer's child. Wine gives every program the same
# rights, so that the program has no others can only be seen here by who started it.
for locale in en_US ru_RU; do
    step "the installer's pages, walked with its own buttons, $locale"
    run=
    [[ $locale == ru_RU ]] && run=run
    QBXAPI_SERVER=$server_address in_language "$locale" timeout 120 wine "$QBX_INSTALLER" >/dev/null 2>&1 &
    installer=$!
    if ! pages=$(timeout 90 wine "$probe" wizard 60 "qbxnb marks" $run | tr -d '\r'); then
        printf '%s\n' "$pages" >&2
        kill "$installer" 2>/dev/null || true
        fail "the installer's pages did not pass"
    fi
    printf '%s\n' "$pages"
    wait "$installer" || fail "the installer ended with status $?"
    shown=$(sed -n 's/^component "\(.*\)": text at .*/\1/p' <<<"$pages" | paste -sd '|')
    [[ "$shown" == "${components[$locale]}" ]] ||
        fail "the components list shows \"$shown\", not \"${components[$locale]}\""
    # One description each, none of them the page's hint, all in the language's script.
    descriptions=$(sed -n 's/^component ".*": description "\(.*\)"$/\1/p' <<<"$pages" | sort -u)
    hint=$(sed -n 's/^description box at first: "\(.*\)"$/\1/p' <<<"$pages")
    [[ $(grep -c . <<<"$descriptions") -eq $(tr '|' '\n' <<<"$shown" | grep -c .) ]] ||
        fail "the components do not show a description each"
    ! grep -qxF -e "$hint" -e '' <<<"$descriptions" || fail "a component shows no description, only \"$hint\""
    if [[ $locale == ru_RU ]]; then
        not_russian=$(cyrillic -v <<<"$descriptions") || true
        [[ -z "$not_russian" ]] || fail "descriptions not in Russian: $not_russian"
    else
        not_english=$(cyrillic <<<"$descriptions") || true
        [[ -z "$not_english" ]] || fail "descriptions not in English: $not_english"
    fi
    grep -qxF "finish page: \"${run_option[$locale]}\", ticked" <<<"$pages" ||
        fail "the finish page does not offer \"${run_option[$locale]}\", ticked"
    timeout 60 wineserver -w
    dir="$drive/Program Files/qbxnb marks"
    [[ -f "$dir/bin/qbxnb-marks.exe" ]] || fail "the installer's pages installed no program in $dir"
    uninstall "$dir"
done
echo "installer check: all passed"
