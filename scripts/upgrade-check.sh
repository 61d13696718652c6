#!/usr/bin/env bash
# Upgrades from the release, as a Debian user meets them: in throw-away roots of a fresh Debian 12
# booted with systemd as PID 1 (scripts/debian-root.sh), the release's packages are installed with apt
# from a local repository, the service enabled and running and its crates file edited; then the new
# packages come from a second local repository. For each way of upgrading (Recommends on and off;
# "apt-get upgrade" first, then "apt upgrade" or "apt-get full-upgrade"):
#   - "apt-get upgrade" removes no package and leaves every program in place;
#   - the second command brings every package to the new version, qbxnb-marks-cli with it;
#   - the edited crates file is kept, and served;
#   - the service, enabled and running before, runs the new binary (not a deleted one) under the new
#     unit as systemd loaded it: its Type and the exposure that "systemd-analyze security" gives are
#     those of the installed unit file;
#   - purging the packages leaves no enable link and no file.
# And on a fresh install of the new packages: the unit is neither enabled nor started, and
# scripts/service-check.sh passes inside the booted root; purging leaves nothing.
# The release's packages are rebuilt from the release's commit with that commit's own scripts, once
# (build/released/COMMIT/), and checked against what was shipped (packaging/tests/released-1.0.0.0.txt).
# Usage: scripts/upgrade-check.sh [--built | DIR]   (as root; --built: the packages that
#        scripts/package.sh deb built last; DIR: a folder of the new .deb files; neither:
#        scripts/package.sh deb builds them first)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
root=$PWD

[[ $(id -u) -eq 0 ]] || { echo "upgrade-check.sh makes Debian roots: run it as root" >&2; exit 1; }
scripts/deps.sh debian-root build package

# The release 1.0.0.0: the last commit of the day it was released (NEWS.md), whose packages hold what
# packaging/tests/released-1.0.0.0.txt lists; checked below.
released_commit=16ae0d97e3ca9dc1fd64b7f4d3705596dcb98777
manifest=packaging/tests/released-1.0.0.0.txt
unit=qbx-crate-server.service
unit_file=/lib/systemd/system/$unit
enable_link=/etc/systemd/system/multi-user.target.wants/$unit
crates=/etc/qbx-crate-server/crates.json
# The local edit: a crate renamed, which the server then lists under its new serial.
edit_from=NB12-0001 edit_to=NB12-0042

work=build/upgrade-check
rm -rf "$work"
mkdir -p "$work"
failures=$work/failures
: >"$failures"

step() { printf '\n--- %s\n' "$*"; }

# The release's packages, built once per commit by its own scripts/package.sh from a copy of its tree.
released_dir=build/released/$released_commit
if ! compgen -G "$released_dir/debs/*.deb" >/dev/null; then
    step "building the release's packages from $released_commit"
    SECONDS=0
    git cat-file -e "$released_commit^{commit}" 2>/dev/null ||
        { echo "the release's commit $released_commit is not in this clone (a shallow clone?)" >&2; exit 1; }
    rm -rf "$released_dir"
    mkdir -p "$released_dir/src"
    git archive "$released_commit" | tar -x -C "$released_dir/src"
    (cd "$released_dir/src" && scripts/package.sh deb) >"$released_dir/build.log" 2>&1 ||
        { tail -n 30 "$released_dir/build.log" >&2; echo "the release's build failed ($released_dir/build.log)" >&2; exit 1; }
    mkdir "$released_dir/debs"
    cp "$released_dir/src/build/release/packages/"*.deb "$released_dir/debs/"
    rm -rf "$released_dir/src"
    echo "built in $SECONDS s"
fi

# What the rebuilt packages hold is what the release shipped: name, version and files of each.
step "the release's packages against $manifest"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
awk -v multiarch="$multiarch" '
    { gsub(/\{multiarch\}/, multiarch) }
    /^#/ { next }
    /^Package: / { package = $2 } /^Version: / { print package, "version", $2 }
    /^(Files|Conffiles):$/ { list = $1 }
    /^ / && list == "Files:" { print package, "file", $1 }' "$manifest" | sort >"$work/released.expected"
for deb in "$released_dir"/debs/*.deb; do
    package=$(dpkg-deb -f "$deb" Package)
    echo "$package version $(dpkg-deb -f "$deb" Version)"
    dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed "s|^\.|$package file |"
done | sort >"$work/released.rebuilt"
diff "$work/released.expected" "$work/released.rebuilt" ||
    { echo "the packages rebuilt from $released_commit are not those of $manifest (<: shipped, >: rebuilt)" >&2; exit 1; }
mapfile -t released_names < <(awk '$2 == "version" { print $1 }' "$work/released.expected")
released_version=$(awk '$2 == "version" { print $3 }' "$work/released.expected" | sort -u)
echo "${released_names[*]}: $released_version, as shipped"

# The new packages: one version for all six.
mapfile -t names < <(qbx_packages)
case "${1:-}" in
    --built) new_dir=$qbx_debs_dir ;;
    '') step "building the new packages (scripts/package.sh deb)"; scripts/package.sh deb; new_dir=$qbx_debs_dir ;;
    *) new_dir=$1 ;;
esac
new_version=
for name in "${names[@]}"; do
    found=("$new_dir/${name}_"*.deb)
    [[ ${#found[@]} -eq 1 && -f "${found[0]}" ]] || { echo "$new_dir: not one .deb of $name: ${found[*]}" >&2; exit 1; }
    version=$(dpkg-deb -f "${found[0]}" Version)
    [[ -z "$new_version" || "$version" == "$new_version" ]] || { echo "$name is $version, not $new_version" >&2; exit 1; }
    new_version=$version
done
dpkg --compare-versions "$new_version" gt "$released_version" ||
    { echo "the new packages' $new_version does not upgrade $released_version" >&2; exit 1; }
echo "new packages: $new_version"

released_debs=("$released_dir"/debs/*.deb)
new_debs=()
for name in "${names[@]}"; do new_debs+=("$new_dir/${name}_"*.deb); done

# The server's words, for scripts/service-check.sh, from this tree's build.
cmake --preset ci >/dev/null
cmake --build --preset ci --target qbx_server_contract_sh >/dev/null

SECONDS=0
scripts/debian-root.sh pristine >/dev/null
echo "the pristine root: $SECONDS s"

# --- Inside a root. Each of its checks that fails is written to $failures and the run goes on, so that
# one run tells everything that is wrong; a command that fails outright ends that root's part.
name=
in_root() { scripts/debian-root.sh run "$name" "$@"; }
path_of() { echo "$root/build/debian-root/$name$1"; }
fail() { echo "FAILED ($name): $*" | tee -a "$failures" >&2; }

# apt_do LOG COMMAND...: an apt command in the root (what it needs downloaded first); what apt said
# goes to LOG as well. Conffiles changed by the administrator are kept without asking, as an
# unattended upgrade does.
apt_do() {
    local log=$1
    shift
    scripts/debian-root.sh apt "$name" "$@" -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold 2>&1 |
        tee "$log"
}

# ours: our packages installed in the root, with their versions.
ours() {
    in_root dpkg-query -W -f='${db:Status-Status} ${Package} ${Version}\n' "${names[@]}" 2>/dev/null |
        awk '$1 == "installed" { print $2, $3 }' | sort || true
}

# A picture of the root's files, to compare before the packages and after the purge. The caches that
# triggers rebuild for every package with a library, an icon, a desktop entry or a schema, apt's and
# dpkg's own state, and the local repositories' lists belong to the system.
snapshot() {
    (cd "$(path_of '')" && find etc usr opt var/lib -xdev -print 2>/dev/null) |
        grep -Ev '^var/lib/(apt|dpkg/(status|available|triggers/|lock))|^etc/apt/sources\.list\.d/debian-root-|/(ld\.so\.cache|mimeinfo\.cache|icon-theme\.cache|gschemas\.compiled)$' |
        sort
}

# The running service as systemd has it: "PID EXE", the unit's Type and its exposure.
service_state() {
    local pid
    pid=$(in_root systemctl show -P MainPID "$unit")
    echo "pid $pid exe $(in_root readlink "/proc/$pid/exe" 2>/dev/null || echo none)"
}
exposure() {
    in_root systemd-analyze security --no-pager "$@" 2>/dev/null | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p'
}

# The release installed with apt, the service enabled and running, its crates file edited.
install_release() {
    local recommends=$1
    [[ $recommends == on ]] || echo 'APT::Install-Recommends "false";' >"$(path_of /etc/apt/apt.conf.d/90recommends)"
    snapshot >"$work/$name.before"
    scripts/debian-root.sh add-repo "$name" released "${released_debs[@]}"
    apt_do "$work/$name.install" apt-get install "${released_names[@]}" >/dev/null
    [[ "$(ours)" == "$(printf '%s\n' "${released_names[@]}" | sed "s/\$/ $released_version/" | sort)" ]] ||
        { fail "the release is not installed: $(ours)"; return 1; }
    in_root systemctl enable --now "$unit" 2>/dev/null
    in_root sed -i "s/\"$edit_from\"/\"$edit_to\"/" "$crates"
    cp "$(path_of "$crates")" "$work/$name.crates"
    echo "release $released_version: $(service_state), Type=$(in_root systemctl show -P Type "$unit"), exposure $(exposure "$unit")"
}

# apt_said LOG: apt's lines on what it did, kept back and removed.
apt_said() {
    awk '/^The following packages (have been kept back|will be REMOVED|will be upgraded|will be installed|NEW packages)/ { show = 1; print; next }
         /^  / && show { print; next } { show = 0 }
         /upgraded, .* newly installed, .* to remove/' "$1"
}

# root_name [RECOMMENDS COMMAND...]: the root of an upgrade row, or of the fresh install.
root_name() {
    if [[ $# -eq 0 ]]; then echo fresh-install; else local words="$*"; echo "upgrade-recommends-${words// /-}"; fi
}

# upgrade_row RECOMMENDS COMMAND...: from the release to the new packages, "apt-get upgrade" then COMMAND.
upgrade_row() {
    local recommends=$1 before after programs
    shift
    name=$(root_name "$recommends" "$@")
    step "Recommends $recommends: apt-get upgrade, then $*"
    scripts/debian-root.sh new "$name" >/dev/null
    scripts/debian-root.sh boot "$name"
    install_release "$recommends"
    programs=$(cd "$(path_of '')" && ls usr/bin/qbx*)
    before=$(service_state)
    scripts/debian-root.sh add-repo "$name" new "${new_debs[@]}"

    echo "apt-get upgrade:"
    apt_do "$work/$name.upgrade" apt-get upgrade >/dev/null
    apt_said "$work/$name.upgrade" | sed 's/^/  /'
    grep -q ' 0 to remove' "$work/$name.upgrade" || fail "apt-get upgrade removed packages"
    local gone
    gone=$(comm -23 <(echo "$programs") <(cd "$(path_of '')" && ls usr/bin/qbx*) | tr '\n' ' ')
    [[ -z "$gone" ]] || fail "apt-get upgrade took programs away: $gone"
    in_root qbxnb-marks-cli --version >/dev/null || fail "qbxnb-marks-cli does not run after apt-get upgrade"
    echo "  ours: $(ours | tr '\n' ' ')"
    echo "  service: $(service_state)"

    echo "$*:"
    apt_do "$work/$name.second" "$@" >/dev/null
    apt_said "$work/$name.second" | sed 's/^/  /'
    grep -q ' 0 to remove' "$work/$name.second" || fail "$* removed packages"
    local expected
    expected=$(printf '%s\n' "${released_names[@]}" qbxnb-marks-cli | sed "s/\$/ $new_version/" | sort)
    [[ "$(ours)" == "$expected" ]] || fail "after $*: $(ours | tr '\n' ' '), not all at $new_version"
    in_root qbxnb-marks-cli --version >/dev/null || fail "qbxnb-marks-cli does not run after $*"
    grep -q "^Configuration file '$crates'" "$work/$name.second" "$work/$name.upgrade" &&
        echo "  dpkg asked about $crates (kept, as asked)"

    # The edited crates file kept, and served by the restarted server.
    cmp -s "$work/$name.crates" "$(path_of "$crates")" || fail "the edited $crates was not kept"
    local listed
    listed=$(in_root timeout 30 qbxnb-marks-cli list 2>&1 || true)
    grep -q ": $edit_to\$" <<<"$listed" || fail "the service does not serve the edited crates file: $listed"

    # The service restarted onto the new binary, under the unit as installed.
    after=$(service_state)
    local type file_type running_exposure file_exposure reload
    type=$(in_root systemctl show -P Type "$unit")
    file_type=$(sed -n 's/^Type=//p' "$(path_of "$unit_file")")
    reload=$(in_root systemctl show -P NeedDaemonReload "$unit")
    running_exposure=$(exposure "$unit")
    file_exposure=$(exposure --offline=yes "$unit_file")
    echo "  service before: $before; after: $after"
    echo "  unit: Type=$type (file: $file_type), exposure $running_exposure (file: $file_exposure), NeedDaemonReload=$reload"
    [[ $(in_root systemctl is-active "$unit") == active ]] || fail "the service is not running after the upgrade"
    [[ $(in_root systemctl is-enabled "$unit") == enabled ]] || fail "the service is no longer enabled after the upgrade"
    [[ "$after" != "$before" ]] || fail "the service was not restarted: $after"
    [[ "$after" == *" exe /usr/bin/qbx-crate-server" ]] || fail "the service runs another binary: $after"
    [[ "$type" == "$file_type" ]] || fail "the service runs as Type=$type, the installed unit says Type=$file_type"
    [[ "$reload" == no ]] || fail "systemd has not loaded the installed unit (NeedDaemonReload=$reload)"
    [[ -n "$running_exposure" && "$running_exposure" == "$file_exposure" ]] ||
        fail "the running unit's exposure is $running_exposure, the installed unit's $file_exposure"

    purge_root
}

# purge_root: our packages purged and what apt brought for them removed: no unit, no enable link, no file.
purge_root() {
    local installed files
    mapfile -t installed < <(ours | awk '{ print $1 }')
    files=$(for package in "${installed[@]}"; do in_root dpkg-query -L "$package"; done | sort -u)
    in_root apt-get purge -y -q "${installed[@]}" >"$work/$name.purge" 2>&1 || { cat "$work/$name.purge"; fail "apt-get purge failed"; return 0; }
    in_root apt-get autoremove --purge -y -q >>"$work/$name.purge" 2>&1 || { fail "apt-get autoremove failed"; return 0; }
    local link=absent
    [[ -L "$(path_of "$enable_link")" ]] && link="$(readlink "$(path_of "$enable_link")") (dangling)"
    [[ -e "$(path_of "$enable_link")" ]] && link="$(readlink "$(path_of "$enable_link")")"
    echo "purge: the enable link $enable_link: $link; the unit: $(in_root systemctl show -P LoadState "$unit")"
    [[ $link == absent ]] || fail "purge left the enable link $enable_link -> $link"
    local left
    # Folders are shared with other packages; one of ours left behind shows in the picture below.
    left=$(while IFS= read -r file; do
               [[ ! -e "$(path_of "$file")" || -d "$(path_of "$file")" ]] || echo "$file"
           done <<<"$files")
    [[ -z "$left" ]] || fail "purge left files of the packages: $left"
    snapshot >"$work/$name.after"
    diff "$work/$name.before" "$work/$name.after" >"$work/$name.left" ||
        fail "purge left the root other than it was (<: gone, >: left): $(tr '\n' ' ' <"$work/$name.left")"
}

# fresh_install: the new packages on a fresh root; the service check under its systemd.
fresh_install() {
    name=$(root_name)
    step "a fresh install of the new packages, scripts/service-check.sh"
    scripts/debian-root.sh new "$name" >/dev/null
    scripts/debian-root.sh boot "$name" --bind-ro="$root:/srv/qbx-source"
    snapshot >"$work/$name.before"
    scripts/debian-root.sh add-repo "$name" new "${new_debs[@]}"
    apt_do "$work/$name.install" apt-get install "${names[@]}" >/dev/null
    apt_said "$work/$name.install" | grep 'newly installed' | sed 's/^/  /'
    local enabled active
    enabled=$(in_root systemctl is-enabled "$unit" || true)
    active=$(in_root systemctl is-active "$unit" || true)
    echo "  $unit: $enabled, $active"
    [[ $enabled == disabled ]] || fail "a fresh install left the unit $enabled, not disabled"
    [[ $active == inactive ]] || fail "a fresh install left the unit $active, not inactive"
    in_root bash /srv/qbx-source/scripts/service-check.sh /srv/qbx-source/build/ci/protocol/server_contract.sh ||
        fail "scripts/service-check.sh failed in the booted root"
    purge_root
}

# The parts, each in a root of its own, side by side as the machine has processors; each one's output
# is shown when it ends, in order.
parts=("upgrade_row on apt upgrade" "upgrade_row on apt-get full-upgrade"
       "upgrade_row off apt upgrade" "upgrade_row off apt-get full-upgrade" "fresh_install")
roots=()
for part in "${parts[@]}"; do read -ra words <<<"$part"; roots+=("$(root_name "${words[@]:1}")"); done
# Parts still running (the check stopped early) end before their roots go.
at_exit 'kill $(jobs -p) 2>/dev/null || true; wait
         for name in "${roots[@]}"; do scripts/debian-root.sh remove "$name" & done; wait'
slots=$(job_count)
pids=()
for i in "${!parts[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $slots ]]; do wait -n || true; done
    read -ra words <<<"${parts[i]}"
    # errexit holds inside the part (it is on the left of no || or &&), and the status is written whatever it is.
    { set +e; SECONDS=0; (set -e; "${words[@]}") >"$work/part-$i.log" 2>&1; echo "$? $SECONDS" >"$work/part-$i.status"; } &
    pids+=($!)
done
for i in "${!parts[@]}"; do
    wait "${pids[i]}" || true
    cat "$work/part-$i.log"
    read -r status seconds <"$work/part-$i.status"
    echo "(${seconds} s)"
    [[ $status -eq 0 ]] || { name=${roots[i]}; fail "ended early (exit $status); the part's output is above"; }
done

if [[ -s "$failures" ]]; then
    printf '\nupgrade check: %s failed:\n' "$(wc -l <"$failures")" >&2
    cat "$failures" >&2
    exit 1
fi
echo "upgrade check: all passed"
