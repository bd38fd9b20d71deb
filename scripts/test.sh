#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite with CTest;
# the normal build then builds the Debian package and checks it
# (scripts/package.sh, scripts/check-package.sh).
#
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
for arg in "$@"; do
    case "$arg" in
        --sanitize) sanitize=1 ;;
        *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
    esac
done

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
if [ "$sanitize" -eq 1 ]; then
    build=build-asan
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DA4471_SANITIZE=ON -DA4471_BUILD_BENCH=OFF >/dev/null
else
    build=build
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The Debian package, built as scripts/package.sh builds it, then checked:
# lintian, the desktop entry, the AppStream metadata, the manual pages, and
# the unpacked programs (also over the test bed of this build).
if [ "$sanitize" -eq 0 ]; then
    scripts/package.sh | tee "$build/package.log"
    scripts/check-package.sh --build "$build" "$(tail -n1 "$build/package.log")"
fi
