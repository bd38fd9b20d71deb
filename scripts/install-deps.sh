#!/usr/bin/env bash
# Installs everything needed to build, run and test a4471_upgrader on Debian 12.
# Idempotent and quiet: packages already present are not fetched again.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ninja-build
    qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev
    libhidapi-dev libudev-dev
    umockdev libumockdev-dev
    fonts-wqy-microhei qttranslations5-l10n
    perl
    xvfb xauth x11-apps x11-utils xdotool
    clang libclang-rt-14-dev llvm
    lintian desktop-file-utils appstream man-db file bash-completion
    g++-mingw-w64-x86-64-posix
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg (an unattended upgrade, a second terminal) may hold the
# package locks for a while: wait for them, up to two minutes, instead of
# failing at once.
lock_wait=(-o DPkg::Lock::Timeout=120)
$SUDO apt-get "${lock_wait[@]}" update -qq >/dev/null
$SUDO apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
