#!/usr/bin/env bash
# Makes sure the Debian packages a command needs are installed.
# Usage: scripts/deps.sh GROUP...   (groups: build test run sanitize bench valgrind screenshot win32
#                                   package package-check installer-win32 debian-root)
# As root it installs what is missing with apt-get; otherwise it prints the exact line to run and fails.
set -euo pipefail

packages=()
need_i386=false
for group in "$@"; do
    case "$group" in
        # Debian's Python with setuptools, build and wheel: the build makes the Python package's wheel.
        build) packages+=(cmake ninja-build g++ pkgconf libc6-dev libasio-dev nlohmann-json3-dev
                          qt6-base-dev libgl-dev python3 python3-setuptools python3-build python3-wheel) ;;
        # The screen-reader tests: buses of their own (dbus-run-session, dbus-send), the accessibility
        # bus and its reader for Debian's Python, an X server in memory for the window's bridge, and
        # the real screen reader (orca) with a window manager (openbox), xdotool to press the keys and
        # pgrep (procps) to see that no other Orca runs.
        # pandoc, man-db, groff-base: the man pages are rendered, and read as man shows them; pytest for
        # Debian's Python runs the Python package's tests, in virtual environments (venv) it is
        # installed into, and mypy checks an example program against that install.
        test) packages+=(libgtest-dev libgmock-dev fonts-dejavu-core qt6-translations-l10n
                         dbus-daemon dbus-bin at-spi2-core python3-pyatspi xvfb orca openbox xdotool procps
                         pandoc man-db groff-base
                         python3-pytest python3-venv mypy) ;;
        run) packages+=(fonts-dejavu-core qt6-translations-l10n) ;;
        sanitize) packages+=(clang-14 libclang-rt-14-dev) ;;
        bench) packages+=(libbenchmark-dev xvfb fonts-dejavu-core) ;;
        valgrind) packages+=(valgrind) ;;
        screenshot) packages+=(xvfb xauth imagemagick fonts-dejavu-core) ;;
        # The 32-bit Windows cross build and its tests: MinGW-w64 (posix threads), the header-only
        # JSON library the command-line tool is built with (its headers copied into the build tree),
        # GoogleTest's sources to build for it, Wine for 32-bit programs from Debian's i386 packages,
        # Wine's Tahoma (the window's font), an X server in memory for the end-to-end run, and Python
        # to read the command-line tool's JSON there.
        win32) packages+=(cmake ninja-build gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix
                          binutils-mingw-w64-i686 nlohmann-json3-dev googletest wine
                          wine32:i386 fonts-wine xvfb python3)
               need_i386=true ;;
        # The .deb files, as dpkg-buildpackage builds them from debian/ (its Build-Depends are these and
        # the build group): debhelper with its Python sequence, the build-essential toolchain (make),
        # pandoc for the man pages.
        package) packages+=(build-essential dpkg-dev debhelper dh-python pandoc) ;;
        # What the check of the packages runs (pip show finds the installed Python package), and what
        # the packages depend on, installed up front so that installing and removing them leaves the
        # machine as it was.
        package-check) packages+=(lintian appstream desktop-file-utils systemd fonts-dejavu-core
                                  qt6-translations-l10n pkgconf man-db python3 python3-pip) ;;
        # The Windows installer and its check under Wine (with the win32 group's toolchain and Wine),
        # and the locale sources for the two languages it is checked in.
        installer-win32) packages+=(nsis python3 x11-utils xvfb locales) ;;
        # Throw-away Debian roots (scripts/debian-root.sh): debootstrap with Debian's keys, systemd-nspawn
        # to boot them, nsenter and ps to reach into them, apt-ftparchive for the local repositories
        # that the upgrade check and autopkgtest install our packages from.
        debian-root) packages+=(debootstrap debian-archive-keyring systemd-container util-linux procps apt-utils) ;;
        *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
    esac
done

add_i386=false
if $need_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
    add_i386=true
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# Duplicates between groups are harmless to apt-get but noisy to read.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')
[[ ${#missing[@]} -eq 0 ]] && ! $add_i386 && exit 0

if [[ $(id -u) -eq 0 ]]; then
    if $add_i386; then
        echo "Adding the i386 architecture (Wine for 32-bit programs)"
        dpkg --add-architecture i386
    fi
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
else
    echo "These Debian packages are missing. Install them, then run this command again:" >&2
    $add_i386 && echo "  sudo dpkg --add-architecture i386" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
