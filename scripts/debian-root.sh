#!/usr/bin/env bash
# Throw-away roots of a fresh Debian 12, to install, upgrade and purge our packages in as a Debian user
# would, with systemd booted as PID 1, without touching this machine's own packages.
#
# A pristine root is made once with debootstrap (bookworm, a minimal system with systemd) from the
# Debian mirror this machine's apt uses, and kept under build/debian-root/; every use gets a copy of
# it. A booted root has a network of its own, loopback alone: a server in it never meets this
# machine's servers, and nothing in it reaches out. Only apt, run through "fetch", reaches the mirror,
# on this machine's network. The packages it downloads are gathered in build/debian-root/archives/
# when a root is removed, and a new root starts with them in its own apt cache (hard links): each is
# downloaded once, and roots in use at the same time never wait for each other's apt.
#
# Usage: scripts/debian-root.sh COMMAND ...   (as root)
#   pristine [--fresh]        makes the pristine root unless it is there (again with --fresh); prints its path
#   new NAME                  a fresh copy of the pristine root as build/debian-root/NAME; prints its path
#   boot NAME [OPTION...]     boots NAME with systemd-nspawn (OPTION: more of its options, such as
#                             --bind-ro=HOST_PATH:PATH) and waits until the boot is done
#   run NAME COMMAND...       runs COMMAND in the booted NAME, on its own network
#   fetch NAME COMMAND...     the same on this machine's network, for apt to reach the mirror
#   add-repo NAME REPO DEB... a local apt repository REPO of the .deb files DEB in NAME, which apt reads
#                             from then on (trusted, as the packages we build are unsigned)
#   apt NAME COMMAND ARG...   apt-get or apt COMMAND in the booted NAME: what it needs downloaded first
#                             through "fetch", then COMMAND run on the root's own network
#   stop NAME                 shuts the booted NAME down
#   remove NAME               stops NAME and deletes it
set -euo pipefail
cd "$(dirname "$0")/.."

top=$PWD/build/debian-root
suite=bookworm
# A minimal system that boots: systemd as init and the system bus that logind and systemctl use.
include=systemd,systemd-sysv,dbus

die() { echo "debian-root.sh: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || die "debootstrap and systemd-nspawn need root"
scripts/deps.sh debian-root

# The stanzas of this machine's apt sources for the suite and its updates (deb822), from the one-line
# and the deb822 files alike: the root gets the same mirror, and no host name is written here.
debian_sources() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f "$file" ]] || continue
        awk -v suite="$suite" '$1 == "deb" && $2 !~ /^\[/ && ($3 == suite || index($3, suite "-") == 1) {
            printf "Types: deb\nURIs: %s\nSuites: %s\nComponents:", $2, $3
            for (i = 4; i <= NF; i++) printf " %s", $i
            printf "\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n" }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$file" ]] || continue
        # A stanza whose Suites name the suite or one of its updates; comments dropped.
        awk -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
            { keep = 0; text = ""
              for (i = 1; i <= NF; i++) {
                  if ($i ~ /^#/) continue
                  text = text $i "\n"
                  if ($i ~ /^Suites:/) { n = split(substr($i, 8), s, " ")
                      for (j = 1; j <= n; j++) if (s[j] == suite || index(s[j], suite "-") == 1) keep = 1 }
                  if ($i ~ /^Types:/ && $i !~ /(^|[ \t])deb([ \t]|$)/) { keep = 0; break } }
              if (keep) printf "%s\n", text }' "$file"
    done
}

# The mirror of the suite itself, for debootstrap: the first URI of a stanza that lists the suite.
debian_mirror() {
    debian_sources | awk -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
        { uri = ""; found = 0
          for (i = 1; i <= NF; i++) {
              if ($i ~ /^URIs:/) { split(substr($i, 6), u, " "); uri = u[1] }
              if ($i ~ /^Suites:/) { n = split(substr($i, 8), s, " "); for (j = 1; j <= n; j++) if (s[j] == suite) found = 1 } }
          if (found && uri != "") { print uri; exit } }'
}

# apt settings of this machine that say how its mirror is to be read (a snapshot's Release may be past
# its Valid-Until), and the root's own: dpkg without fsync (the root is thrown away anyway), and the
# downloaded packages kept, also by "apt", which would delete them, for the next roots.
apt_settings() {
    apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ' || true
    echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";'
}

# What the pristine root is made from, and how: when any of it changes, it is made anew.
recipe() {
    printf 'suite %s\ninclude %s\n' "$suite" "$include"
    debian_sources
    apt_settings
    declare -f make_pristine missing_recommends install_recommended
}

# nspawn COMMAND...: runs COMMAND in the unbooted pristine-to-be, on this machine's network.
nspawn() {
    systemd-nspawn --quiet --register=no --keep-unit --resolv-conf=off -D "$top/pristine.new" "$@"
}

# missing_recommends: what the packages of the pristine-to-be recommend (the first of alternatives) that it lacks.
missing_recommends() {
    local admin=$top/pristine.new/var/lib/dpkg name
    dpkg-query --admindir="$admin" -W -f='${Recommends}\n' | tr ',' '\n' |
        sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | sort -u |
        while read -r name; do
            [[ -n "$name" && "$(dpkg-query --admindir="$admin" -W -f='${db:Status-Status}' "$name" 2>/dev/null)" != installed ]] || continue
            echo "$name"
        done
}

install_recommended() {
    local -a recommended
    mapfile -t recommended < <(missing_recommends)
    [[ ${#recommended[@]} -eq 0 ]] || nspawn apt-get -q -y install "${recommended[@]}"
}

make_pristine() {
    local mirror
    mirror=$(debian_mirror)
    [[ -n "$mirror" ]] || die "no apt source of $suite in /etc/apt/sources.list*"
    rm -rf "$top/pristine.new"
    mkdir -p "$top/pristine.new" "$top/archives"
    echo "debian-root.sh: debootstrap $suite (a minimal system with $include)" >&2
    debootstrap --variant=minbase --include="$include" "$suite" "$top/pristine.new" "$mirror" >"$top/debootstrap.log" 2>&1 ||
        { tail -n 20 "$top/debootstrap.log" >&2; die "debootstrap failed (all of it in $top/debootstrap.log)"; }
    rm -f "$top/pristine.new/etc/apt/sources.list"
    debian_sources >"$top/pristine.new/etc/apt/sources.list.d/debian.sources"
    apt_settings >"$top/pristine.new/etc/apt/apt.conf.d/90debian-root"
    echo force-unsafe-io >"$top/pristine.new/etc/dpkg/dpkg.cfg.d/90debian-root"
    # Each boot gets a machine ID of its own; the name is not this machine's.
    : >"$top/pristine.new/etc/machine-id"
    echo debian-root >"$top/pristine.new/etc/hostname"
    cp /etc/resolv.conf "$top/pristine.new/etc/resolv.conf"
    # As a fresh install is: the suite's updates applied, and what its packages recommend installed
    # (debootstrap installs none of it), so that our packages bring in nothing the system lacked.
    { nspawn apt-get -q update && nspawn apt-get -q -y full-upgrade && install_recommended && nspawn apt-get -q clean; } \
        >"$top/apt.log" 2>&1 || { tail -n 30 "$top/apt.log" >&2; die "apt-get in the new root failed (all of it in $top/apt.log)"; }
    recipe >"$top/pristine.new/.debian-root-recipe"
    rm -rf "$top/pristine"
    mv "$top/pristine.new" "$top/pristine"
}

pristine() {
    if [[ "${1:-}" == --fresh || ! -f "$top/pristine/.debian-root-recipe" ]] ||
        ! cmp -s "$top/pristine/.debian-root-recipe" <(recipe); then
        make_pristine
    fi
    echo "$top/pristine"
}

check_name() {
    [[ "${1:-}" =~ ^[a-z][a-z0-9-]*$ && "$1" != pristine ]] || die "a root's name is lowercase letters, digits and '-', not '${1:-}'"
}

# nspawn_of NAME: the systemd-nspawn that boots NAME, by the id it was started with, as long as that
# id is still a systemd-nspawn (not another process that got the number later); fails otherwise.
nspawn_of() {
    local pid
    pid=$(cat "$top/$1.nspawn-pid" 2>/dev/null) || return 1
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == systemd-nspawn ]] || return 1
    echo "$pid"
}

# leader NAME: the root's PID 1 as this machine sees it; fails when NAME is not booted.
leader() {
    local nspawn_pid pid
    nspawn_pid=$(nspawn_of "$1") || return 1
    for pid in $(ps -o pid= --ppid "$nspawn_pid"); do
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == systemd ]] && { echo "$pid"; return 0; }
    done
    return 1
}

# in_root NAME NSENTER-OPTION... -- COMMAND...: COMMAND in the booted root's namespaces, with a plain environment.
in_root() {
    local name=$1 pid
    shift
    pid=$(leader "$name") || die "$name is not booted"
    local -a options=()
    while [[ $1 != -- ]]; do options+=("$1"); shift; done
    shift
    nsenter --target "$pid" "${options[@]}" --root --wd -- \
        env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
}

new() {
    check_name "$1"
    pristine >/dev/null
    remove "$1"
    cp -a "$top/pristine" "$top/$1"
    # For apt's name lookups through "fetch", as this machine makes them now; nothing else in a root
    # looks a name up.
    cp /etc/resolv.conf "$top/$1/etc/resolv.conf"
    find "$top/archives" -maxdepth 1 -name '*.deb' -exec ln -t "$top/$1/var/cache/apt/archives" {} +
    echo "$top/$1"
}

boot() {
    local name=$1 pid _
    check_name "$name"
    shift
    [[ -d "$top/$name" ]] || die "no root $name (make it with: scripts/debian-root.sh new $name)"
    ! leader "$name" >/dev/null || die "$name is booted already"
    setsid systemd-nspawn --quiet --register=no --keep-unit --boot --private-network --resolv-conf=off \
        --console=read-only --machine="$name" -D "$top/$name" "$@" </dev/null >"$top/$name.console" 2>&1 &
    echo $! >"$top/$name.nspawn-pid"
    for _ in $(seq 100); do
        pid=$(leader "$name") && break
        nspawn_of "$name" >/dev/null || { cat "$top/$name.console" >&2; die "systemd-nspawn ended"; }
        sleep 0.1
    done
    [[ -n "${pid:-}" ]] || { cat "$top/$name.console" >&2; die "no systemd came up in $name"; }
    # Until the boot is done; "degraded" is done too (a unit of the minimal system may fail in a container).
    # Right after it starts, systemd may not listen yet: nothing answers then.
    local state=
    for _ in $(seq 100); do
        state=$(in_root "$name" --all -- timeout 60 systemctl is-system-running --wait 2>/dev/null || true)
        [[ -z "$state" || $state == offline ]] || break
        sleep 0.1
    done
    [[ $state == running || $state == degraded ]] || { cat "$top/$name.console" >&2; die "$name did not boot: ${state:-no answer}"; }
}

add_repo() {
    local name=$1 repo=$2 dir
    shift 2
    [[ "$repo" =~ ^[a-z][a-z0-9-]*$ ]] || die "a repository's name is lowercase letters, digits and '-', not '$repo'"
    dir=$top/$name/srv/debian-root/$repo
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$@" "$dir/"
    (cd "$dir" && apt-ftparchive packages . >Packages && apt-ftparchive release . >Release)
    echo "deb [trusted=yes] file:/srv/debian-root/$repo ./" >"$top/$name/etc/apt/sources.list.d/debian-root-$repo.list"
    # That list alone, which needs no network; the mirror's lists stay as they are.
    in_root "$name" --all -- apt-get -q update -o Dir::Etc::SourceList="/etc/apt/sources.list.d/debian-root-$repo.list" \
        -o Dir::Etc::SourceParts=- -o APT::Get::List-Cleanup=0 >/dev/null
}

# apt_in NAME COMMAND ARG...: the download on this machine's network, then the command on the root's.
apt_in() {
    local name=$1
    shift
    in_root "$name" --mount --uts --ipc --pid --cgroup -- "$@" --download-only -y -q >/dev/null
    in_root "$name" --all -- "$@"
}

stop() {
    local name=$1 nspawn_pid _
    if nspawn_pid=$(nspawn_of "$name"); then
        # systemd-nspawn turns its own SIGTERM into an orderly shutdown of the booted system.
        kill "$nspawn_pid" 2>/dev/null || true
        for _ in $(seq 100); do [[ -d /proc/$nspawn_pid ]] || break; sleep 0.1; done
        if [[ -d /proc/$nspawn_pid ]]; then
            kill -KILL "$nspawn_pid" 2>/dev/null || true
            sleep 0.5
        fi
    fi
    rm -f "$top/$name.nspawn-pid"
}

remove() {
    check_name "$1"
    stop "$1"
    # What apt downloaded in it, for the next roots.
    if [[ -d "$top/$1/var/cache/apt/archives" ]]; then
        find "$top/$1/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -links 1 -exec ln -f -t "$top/archives" {} +
    fi
    rm -rf "${top:?}/$1" "$top/$1.console"
}

command=${1:-}
[[ $# -gt 0 ]] && shift
case "$command" in
    pristine) pristine "$@" ;;
    new) [[ $# -eq 1 ]] || die "usage: new NAME"; new "$1" ;;
    boot) [[ $# -ge 1 ]] || die "usage: boot NAME [OPTION...]"; boot "$@" ;;
    run) [[ $# -ge 2 ]] || die "usage: run NAME COMMAND..."; name=$1; shift; in_root "$name" --all -- "$@" ;;
    # Every namespace of the root but its network.
    fetch) [[ $# -ge 2 ]] || die "usage: fetch NAME COMMAND..."; name=$1; shift
           in_root "$name" --mount --uts --ipc --pid --cgroup -- "$@" ;;
    add-repo) [[ $# -ge 3 ]] || die "usage: add-repo NAME REPO DEB..."; check_name "$1"; add_repo "$@" ;;
    apt) [[ $# -ge 3 ]] || die "usage: apt NAME COMMAND ARG..."; check_name "$1"; apt_in "$@" ;;
    stop) [[ $# -eq 1 ]] || die "usage: stop NAME"; check_name "$1"; stop "$1" ;;
    remove) [[ $# -eq 1 ]] || die "usage: remove NAME"; remove "$1" ;;
    *) die "usage: scripts/debian-root.sh pristine|new|boot|run|fetch|add-repo|apt|stop|remove ... (see the script's opening lines)" ;;
esac
