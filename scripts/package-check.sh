#!/usr/bin/env bash
# Checks the Debian packages as a user and a packager would meet them: builds them, runs lintian
# (no error, no warning), validates the metainfo, the desktop entry and the service unit, installs the
# packages, runs the installed server with its demo crates, builds a C program (pkg-config) and a C++
# program (CMake's find_package) against the installed library and lets both list those crates, lets
# the installed qbxnb-marks-cli list them and send a mark, lets Debian's Python import the installed
# qbxapi package, list them and send a command through it, then removes the packages and checks that
# no file is left behind.
# On the way it checks the flags and version that pkg-config gives for the installed library.
# Usage: scripts/package-check.sh   (as root: it installs and removes packages)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
root=$PWD

if [[ $(id -u) -ne 0 ]]; then
    echo "package-check.sh installs packages: run it as root" >&2
    exit 1
fi
scripts/deps.sh build package package-check
scripts/package.sh deb
# shellcheck source=/dev/null
source build/release/build_facts.sh
names=(libqbxapi1 libqbxapi-dev qbxnb-marks qbx-crate-server python3-qbxapi)
debs=("$QBX_PACKAGES_DIR"/*.deb)
[[ ${#debs[@]} -eq ${#names[@]} ]] || { echo "expected ${#names[@]} .deb files, got: ${debs[*]}" >&2; exit 1; }

step() { printf '\n--- %s\n' "$*"; }

step "lintian"
# lintian prefers not to run as root, and says so on every run; it checks the same as root.
lintian --fail-on error,warning --display-info "${debs[@]}" 2> >(grep -v 'running with root privileges' >&2)
echo "lintian: no error, no warning"

work=$(mktemp -d)
at_exit 'dpkg --purge "${names[@]}" >/dev/null 2>&1 || true; rm -rf "$work"'

# What is on the machine before, to compare with what is left after the packages are removed. The
# caches that dpkg triggers rebuild for every package with a desktop entry, an icon, a library or a
# man page belong to the system, not to our packages: a first trigger run may create them.
snapshot() {
    find /usr /etc /opt -xdev -print 2>/dev/null |
        grep -Ev '/(mimeinfo\.cache|icon-theme\.cache|ld\.so\.cache|index\.db)$' | sort
}
snapshot > "$work/before"

step "install"
dpkg --install "${debs[@]}"
for name in "${names[@]}"; do dpkg-query -W -f='${Package} ${Version} ${Status}\n' "$name"; done

step "metainfo, desktop entry, service unit"
appstreamcli validate --no-net /usr/share/metainfo/org.qbxnb.marks.metainfo.xml
desktop-file-validate /usr/share/applications/org.qbxnb.marks.desktop && echo "desktop-file-validate: ok"
systemd-analyze verify /lib/systemd/system/qbx-crate-server.service && echo "systemd-analyze verify: ok"
if [[ -e /etc/systemd/system/multi-user.target.wants/qbx-crate-server.service ]]; then
    echo "the package enabled qbx-crate-server.service; it must not" >&2
    exit 1
fi

# The service unit's confinement, a step of its own. systemd rates the installed unit; a loopback
# server that writes nothing and needs no privilege must stay at 2.5 or below, so a directive dropped
# or loosened fails here. Where systemd runs this machine the unit is also started, used, reloaded and
# stopped under that confinement (scripts/service-check.sh); elsewhere the server's tests check what it
# tells systemd.
step "service unit: systemd-analyze security"
rating=$(systemd-analyze security --offline=yes /lib/systemd/system/qbx-crate-server.service 2>&1) ||
    { echo "$rating" >&2; echo "systemd-analyze security failed" >&2; exit 1; }
summary=$(grep 'Overall exposure level' <<<"$rating") || { echo "$rating" >&2; echo "no exposure level" >&2; exit 1; }
echo "$summary"
exposure=$(sed -E 's/.*: ([0-9]+\.[0-9]+) .*/\1/' <<<"$summary")
[[ "$exposure" =~ ^[0-9]+\.[0-9]+$ ]] || { echo "cannot read the exposure level of: $summary" >&2; exit 1; }
if ! awk -v level="$exposure" 'BEGIN { exit !(level + 0 <= 2.5) }'; then
    echo "$rating" >&2
    echo "qbx-crate-server.service is exposed above 2.5: its confinement lost a directive (above, the ✗ lines)" >&2
    exit 1
fi
pid1=$(ps -p 1 -o comm=)
if [[ "$pid1" == systemd ]]; then
    step "service unit: started by systemd"
    scripts/service-check.sh build/release/protocol/server_contract.sh
else
    echo "PID 1 is $pid1, not systemd: the unit is rated, not started"
fi

step "qbx-crate-server --version"
version=$(qbx-crate-server --version)
echo "$version"
[[ "$version" == "qbx-crate-server $QBX_VERSION" ]]

step "the installed server with its demo crates"
# The ready line's words, written by the configure step from protocol/server_contract.h.
# shellcheck source=/dev/null
source build/release/protocol/server_contract.sh
mkfifo "$work/out"
started=0
start_crate_server qbx-crate-server /usr/share/qbxnb-marks/demo-crates.json "$work/out" || started=$?
[[ $started -ne 1 ]] || { echo "the server printed no ready line within 10 s" >&2; exit 1; }
echo "$server_ready"
[[ $started -eq 0 ]] || { echo "that is not the server's ready line" >&2; exit 1; }
address=$server_address
# Drain the rest of its output so the server never blocks on a full pipe.
cat <&3 >"$work/server.log" &

# One line per crate of the demo file: the serial and the type, or the code of a crate whose info
# query fails (as the consumer programs print them, not as the window lists them).
expected="B12-0001 10
NB2-0001 31
NB2-0002 -7
KNB1-0001 41
X11-0001 11
NB12-0001 30"

# The installed qbxapi.pc names /usr plainly, so pkg-config leaves out the system's -L and gives only
# the headers' own folder, and it gives the release's version. Compared word by word: pkg-config's
# spacing between and after the flags is its own.
step "pkg-config qbxapi"
read -ra flags <<<"$(pkg-config --cflags --libs qbxapi)"
echo "pkg-config --cflags --libs qbxapi: ${flags[*]}"
[[ "${flags[*]}" == "-I/usr/include/qbxapi -lqbxapi" ]] || { echo "pkg-config gives other flags" >&2; exit 1; }
modversion=$(pkg-config --modversion qbxapi)
echo "pkg-config --modversion qbxapi: $modversion"
[[ "$modversion" == "$QBX_VERSION" ]] || { echo "pkg-config gives another version than $QBX_VERSION" >&2; exit 1; }

step "a C program, pkg-config"
cc -std=c89 -Wall -Wextra -pedantic -Werror packaging/consumer/list_crates.c \
    $(pkg-config --cflags --libs qbxapi) -o "$work/list_crates_c"
listed=$(QBXAPI_SERVER=$address timeout 30 "$work/list_crates_c")
echo "$listed"
[[ "$listed" == "$expected" ]] || { echo "the C program listed other crates" >&2; exit 1; }

step "a C++ program, find_package(qbxapi CONFIG)"
cmake -S packaging/consumer -B "$work/cxx" -G Ninja >/dev/null
cmake --build "$work/cxx" >/dev/null
listed=$(QBXAPI_SERVER=$address timeout 30 "$work/cxx/list_crates")
echo "$listed"
[[ "$listed" == "$expected" ]] || { echo "the C++ program listed other crates" >&2; exit 1; }

step "qbxnb-marks-cli, installed beside the window"
qbxnb-marks-cli --version
listed=$(QBXAPI_SERVER=$address timeout 30 qbxnb-marks-cli list)
echo "$listed"
[[ "$listed" == "$(demo_crate_lines)" ]] || { echo "qbxnb-marks-cli listed other crates" >&2; exit 1; }
QBXAPI_SERVER=$address timeout 30 qbxnb-marks-cli mark --crate NB2-0001 --mode rise1
dpkg -L qbxnb-marks | grep -x /usr/share/man/man1/qbxnb-marks-cli.1.gz >/dev/null || { echo "no man page for qbxnb-marks-cli" >&2; exit 1; }

# What a script must be able to tell apart: a list that could not be written is no empty list (74),
# and the server's own serial is no crate (64, with nothing sent).
step "qbxnb-marks-cli: lost output and the server's own serial"
for redirect in full closed; do
    status=0
    if [[ $redirect == closed ]]; then
        QBXAPI_SERVER=$address timeout 30 qbxnb-marks-cli list >&- 2>"$work/cli.err" || status=$?
    else
        QBXAPI_SERVER=$address timeout 30 qbxnb-marks-cli list >/dev/full 2>"$work/cli.err" || status=$?
    fi
    [[ "$status" == 74 ]] || { echo "qbxnb-marks-cli list, stdout $redirect: exit $status, not 74" >&2; exit 1; }
    grep -q "cannot write to standard output" "$work/cli.err" || { echo "no report of the lost list" >&2; exit 1; }
done
status=0
QBXAPI_SERVER=$address timeout 30 qbxnb-marks-cli start --crate '#SERVER_CONTROL' 2>/dev/null || status=$?
[[ "$status" == 64 ]] || { echo "qbxnb-marks-cli start --crate '#SERVER_CONTROL': exit $status, not 64" >&2; exit 1; }
echo "lost output: 74; the server's own serial: 64"

# Debian's own Python, isolated (-I: no PYTHONPATH, no user site), imports the installed package from
# the system's folder, lists the crates and sends a command through it.
step "python3-qbxapi, through Debian's Python"
python=(timeout 30 /usr/bin/python3 -I)
dpkg-query -W -f='${Architecture} ${Depends}\n' python3-qbxapi
module=$("${python[@]}" -c 'import qbxapi; print(qbxapi.__file__)')
[[ "$module" == /usr/lib/python3/dist-packages/qbxapi/__init__.py ]] || { echo "qbxapi imported from $module" >&2; exit 1; }
listed=$("${python[@]}" -c 'import sys, qbxapi; print(*qbxapi.list_crates(server=sys.argv[1]), sep="\n")' "$address")
echo "$listed"
[[ "$listed" == "$(demo_crate_lines)" ]] || { echo "qbxapi listed other crates" >&2; exit 1; }
"${python[@]}" -c 'import sys, qbxapi
with qbxapi.open_crate("KNB1-0001", server=sys.argv[1]) as crate:
    crate.start_second_marks(qbxapi.Mode.FALL2)' "$address"
journaled=" crate=KNB1-0001 command=$QBX_JOURNAL_START_SECOND_MARKS $QBX_JOURNAL_MODE=4 "
for _ in $(seq 50); do grep -q -- "$journaled" "$work/server.log" && break; sleep 0.1; done
grep -- "$journaled" "$work/server.log" || { echo "the server journaled no command from qbxapi" >&2; exit 1; }
status=0
"${python[@]}" -c 'import sys, qbxapi
try:
    qbxapi.open_crate("NB2-9999", server=sys.argv[1])
except qbxapi.Error as error:
    print(error.code, error)
    sys.exit(3)' "$address" || status=$?
[[ "$status" == 3 ]] || { echo "qbxapi opened a crate the server does not have (exit $status)" >&2; exit 1; }

# It must still be running (kill fails otherwise); stop_process waits for it and marks it stopped.
kill "$server_pid"
stop_process "$server_pid"
exec 3<&-

step "remove"
dpkg --purge "${names[@]}"
snapshot > "$work/after"
if ! diff "$work/before" "$work/after"; then
    echo "removing the packages left the files above behind (>) or took files that were there (<)" >&2
    exit 1
fi
echo "removed; no file left behind"
echo "package check: all passed"
