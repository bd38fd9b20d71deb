#!/usr/bin/env bash
# Installs what is needed, builds, prepares a ready folder (run/) holding the
# sample settings and firmware file, and starts the program there.
#
# Without hardware it starts the demo: the program linked with the emulated
# receiver, whose devices report older versions than the sample firmware file.
# `scripts/run.sh --device` starts the real program against a real receiver.
set -euo pipefail
cd "$(dirname "$0")/.."

target=demo
for arg in "$@"; do
    case "$arg" in
        --device) target=device ;;
        *) echo "usage: $0 [--device]" >&2; exit 2 ;;
    esac
done

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

rm -rf run
mkdir -p run
cp -r samples/ini run/ini

if [ "$target" = demo ] && [ -x build/demo/a4471_upgrader_demo ]; then
    exe=$PWD/build/demo/a4471_upgrader_demo
else
    exe=$PWD/build/a4471_upgrader/a4471_upgrader
fi
cd run
exec "$exe"
