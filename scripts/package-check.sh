#!/usr/bin/env bash
# Checks the Debian packages as a user and a packager would meet them: builds them from debian/ with
# dpkg-buildpackage, builds them again elsewhere and later and compares the bytes, runs lintian
# (no error, no warning), validates the metainfo, the desktop entry and the service unit, installs the
# packages, runs the installed server with its demo crates, builds a C program (pkg-config) and a C++
# program (CMake's find_package) against the installed library and lets both list those crates, lets
# the installed qbxnb-marks-cli list them and send a mark, lets Debian's Python import the installed
# qbxapi package, find its metadata (importlib.metadata, pip show), list them and send a command through
# it (the autopkgtest smoke tests of debian/tests among these, run against the installed packages),
# then removes the packages and checks that no file is left behind, and that purge takes the
# service's enable link.
# On the way it checks the flags and version that pkg-config gives for the installed library, and the
# package split: qbxnb-marks-cli a package of its own with no Qt and no X under it, a dependency of
# the window's for the upgrade from the release, taking its files over from the release's
# qbxnb-marks (an upgrade from stand-ins of the release's packages), and run against the server
# without the window; and the demo crates under the server's own name, where the service's crates
# file comes from; and that man 3 finds the library's page under the name of each of its operations.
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
# The facts and the server's words of the build the packages came from (build_facts.sh; the ready
# line's and the journal's words, written by the build from protocol/server_contract.h).
deb_build=$(deb_build_dir "$qbx_debs_dir")
# shellcheck source=/dev/null
source "$deb_build/build_facts.sh"
# shellcheck source=/dev/null
source "$deb_build/protocol/server_contract.sh"
package_version=$(dpkg-parsechangelog -SVersion)
mapfile -t names < <(qbx_packages)
# The packages with programs or the library also have their debug symbols in a -dbgsym package.
dbgsym_names=(libqbxapi1-dbgsym qbxnb-marks-dbgsym qbxnb-marks-cli-dbgsym qbx-crate-server-dbgsym)
# deb_of NAME: the built .deb of package NAME.
deb_of() { printf '%s\n' "$qbx_debs_dir/$1_${package_version}_"*.deb; }
debs=()
for name in "${names[@]}"; do debs+=("$(deb_of "$name")"); done
built=$(find "$qbx_debs_dir" -maxdepth 1 -name '*.deb' -printf '%f\n' | sed 's/_.*//' | sort)
[[ "$built" == "$(printf '%s\n' "${names[@]}" "${dbgsym_names[@]}" | sort)" ]] ||
    { echo "dpkg-buildpackage built $(tr '\n' ' ' <<<"$built"), not ${names[*]} ${dbgsym_names[*]}" >&2; exit 1; }

# The release that users have installed, as its packages were.
released=packaging/tests/released-1.0.0.0.txt
released_version=$(sed -n 's/^Version: //p' "$released" | sort -u)
[[ "$released_version" =~ ^[^[:space:]]+$ ]] || { echo "$released: not one version: $released_version" >&2; exit 1; }
stand_in_text="a stand-in for the file of the released package"

# build_stand_ins MANIFEST DIR: for each package that MANIFEST lists, a .deb in DIR with its name,
# version, relations, conffiles and files, each file holding $stand_in_text; prints their paths.
build_stand_ins() {
    local manifest=$1 dir=$2 multiarch arch line list package='' version='' depends=''
    local -a files=() conffiles=()
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    arch=$(dpkg --print-architecture)
    stand_in() {
        local tree=$dir/$package file
        mkdir -p "$tree/DEBIAN"
        for file in "${files[@]}"; do
            mkdir -p "$tree$(dirname "$file")"
            echo "$stand_in_text" >"$tree$file"
        done
        [[ ${#conffiles[@]} -eq 0 ]] || printf '%s\n' "${conffiles[@]}" >"$tree/DEBIAN/conffiles"
        {
            printf 'Package: %s\nVersion: %s\nArchitecture: %s\n' "$package" "$version" "$arch"
            printf 'Maintainer: the package check <root@localhost>\n'
            [[ -z "$depends" ]] || printf 'Depends: %s\n' "$depends"
            printf 'Description: %s\n' "the files of $package $version, for the upgrade check"
        } >"$tree/DEBIAN/control"
        dpkg-deb --root-owner-group --build "$tree" "$dir/${package}_${version}_$arch.deb" >/dev/null
        echo "$dir/${package}_${version}_$arch.deb"
        package='' version='' depends='' files=() conffiles=()
    }
    while IFS= read -r line; do
        line=${line//\{multiarch\}/$multiarch}
        case "$line" in
            '#'*) ;;
            '') [[ -z "$package" ]] || stand_in ;;
            'Package: '*) package=${line#Package: } ;;
            'Version: '*) version=${line#Version: } ;;
            'Depends: '*) depends=${line#Depends: } ;;
            'Conffiles:') list=conffiles ;;
            'Files:') list=files ;;
            ' '*) if [[ $list == conffiles ]]; then conffiles+=("${line# }"); else files+=("${line# }"); fi ;;
            *) echo "$manifest: cannot read: $line" >&2; return 1 ;;
        esac
    done <"$manifest"
    [[ -z "$package" ]] || stand_in
}

# service_crates_file: the crates file that the installed service unit serves.
service_crates_file() {
    sed -n 's/^ExecStart=.* --crates \([^ ]*\).*/\1/p' /lib/systemd/system/qbx-crate-server.service
}

step() { printf '\n--- %s\n' "$*"; }

work=$(mktemp -d)
at_exit 'dpkg --purge "${names[@]}" >/dev/null 2>&1 || true; rm -rf "$work"'

# The same sources built again, in another folder, later, in another time zone and with another
# umask: every package, its -dbgsym too, must come out byte for byte the same. Their members' times
# are the changelog's date (SOURCE_DATE_EPOCH), and Debian's flags map the build folder out of the
# binaries.
step "reproducible: built again elsewhere, later"
sleep 1
(umask 0002; TZ=Pacific/Kiritimati build_debs "$work/again") >"$work/again.log" 2>&1 ||
    { tail -n 40 "$work/again.log" >&2; echo "the second build failed" >&2; exit 1; }
for deb in "$qbx_debs_dir"/*.deb; do
    cmp "$deb" "$work/again/${deb##*/}" ||
        { echo "${deb##*/} differs between two builds of the same sources" >&2; exit 1; }
done
echo "the same bytes from $qbx_debs_dir/source and $work/again/source: $(tr '\n' ' ' <<<"$built")"
rm -rf "$work/again"

step "lintian"
# lintian prefers not to run as root, and says so on every run; it checks the same as root.
lintian --fail-on error,warning --display-info "$qbx_debs_dir"/*.deb 2> >(grep -v 'running with root privileges' >&2)
echo "lintian: no error, no warning"

# What is on the machine before, to compare with what is left after the packages are removed. The
# caches that dpkg triggers rebuild for every package with a desktop entry, an icon, a library or a
# man page belong to the system, not to our packages: a first trigger run may create them.
snapshot() {
    find /usr /etc /opt -xdev -print 2>/dev/null |
        grep -Ev '/(mimeinfo\.cache|icon-theme\.cache|ld\.so\.cache|index\.db)$' | sort
}
snapshot > "$work/before"
# nothing_left_behind WHAT: the machine as it was before, once WHAT has removed our packages.
nothing_left_behind() {
    snapshot > "$work/after"
    if ! diff "$work/before" "$work/after"; then
        echo "$1: removing the packages left the files above behind (>) or took files that were there (<)" >&2
        exit 1
    fi
    echo "$1: removed; no file left behind"
}

# The relations that the package split rests on, read from the built packages. The command-line tool's
# package is for machines that script marks without Qt: its dependencies are the crate library and the
# C++ runtime, as dpkg-shlibdeps found them. The window's depends on it: an upgrade from the release,
# whose window held the tool, must bring it along, with Recommends off too. It takes its files over
# from the release's qbxnb-marks, which held them:
# Breaks and Replaces up to the version that split them, above the release and no higher than the
# qbxnb-marks built here (which no longer holds them).
step "package relations: qbxnb-marks-cli of its own"
# One package name a line, without versions.
names_in() { printf '%s\n' "${1//[,|]/$'\n'}" | sed 's/(.*)//; s/[[:space:]]//g'; }
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
for name in "${names[@]}"; do
    version=$(field "$name" Version)
    [[ "$version" == "$package_version" ]] || { echo "$name is version $version, not $package_version" >&2; exit 1; }
    dpkg --compare-versions "$version" gt "$released_version" ||
        { echo "$name $version does not upgrade the release's $released_version" >&2; exit 1; }
done
echo "all ${#names[@]} at $package_version, above the release's $released_version"
cli_depends=$(field qbxnb-marks-cli Depends)
echo "qbxnb-marks-cli Depends: $cli_depends"
unexpected=$(names_in "$cli_depends" | grep -vx -e libqbxapi1 -e libc6 -e libgcc-s1 -e libstdc++6 || true)
[[ -z "$unexpected" ]] || { echo "qbxnb-marks-cli depends on more than the library and the C++ runtime: $unexpected" >&2; exit 1; }
grep -qx libqbxapi1 <<<"$(names_in "$cli_depends")" || { echo "qbxnb-marks-cli does not depend on libqbxapi1" >&2; exit 1; }
# The library and the tool load the system's C++ runtime: dpkg-shlibdeps finds it and writes the
# relation with the version its shlibs give, which nothing here writes by hand.
library_depends=$(field libqbxapi1 Depends)
echo "libqbxapi1 Depends: $library_depends"
unexpected=$(names_in "$library_depends" | grep -vx -e libc6 -e libgcc-s1 -e libstdc++6 || true)
[[ -z "$unexpected" ]] || { echo "libqbxapi1 depends on more than the C and C++ runtimes: $unexpected" >&2; exit 1; }
shlibs_runtime='(^|, )libstdc\+\+6 \(>= [0-9][^)]*\)(,|$)'
for name in libqbxapi1 qbxnb-marks-cli; do
    [[ "$(field "$name" Depends)" =~ $shlibs_runtime ]] ||
        { echo "$name does not depend on libstdc++6 at the version dpkg-shlibdeps gives" >&2; exit 1; }
done
window_depends=$(field qbxnb-marks Depends)
echo "qbxnb-marks Depends: $window_depends"
grep -qx qbxnb-marks-cli <<<"$(names_in "$window_depends")" || { echo "qbxnb-marks does not depend on qbxnb-marks-cli" >&2; exit 1; }
# The programs take the library from the version their calls need on, as its symbols file gives it,
# never its exact version, so that apt upgrades the library on its own.
library_relation='(^|, )libqbxapi1 \(>= [^)]+\)(,|$)'
for name in qbxnb-marks qbxnb-marks-cli; do
    [[ "$(field "$name" Depends)" =~ $library_relation ]] || { echo "$name does not depend on libqbxapi1 (>= VERSION)" >&2; exit 1; }
done
# The library and its development files side by side for several architectures; the programs, whose
# use is the same from any architecture, able to satisfy another architecture's dependencies.
while read -r name multi_arch; do
    [[ "$(field "$name" Multi-Arch)" == "$multi_arch" ]] || { echo "$name is not Multi-Arch: $multi_arch" >&2; exit 1; }
done <<'EOF'
libqbxapi1 same
libqbxapi-dev same
qbxnb-marks foreign
qbxnb-marks-cli foreign
qbx-crate-server foreign
EOF
echo "Multi-Arch: the library and its development files same, the programs foreign"
for relation in Breaks Replaces; do
    value=$(field qbxnb-marks-cli "$relation")
    echo "qbxnb-marks-cli $relation: $value"
    [[ "$value" =~ ^qbxnb-marks\ \(\<\<\ ([^\)]+)\)$ ]] ||
        { echo "qbxnb-marks-cli must have $relation: qbxnb-marks (<< VERSION) alone" >&2; exit 1; }
    split=${BASH_REMATCH[1]}
    { dpkg --compare-versions "$split" gt "$released_version" && dpkg --compare-versions "$split" le "$package_version"; } ||
        { echo "qbxnb-marks-cli $relation: $split is not above $released_version and up to $package_version" >&2; exit 1; }
done

# The upgrade from the release, over stand-ins with the release's very files (packaging/tests/
# released-1.0.0.0.txt). The command-line tool's package goes first: it takes files of the release's
# qbxnb-marks before that is upgraded, which dpkg refuses without Replaces. Its Breaks makes dpkg
# deconfigure that qbxnb-marks until its upgrade, as apt lets it (--auto-deconfigure). Afterwards
# every package is at the new version, each of the release's files the new packages still have is
# theirs, the others are gone (and with them /usr/share/qbxnb-marks), and the service's crates file is
# the new demo crates (it was not edited).
step "upgrade from the release $released_version"
mkdir "$work/released"
mapfile -t stand_ins < <(build_stand_ins "$released" "$work/released")
dpkg --install "${stand_ins[@]}" >/dev/null
upgrade=("$(deb_of qbxnb-marks-cli)")
for deb in "${debs[@]}"; do [[ $deb == "${upgrade[0]}" ]] || upgrade+=("$deb"); done
dpkg --auto-deconfigure --install "${upgrade[@]}"
for name in "${names[@]}"; do
    state=$(dpkg-query -W -f='${Version} ${Status}' "$name")
    echo "$name $state"
    [[ "$state" == "$package_version install ok installed" ]] || { echo "$name is not upgraded" >&2; exit 1; }
done
audit=$(dpkg --audit)
[[ -z "$audit" ]] || { echo "$audit" >&2; echo "dpkg --audit finds packages half done" >&2; exit 1; }
for deb in "${stand_ins[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | grep -v '/$' | sed 's|^\.||' >"$work/released/files"
while IFS= read -r file; do
    if [[ -e "$file" ]]; then
        ! grep -qxF "$stand_in_text" "$file" || { echo "$file is still the release's" >&2; exit 1; }
        dpkg-query -S "$file" >/dev/null || { echo "$file belongs to no package" >&2; exit 1; }
    fi
done <"$work/released/files"
dpkg-query -S /usr/bin/qbxnb-marks-cli /usr/share/man/man1/qbxnb-marks-cli.1.gz
[[ ! -e /usr/share/qbxnb-marks ]] || { echo "/usr/share/qbxnb-marks is left after the upgrade" >&2; exit 1; }
cmp "$(service_crates_file)" "$QBX_INSTALLED_DEMO_CRATES"
dpkg --purge "${names[@]}" >/dev/null
nothing_left_behind "the upgrade"

# The command-line tool where there is no window: with the library alone, nothing it pulls in is Qt
# or X, and it lists the demo crates of the installed server and sends a mark.
step "qbxnb-marks-cli without the window"
dpkg --install "$(deb_of libqbxapi1)" "$(deb_of qbxnb-marks-cli)" "$(deb_of qbx-crate-server)"
window_status=$(dpkg-query -W -f='${db:Status-Status}' qbxnb-marks 2>/dev/null || true)
[[ "$window_status" != installed ]] || { echo "qbxnb-marks is installed: the cli must be checked without it" >&2; exit 1; }
cli_version=$(qbxnb-marks-cli --version)
echo "$cli_version"
[[ "$cli_version" == "qbxnb-marks-cli $QBX_VERSION" ]] || { echo "qbxnb-marks-cli does not say $QBX_VERSION" >&2; exit 1; }
# Everything the tool pulls in, as apt resolves it from the installed packages.
pulled=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances qbxnb-marks-cli | grep -v '^ ' | sort -u)
echo "pulls in: $(tr '\n' ' ' <<<"$pulled")"
qt_or_x=$(grep -Ei '(qt|^libx|^x11|xcb|^libgl|^libegl|^libdrm|wayland)' <<<"$pulled" || true)
[[ -z "$qt_or_x" ]] || { echo "qbxnb-marks-cli pulls in Qt or X: $qt_or_x" >&2; exit 1; }
started=0
start_crate_server qbx-crate-server "$QBX_INSTALLED_DEMO_CRATES" "$work/alone.out" || started=$?
[[ $started -eq 0 ]] || { echo "the installed server did not start (it said: '$server_ready')" >&2; exit 1; }
listed=$(QBXAPI_SERVER=$server_address timeout 30 qbxnb-marks-cli list)
echo "$listed"
[[ "$listed" == "$(demo_crate_lines)" ]] || { echo "qbxnb-marks-cli alone listed other crates" >&2; exit 1; }
QBXAPI_SERVER=$server_address timeout 30 qbxnb-marks-cli mark --crate NB2-0001 --mode rise1
kill "$server_pid"
stop_process "$server_pid"
dpkg --purge qbxnb-marks-cli qbx-crate-server libqbxapi1 >/dev/null
nothing_left_behind "qbxnb-marks-cli without the window"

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
    scripts/service-check.sh "$deb_build/protocol/server_contract.sh"
else
    echo "PID 1 is $pid1, not systemd: the unit is rated, not started"
fi

step "qbx-crate-server --version"
version=$(qbx-crate-server --version)
echo "$version"
[[ "$version" == "qbx-crate-server $QBX_VERSION" ]]

# The demo crates belong to the server's package and lie under its name, where its man page says; the
# service's crates file begins as a copy of them. Nothing of ours is under the window's name in
# /usr/share, where they were.
step "the demo crates, under the server's name"
owner=$(dpkg-query -S "$QBX_INSTALLED_DEMO_CRATES")
echo "$owner"
[[ "$owner" == "qbx-crate-server: $QBX_INSTALLED_DEMO_CRATES" ]] || { echo "the demo crates are not the server's" >&2; exit 1; }
# pandoc writes each hyphen as \-.
server_page=$(zcat /usr/share/man/man1/qbx-crate-server.1.gz | sed 's/\\-/-/g')
grep -qF "$QBX_INSTALLED_DEMO_CRATES" <<<"$server_page" ||
    { echo "qbx-crate-server(1) does not name $QBX_INSTALLED_DEMO_CRATES" >&2; exit 1; }
echo "the service serves $(service_crates_file)"
cmp "$(service_crates_file)" "$QBX_INSTALLED_DEMO_CRATES"
[[ ! -e /usr/share/qbxnb-marks ]] || { echo "/usr/share/qbxnb-marks is still installed" >&2; exit 1; }

step "the installed server with its demo crates"
mkfifo "$work/out"
started=0
start_crate_server qbx-crate-server "$QBX_INSTALLED_DEMO_CRATES" "$work/out" || started=$?
[[ $started -ne 1 ]] || { echo "the server printed no ready line within 10 s" >&2; exit 1; }
echo "$server_ready"
[[ $started -eq 0 ]] || { echo "that is not the server's ready line" >&2; exit 1; }
address=$server_address
# Drain the rest of its output so the server never blocks on a full pipe.
cat <&3 >"$work/server.log" &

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

# A C library's reader looks an operation up by its name: man 3 QBX_Open. Each operation the installed
# header declares has its page in libqbxapi-dev, a link to qbxapi(3).
step "man 3 for each operation of the installed header"
mapfile -t operations < <(sed -nE 's/.*QBXAPI_CALL (QBX_[A-Za-z]+)\(.*/\1/p' /usr/include/qbxapi/qbxapi.h)
[[ ${#operations[@]} -gt 0 ]] || { echo "no operation found in /usr/include/qbxapi/qbxapi.h" >&2; exit 1; }
for operation in "${operations[@]}"; do
    found=$(man -w 3 "$operation") || { echo "man 3 $operation: no page" >&2; exit 1; }
    # libqbxapi-dev is Multi-Arch: same, so dpkg names it with its architecture.
    owner=$(dpkg-query -S "$found")
    [[ "$owner" == "libqbxapi-dev:$(dpkg --print-architecture): $found" ]] ||
        { echo "man 3 $operation is $owner, not of libqbxapi-dev" >&2; exit 1; }
    shown=$(MANWIDTH=80 man 3 "$operation")
    title=${shown%%$'\n'*}
    [[ "$title" == QBXAPI\(3\)* ]] || { echo "man 3 $operation shows \"$title\", not qbxapi(3)" >&2; exit 1; }
done
echo "man 3 finds qbxapi(3) for ${operations[*]}"

# The autopkgtest smoke tests, as autopkgtest runs them: from the source tree, with a folder of their
# own, and failing on any line on stderr unless the test allows it.
step "debian/tests, against the installed packages"
while read -r test restrictions; do
    mkdir "$work/autopkgtest-$test"
    status=0
    AUTOPKGTEST_TMP="$work/autopkgtest-$test" "debian/tests/$test" 2>"$work/autopkgtest-$test.err" || status=$?
    cat "$work/autopkgtest-$test.err" >&2
    [[ $status -eq 0 ]] || { echo "debian/tests/$test failed (exit $status)" >&2; exit 1; }
    [[ ! -s "$work/autopkgtest-$test.err" || " $restrictions " == *" allow-stderr "* ]] ||
        { echo "debian/tests/$test wrote to stderr" >&2; exit 1; }
    echo "debian/tests/$test: pass"
done < <(awk -F': *' '
    /^Tests:/ { if (tests != "") print tests, restrictions; tests = $2; restrictions = "" }
    /^Restrictions:/ { restrictions = $2 }
    END { if (tests != "") print tests, restrictions }' debian/tests/control | tr -d ',')

step "qbxnb-marks-cli, from its own package"
qbxnb-marks-cli --version
dpkg -L qbxnb-marks-cli | grep -x /usr/share/man/man1/qbxnb-marks-cli.1.gz >/dev/null || { echo "no man page for qbxnb-marks-cli" >&2; exit 1; }
# Read whole before grep looks at it: with pipefail, grep -q leaving early would fail the pipe.
window_files=$(dpkg -L qbxnb-marks)
! grep -q qbxnb-marks-cli <<<"$window_files" || { echo "qbxnb-marks still holds the cli's files" >&2; exit 1; }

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
# the system's folder (debian/tests/python lists the crates through it), and a command sent through it
# reaches the server's journal.
step "python3-qbxapi, through Debian's Python"
python=(timeout 30 /usr/bin/python3 -I)
# Any Python 3, and the library from the version that first has the newest call the package makes,
# as the library's symbols file gives it: an exact version would break with the library's next rebuild,
# and an older library lacks the call.
relations=$(dpkg-query -W -f='${Architecture} ${Depends}' python3-qbxapi)
echo "$relations"
since=$(awk '$1 == "QBX_SetThreadServer@Base" { print $2 }' "$(dpkg-query --control-path libqbxapi1 symbols)")
[[ -n "$since" ]] || { echo "libqbxapi1's symbols file has no QBX_SetThreadServer" >&2; exit 1; }
[[ "$relations" == "all python3:any, libqbxapi1 (>= $since)" ]] ||
    { echo "python3-qbxapi: not all, python3:any, libqbxapi1 (>= $since)" >&2; exit 1; }
module=$("${python[@]}" -c 'import qbxapi; print(qbxapi.__file__)')
[[ "$module" == /usr/lib/python3/dist-packages/qbxapi/__init__.py ]] || { echo "qbxapi imported from $module" >&2; exit 1; }
# Its metadata, as importlib.metadata and pip find it.
found=$("${python[@]}" -c 'import importlib.metadata as m; d = m.distribution("qbxapi"); print(d.version, d.locate_file(""))')
[[ "$found" == "$QBX_VERSION /usr/lib/python3/dist-packages" ]] || { echo "importlib.metadata found: $found" >&2; exit 1; }
"${python[@]}" -m pip show qbxapi | tee "$work/pip-show"
grep -qx "Version: $QBX_VERSION" "$work/pip-show" && grep -qx "Location: /usr/lib/python3/dist-packages" "$work/pip-show" ||
    { echo "pip show does not see the installed qbxapi $QBX_VERSION" >&2; exit 1; }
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
nothing_left_behind "remove"

# An administrator enables the service; purging its package takes the enable link with it, as
# debhelper's scripts for the unit do (the package itself never enabled it).
step "purge of an enabled service"
wants=/etc/systemd/system/multi-user.target.wants/qbx-crate-server.service
dpkg --install "$(deb_of qbx-crate-server)" >/dev/null
systemctl enable qbx-crate-server.service
[[ -L "$wants" ]] || { echo "systemctl enable made no $wants" >&2; exit 1; }
dpkg --purge qbx-crate-server
[[ ! -L "$wants" ]] || { echo "purge left $wants -> $(readlink "$wants")" >&2; exit 1; }
nothing_left_behind "purge of an enabled service"
echo "package check: all passed"
