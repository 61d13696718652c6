#!/usr/bin/env bash
# Runs the packages' smoke tests (debian/tests/control) with autopkgtest, on the built .deb files,
# inside a throw-away root of a fresh Debian 12 booted with systemd as PID 1 (scripts/debian-root.sh):
# autopkgtest's null runner in the root installs the packages and each test's dependencies with apt,
# and runs the tests there as root, on the root's own network. The tests' dependencies are downloaded
# first from the mirror; nothing in the root reaches out while they run.
# Usage: scripts/autopkgtest-check.sh [--built | DIR]   (as root; --built: the packages that
#        scripts/package.sh deb built last; DIR: a folder of .deb files; neither: scripts/package.sh
#        deb builds them first)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

[[ $(id -u) -eq 0 ]] || { echo "autopkgtest-check.sh makes a Debian root: run it as root" >&2; exit 1; }
scripts/deps.sh debian-root build package
[[ -f debian/tests/control ]] || { echo "no debian/tests/control: no tests to run" >&2; exit 1; }

mapfile -t names < <(qbx_packages)
case "${1:-}" in
    --built) debs_dir=$qbx_debs_dir ;;
    '') scripts/package.sh deb; debs_dir=$qbx_debs_dir ;;
    *) debs_dir=$1 ;;
esac
debs=()
for name in "${names[@]}"; do
    found=("$debs_dir/${name}_"*.deb)
    [[ ${#found[@]} -eq 1 && -f "${found[0]}" ]] || { echo "$debs_dir: not one .deb of $name: ${found[*]}" >&2; exit 1; }
    debs+=("${found[0]}")
done

work=build/autopkgtest-check
rm -rf "$work"
mkdir -p "$work/source"
# The tests run from the source tree: the files git has, as they are in this checkout, without the
# build folders.
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do if [[ -e "$file" || -L "$file" ]]; then printf '%s\0' "$file"; fi; done |
    tar --null --no-recursion -T - -cf - | tar -C "$work/source" -xf -

# Every test's dependencies as one relation for apt-get satisfy: "@" is all our packages, and
# @builddeps@ the source's Build-Depends.
field_values() {
    awk -v field="$1" '/^#/ { next }
        /^[^ \t]/ { take = (index($0, field ":") == 1); if (take) { sub("^" field ":", ""); printf "%s,", $0 }; next }
        /^[ \t]/ && take { printf "%s,", $0 }' "$2"
}
relations=()
IFS=, read -ra items <<<"$(field_values Depends debian/tests/control)"
for item in "${items[@]}"; do
    read -r item <<<"$item"
    case "$item" in
        '') ;;
        @) relations+=("${names[@]}") ;;
        @builddeps@) IFS=, read -ra build_depends <<<"$(field_values Build-Depends debian/control)"
                     for dependency in "${build_depends[@]}"; do
                         read -r dependency <<<"$dependency"
                         [[ -z "$dependency" ]] || relations+=("$dependency")
                     done ;;
        *) relations+=("$item") ;;
    esac
done
depends=$(printf '%s\n' "${relations[@]}" | awk '!seen[$0]++' | paste -sd, - | sed 's/,/, /g')
echo "the tests depend on: $depends"

name=autopkgtest
scripts/debian-root.sh new "$name" >/dev/null
at_exit "scripts/debian-root.sh remove $name"
SECONDS=0
scripts/debian-root.sh boot "$name" --bind-ro="$PWD/$work/source:/srv/qbx-source"
scripts/debian-root.sh add-repo "$name" built "${debs[@]}"
# autopkgtest itself, and what the tests need, which its runner installs in turn.
scripts/debian-root.sh apt "$name" apt-get install -y -q --no-install-recommends autopkgtest apt-utils >/dev/null
scripts/debian-root.sh fetch "$name" apt-get satisfy --download-only -y -q "$depends" >/dev/null
echo "root ready in $SECONDS s"

SECONDS=0
status=0
scripts/debian-root.sh run "$name" autopkgtest --output-dir /root/autopkgtest-out \
    "${debs[@]/#*\//\/srv\/debian-root\/built\/}" /srv/qbx-source -- null || status=$?
echo "autopkgtest: exit $status in $SECONDS s"
# Its logs, kept when the root goes.
cp -r "build/debian-root/$name/root/autopkgtest-out" "$work/output" 2>/dev/null || true
# 0: every test ran and passed; a test skipped (2, 8) fails the check as much as one that failed.
[[ $status -eq 0 ]] || { echo "autopkgtest failed (exit $status: 2 a test skipped, 4 a test failed, 8 none ran)" >&2; exit 1; }
echo "autopkgtest: the smoke tests passed"
