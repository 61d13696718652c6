#!/usr/bin/env bash
# Runs the installed qbx-crate-server.service under the systemd of this machine, with all its
# confinement: the server must be confined as the unit says, ready only once it answers (a unit ordered
# after it lists the demo crates at once), reload on "systemctl reload" and tell how that went, fail
# "systemctl reload" of a bad file without signalling the server, keep its crates on a bad file that
# reaches it, write its lines to the journal with their priorities, and stop cleanly. The
# unit is left stopped, disabled and with its crates file as it was.
# Usage: scripts/service-check.sh [CONTRACT]   (as root, the packages installed, systemd as PID 1;
#        CONTRACT: the server's words, those of the build scripts/package.sh deb made by default)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
# shellcheck source=/dev/null
source "${1:-$(deb_build_dir "$qbx_debs_dir")/protocol/server_contract.sh}"

unit=qbx-crate-server.service
crates=/etc/qbx-crate-server/crates.json
address=$QBX_DEFAULT_SERVER_HOST:$QBX_DEFAULT_SERVER_PORT

fail() {
    echo "service check: $*" >&2
    systemctl status --no-pager "$unit" >&2 || true
    exit 1
}

# wait_for_status PATTERN: until the status the server told systemd matches PATTERN (10 s at most).
wait_for_status() {
    local status _
    for _ in $(seq 100); do
        status=$(systemctl show -P StatusText "$unit")
        # shellcheck disable=SC2053  # PATTERN is a glob on purpose
        [[ "$status" == $1 ]] && return 0
        sleep 0.1
    done
    fail "the status is \"$status\", not $1"
}

work=$(mktemp -d)
cp -p "$crates" "$work/crates.json"
# A unit ordered after the server's, which systemd starts once the server has said READY=1: it must
# be answered at once. A unit file under /run, not systemd-run, which needs D-Bus to wait for its end.
client=qbx-crate-server-check-client.service
at_exit 'systemctl stop "$unit" 2>/dev/null || true; systemctl reset-failed "$unit" "$client" 2>/dev/null || true
         rm -f "/run/systemd/system/$client"; systemctl daemon-reload
         cp -p "$work/crates.json" "$crates"; rm -rf "$work"'
mkdir -p /run/systemd/system
printf '%s\n' "[Unit]" "Description=A client of $unit, ordered after it" "Requires=$unit" "After=$unit" \
    "[Service]" "Type=oneshot" "Environment=QBXAPI_SERVER=$address" \
    "ExecStart=$(command -v qbxnb-marks-cli) list" "StandardOutput=file:$work/listed" \
    >"/run/systemd/system/$client"
systemctl daemon-reload
systemctl start "$client" || fail "a client started after the unit was not answered"
listed=$(cat "$work/listed")
echo "$listed"
[[ "$listed" == "$(demo_crate_lines)" ]] || fail "the client started after the unit listed other crates"
[[ $(systemctl show -P ActiveState "$unit") == active ]] || fail "not active"
wait_for_status "$QBX_READY_PREFIX$address"
invocation=$(systemctl show -P InvocationID "$unit")

# The confinement in force: no privilege, a user of its own, a system-call filter.
pid=$(systemctl show -P MainPID "$unit")
grep -E '^(Uid|CapEff|CapBnd|NoNewPrivs|Seccomp):' "/proc/$pid/status" | tee "$work/status"
grep -Eq '^Uid:\s+0\b' "$work/status" && fail "the server runs as root"
grep -Eq '^CapEff:\s+0+$' "$work/status" || fail "the server has capabilities"
grep -Eq '^CapBnd:\s+0+$' "$work/status" || fail "the server's bounding set is not empty"
grep -Eq '^NoNewPrivs:\s+1$' "$work/status" || fail "the server may gain privileges"
grep -Eq '^Seccomp:\s+2$' "$work/status" || fail "the server has no system-call filter"

# A mark command, journaled on stdout; a good reload (the demo file's six crates).
QBXAPI_SERVER=$address timeout 30 qbxnb-marks-cli mark --crate NB2-0001 --mode rise1
reloaded="${QBX_RELOADED_PREFIX}6$QBX_RELOADED_SUFFIX"
systemctl reload "$unit"
wait_for_status "$reloaded"
# A bad file: the check that runs before the signal fails the reload, so the server is never sent the
# signal and its status stays that of the good reload.
echo '{"crates": 7}' >"$crates"
systemctl reload "$unit" 2>"$work/reload" && fail "systemctl reload of a bad crates file succeeded"
cat "$work/reload"
[[ $(systemctl show -P ActiveState "$unit") == active ]] || fail "the failed reload stopped the server"
[[ $(systemctl show -P StatusText "$unit") == "$reloaded" ]] || fail "the server was signalled past the check"
# A SIGHUP sent past the check: the server refuses the file itself, keeps its crates and says so.
systemctl kill --kill-whom=main --signal=HUP "$unit"
wait_for_status "$QBX_RELOAD_FAILED_PREFIX*"
cp -p "$work/crates.json" "$crates"
listed=$(QBXAPI_SERVER=$address timeout 30 qbxnb-marks-cli list)
[[ "$listed" == "$(demo_crate_lines)" ]] || fail "the bad file took the crates away"

# The journal: stdout at priority info, the file the server refused at warning, the failed check's
# line at err (their "<4>" and "<3>" read and stripped).
journalctl --sync
journal() { journalctl --no-pager -o cat _SYSTEMD_INVOCATION_ID="$invocation" "$@"; }
everything=$(journal)
info=$(journal -p info..info)
warnings=$(journal -p warning..warning)
errors=$(journal -p err..err)
echo "$everything"
grep -qx "$QBX_READY_PREFIX$address" <<<"$info" || fail "no ready line in the journal"
grep -q "^$QBX_JOURNAL_PREFIX.* $QBX_JOURNAL_CRATE=NB2-0001 " <<<"$info" || fail "no journal line of the mark command"
grep -qx "$reloaded" <<<"$info" || fail "no reload in the journal"
grep -q "^$QBX_RELOAD_FAILED_PREFIX" <<<"$warnings" || fail "the refused file is no warning"
grep -qF "qbx-crate-server: $crates: " <<<"$errors" || fail "the failed check's line is no error in the journal"
grep -q '^<' <<<"$everything" && fail "a priority prefix reached the journal as text"

systemctl stop "$unit"
[[ $(systemctl show -P Result "$unit") == success ]] || fail "it did not stop cleanly"
[[ $(systemctl is-enabled "$unit" || true) == disabled ]] || fail "the check left it enabled"
echo "service check: all passed"
