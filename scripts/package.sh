#!/usr/bin/env bash
# Builds the Debian package of the two programs with CPack, from this
# checkout: Release, with Debian's hardening flags (dpkg-buildflags),
# stripped, its dependencies computed from the binaries (dpkg-shlibdeps).
#
#   scripts/package.sh            the package in this folder: a4471-upgrader_<version>_<arch>.deb
#
# The build is its own, in build-pkg/ (programs only: no tests, demo or
# benchmarks). The last line printed is the package's path.
# Then:  sudo apt install ./a4471-upgrader_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ $# -gt 0 ]; then
    echo "usage: $0" >&2
    exit 2
fi

scripts/install-deps.sh

build=build-pkg
jobs=$(nproc 2>/dev/null || echo 2)

# The dates in the package (manual pages, changelog, AppStream release) are
# the last commit's, so that the same commit gives the same files.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# Debian's compiler and linker flags: fortified, stack-protected, full RELRO
# and immediate binding, as a package built by dpkg-buildpackage has them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags=$(dpkg-buildflags --get CFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DA4471_BUILD_TESTS=OFF -DA4471_BUILD_DEMO=OFF -DA4471_BUILD_BENCH=OFF \
    "-DCMAKE_C_FLAGS=$cppflags $cflags" \
    "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build "$build" -j "$jobs"

rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
shopt -s nullglob
debs=("$build"/package/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
    echo "package.sh: expected one package in $build/package, found ${#debs[@]}" >&2
    exit 1
fi
cp "${debs[0]}" "$root/"
echo "$root/$(basename "${debs[0]}")"
