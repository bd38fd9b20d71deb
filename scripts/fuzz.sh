#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, then fuzzes the serial receive path for a
# bounded time, starting from the committed corpus.
#
#   scripts/fuzz.sh [seconds (default 60)] [build folder (default build-fuzz)]
#
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a
# failed check; the input that did it is left in the build folder as crash-*.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build-fuzz}

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DA4471_FUZZ=ON -DA4471_SANITIZE=ON \
    -DA4471_BUILD_TESTS=OFF -DA4471_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_serial_frames

# New inputs go to a scratch folder; the committed corpus is only read.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/fuzz/fuzz_serial_frames" \
    -max_total_time="$seconds" \
    -print_final_stats=1 \
    -dict="$root/fuzz/serial_frames.dict" \
    -artifact_prefix="$build/" \
    "$work" "$root/fuzz/corpus/serial_frames"
