#!/usr/bin/env bash
# Makes sure the Debian packages a command needs are installed.
# Usage: scripts/deps.sh GROUP...   (groups: build test run sanitize bench valgrind screenshot)
# As root it installs what is missing with apt-get; otherwise it prints the exact line to run and fails.
set -euo pipefail

packages=()
for group in "$@"; do
    case "$group" in
        build) packages+=(cmake ninja-build g++ pkgconf libc6-dev libasio-dev libcli11-dev nlohmann-json3-dev
                          qt6-base-dev libgl-dev) ;;
        test) packages+=(libgtest-dev libgmock-dev fonts-dejavu-core) ;;
        run) packages+=(fonts-dejavu-core) ;;
        sanitize) packages+=(clang-14 libclang-rt-14-dev) ;;
        bench) packages+=(libbenchmark-dev) ;;
        valgrind) packages+=(valgrind) ;;
        screenshot) packages+=(xvfb xauth imagemagick fonts-dejavu-core) ;;
        *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# Duplicates between groups are harmless to apt-get but noisy to read.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
else
    echo "These Debian packages are missing. Install them, then run this command again:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
