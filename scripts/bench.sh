#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and runs every benchmark
# executable found under build-bench/bench/, one after the other, each
# printing its own figures (bench_pacing: the wait beside a busy-wait and a
# plain sleep; bench_chaos: 10,000 seeds of the chaos campaign, its seeds per
# second and violations by kind, see also scripts/chaos.sh; bench_station:
# the station over 1, 2, 4 and 8 emulated sets with the real pauses, about
# 8 minutes), but not the programs a benchmark starts itself (programs/).
# Benchmarks are not part of the test suite. The station takes the machine's
# lock: no copy of the upgrader may run meanwhile.
#
# Exits non-zero when a benchmark fails to run to its end.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DA4471_BUILD_TESTS=OFF -DA4471_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"

mapfile -t benches < <(find "$build/bench" -type f -perm -u+x ! -path '*/CMakeFiles/*' ! -path '*/programs/*' ! -name '*.so' | sort)
if [ "${#benches[@]}" -eq 0 ]; then
    echo "no benchmark found under $build/bench" >&2
    exit 1
fi

status=0
for exe in "${benches[@]}"; do
    echo "== ${exe#"$build"/bench/}"
    if ! "$exe"; then
        echo "!! ${exe#"$build"/bench/} failed" >&2
        status=1
    fi
    echo
done
exit "$status"
