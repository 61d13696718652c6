# shellcheck shell=bash disable=SC2034  # what a function sets is for the script that calls it
# Sourced by the scripts, never run: what several of them do, written once. The functions expect
# `set -euo pipefail`, and the project's root as the working folder where they name a build path. What
# a function starts it also stops when the script exits (at_exit), the last started first.
#
# The facts of a build that the scripts need: build/<preset>/build_facts.sh, written when it is
# configured (cmake/build_facts.cmake: the version, where the packages go, ...), and build/<preset>/
# protocol/server_contract.sh (the server's ready line and journal words, from protocol/server_contract.h),
# built by the target qbx_server_contract_sh (facts/).

# The project's root, for the scripts that run from elsewhere (cmake/, tests/).
qbx_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
qbx_exit_commands=()
qbx_stopped=

# at_exit COMMAND: runs COMMAND when the script exits, before those added earlier and after an EXIT trap set before.
at_exit() {
    local command=$1 trap_before
    if [[ ${#qbx_exit_commands[@]} -eq 0 ]]; then
        trap_before=$(trap -p EXIT)
        if [[ -n "$trap_before" ]]; then
            eval "set -- $trap_before"
            qbx_exit_commands+=("$3")
        fi
        trap qbx_run_exit_commands EXIT
    fi
    qbx_exit_commands+=("$command")
}

# qbx_run_exit_commands: the EXIT trap that at_exit sets, its commands the last added first.
qbx_run_exit_commands() {
    local qbx_i
    for ((qbx_i = ${#qbx_exit_commands[@]} - 1; qbx_i >= 0; qbx_i--)); do
        eval "${qbx_exit_commands[qbx_i]}"
    done
}

# stop_process PID...: ends each process (SIGTERM) and waits for it, once; an empty PID or one gone already is passed over.
stop_process() {
    local pid
    for pid in "$@"; do
        [[ -n "$pid" && " $qbx_stopped " != *" $pid "* ]] || continue
        qbx_stopped+=" $pid"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

# job_count: how many jobs a build or a test run takes, one per processor.
job_count() {
    nproc 2>/dev/null || echo 2
}

# start_crate_server SERVER CRATES OUT [ERRORS]: SERVER on a free loopback port, its ready line awaited; sets server_address.
start_crate_server() {
    local server=$1 crates=$2 out=$3 errors=${4:-} _
    # Port 0: the server names its port in its ready line (QBX_READY_PREFIX, from the contract the caller has read).
    # It sets server_pid, and server_ready to the first line or what came of it; 1: no line came, 2: no ready line.
    server_ready='' server_address=''
    if [[ -n "$errors" ]]; then exec 4>"$errors"; else exec 4>&2; fi
    "$server" --listen 127.0.0.1:0 --crates "$crates" >"$out" 2>&4 </dev/null &
    server_pid=$!
    exec 4>&-
    at_exit "stop_process $server_pid"
    # OUT is a file, or a fifo left open as descriptor 3 for the caller to read on (the journal) and close; ERRORS,
    # when given, takes the server's errors, else they go where this script's go.
    if [[ -p "$out" ]]; then
        exec 3<"$out"
        IFS= read -r -t 10 server_ready <&3 || return 1
    else
        # A file is read again until the line is there or the server has gone.
        for _ in $(seq 100); do
            server_ready=$(head -n 1 "$out" 2>/dev/null || true)
            [[ "$server_ready" == "$QBX_READY_PREFIX"* ]] && break
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
        [[ -n "$server_ready" ]] || return 1
    fi
    [[ "$server_ready" == "$QBX_READY_PREFIX"* ]] || return 2
    server_address=${server_ready#"$QBX_READY_PREFIX"}
}

# start_accessibility_bus LAUNCHER LOG: the accessibility bus of the current session bus, started here
# rather than on demand so that the caller stops it; returns once the launcher owns its name there (the
# window and a reader find the bus through it), 1 when the launcher ended or 10 s went by before that.
start_accessibility_bus() {
    local launcher=$1 log=$2 owner='' bus_pid _
    "$launcher" --launch-immediately >"$log" 2>&1 &
    bus_pid=$!
    at_exit "stop_process $bus_pid"
    for _ in $(seq 100); do
        owner=$(timeout 5 dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null || true)
        [[ "$owner" == *true* ]] && return 0
        kill -0 "$bus_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# start_xvfb SECONDS LOG SCREEN [ARG...]: an Xvfb (screen WxHxD, options ARG) on a display it picks; exports DISPLAY.
start_xvfb() {
    local seconds=$1 log=$2 screen=$3 dir display=
    shift 3
    # Xvfb writes the display's number to descriptor 5 once it accepts clients; 1 when none came within SECONDS.
    dir=$(mktemp -d "${TMPDIR:-/tmp}/qbx-xvfb.XXXXXX")
    mkfifo "$dir/display"
    # The fifo first: were the log not to open, the read below still ends.
    Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp "$@" 5>"$dir/display" >"$log" 2>&1 &
    xvfb_pid=$!
    at_exit "stop_process $xvfb_pid"
    IFS= read -r -t "$seconds" display <"$dir/display" || true
    rm -rf "$dir"
    [[ -n "$display" ]] || return 1
    export DISPLAY=":$display"
}

# windows_path PREFIX FILE: the path by which a program under Wine in the prefix PREFIX finds FILE (Z:\tmp\x for /tmp/x).
windows_path() {
    "$qbx_root/cmake/wine-run.sh" "$1" winepath -w "$2"
}

# build_win32: builds the win32 preset, and the ci build's crate server that its tests under Wine reach on loopback
# (with that build's server_contract.sh).
build_win32() {
    local jobs
    jobs=$(job_count)
    cmake --preset ci >/dev/null
    cmake --build --preset ci --parallel "$jobs" --target qbx-crate-server qbx_server_contract_sh
    cmake --preset win32
    cmake --build --preset win32 --parallel "$jobs"
}

# build_demo: builds the dev preset's window (demo_window) and crate server (demo_server), and reads their contract.
build_demo() {
    demo_server=build/dev/qbxserver/qbx-crate-server
    demo_window=build/dev/app/qbxnb-marks
    cmake --preset dev
    cmake --build --preset dev --target qbxnb-marks qbx-crate-server qbx_server_contract_sh
    local program
    for program in "$demo_server" "$demo_window"; do
        [[ -x "$program" ]] || { echo "$(basename "$0"): $program was not built" >&2; exit 1; }
    done
    # shellcheck source=/dev/null
    source build/dev/protocol/server_contract.sh
}

# start_demo_server DIR JOURNAL_COMMAND: build_demo's server with the demo crates, its fifo in DIR, its journal piped on.
start_demo_server() {
    local dir=$1 journal=$2
    mkfifo "$dir/server.out"
    if ! start_crate_server "$demo_server" qbxserver/demo-crates.json "$dir/server.out"; then
        echo "$(basename "$0"): the crate server did not start (it said: '${server_ready}')" >&2
        exit 1
    fi
    # JOURNAL_COMMAND also keeps the pipe drained, so that the server never blocks on it.
    eval "$journal" <&3 &
    exec 3<&-
}

# demo_crate_lines: the demo crates as the window and qbxnb-marks-cli list them, one a line; NB2-0002 tells no type.
demo_crate_lines() {
    printf '%s\n' "QBX-B-12: B12-0001" "QBX-NB-2: NB2-0001" "QBX-KNB-1: KNB1-0001" "Неизвестный крейт: X11-0001" \
        "QBX-NB-12: NB12-0001"
}

# demo_consumer_lines: the demo crates as packaging/consumer's programs list them: the serial and the type code, or
# the result code of a crate whose info query fails (NB2-0002).
demo_consumer_lines() {
    printf '%s\n' "B12-0001 10" "NB2-0001 31" "NB2-0002 -7" "KNB1-0001 41" "X11-0001 11" "NB12-0001 30"
}

# The Debian packages. scripts/package.sh deb builds them with build_debs into qbx_debs_dir: the .deb
# files of the six packages and of their -dbgsym there, beside the copy of the
# sources they were built from (source/), whose CMake build folder, deb_build_dir, holds that build's
# build_facts.sh and protocol/server_contract.sh.
qbx_debs_dir=build/deb

# qbx_packages: the names of the packages that debian/control makes, one a line.
qbx_packages() {
    sed -n 's/^Package: //p' "$qbx_root/debian/control"
}

# deb_build_dir DIR: the CMake build folder of build_debs DIR (debhelper's, named by the machine's GNU type).
deb_build_dir() {
    echo "$1/source/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)"
}

# build_debs DIR: the Debian packages of the sources as they are in this checkout (committed or not:
# every file git does not ignore), built with dpkg-buildpackage -b in a copy of them in DIR/source; DIR
# is emptied first. dpkg-buildpackage leaves the packages in the folder above the sources, DIR.
build_debs() {
    local dir=$1 file
    rm -rf "$dir"
    mkdir -p "$dir/source"
    git -C "$qbx_root" ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do
            # A tracked file deleted from the checkout is no longer part of it.
            [[ -e "$qbx_root/$file" || -L "$qbx_root/$file" ]] && printf '%s\0' "$file"
        done |
        tar -C "$qbx_root" --null --no-recursion -T - -cf - | tar -C "$dir/source" -xf -
    # debhelper builds with as many jobs as DEB_BUILD_OPTIONS allows, and one without it.
    local options=${DEB_BUILD_OPTIONS:-}
    [[ " $options " == *" parallel="* ]] || options="$options parallel=$(job_count)"
    (cd "$dir/source" && DEB_BUILD_OPTIONS=${options# } dpkg-buildpackage -b -us -uc)
}
