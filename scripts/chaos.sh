#!/usr/bin/env bash
# The chaos campaign (bench/chaos, tests/chaos): SEEDS whole jobs (10,000 by
# default; 4,000 with --sanitize) with random versions, image sizes and
# faults, each checked against the invariants of a job, then every row of the
# regression table. Prints the seeds per second and the violations by kind,
# and each kind's first failing seed shrunk to a line for
# tests/chaos/regressions. Exits non-zero when an invariant broke.
#
#   scripts/chaos.sh [--sanitize] [SEEDS] [bench_chaos options...]
#
# Plain: a Release build in build-bench/ (as scripts/bench.sh). --sanitize:
# the AddressSanitizer and UndefinedBehaviorSanitizer build in build-asan/ (as
# scripts/test.sh --sanitize, without benchmarks but this one); run it once
# per change to the engine. Replay one seed or line with
#   build-bench/bench/chaos/bench_chaos --seed N -v
#   build-bench/bench/chaos/bench_chaos --case "tx1=3 tx2=3 rx=3 size=630 | @w7 stray=550201" -v
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
if [ "${1:-}" = "--sanitize" ]; then
    sanitize=1
    shift
fi
seeds=10000
if [ -n "${1:-}" ] && [ "${1#-}" = "$1" ]; then
    seeds=$1
    shift
elif [ "$sanitize" = 1 ]; then
    seeds=4000
fi

scripts/install-deps.sh

if [ "$sanitize" = 1 ]; then
    build=build-asan
    # Without the other benchmarks; tests/chaos adds the campaign's own.
    cmake -S . -B "$build" -G Ninja -DA4471_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DA4471_BUILD_BENCH=OFF >/dev/null
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
    build=build-bench
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DA4471_BUILD_TESTS=OFF -DA4471_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target bench_chaos

exe="$build/bench/chaos/bench_chaos"
status=0
"$exe" "$seeds" "$@" || status=1
echo "== regression table"
"$exe" --regressions || status=1
exit "$status"
