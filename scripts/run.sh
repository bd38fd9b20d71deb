#!/usr/bin/env bash
# Installs what is needed, builds the program and the demo (Release, in
# build-run/, nothing else), prepares a ready folder (run/) holding the sample
# settings and firmware file, and starts the program there.
#
# Without hardware it starts the demo: the program linked with the emulated
# receiver, whose devices report older versions than the sample firmware file.
# `scripts/run.sh --device` starts the real program against a real receiver.
#
# run/ini is made from samples/ini only when it does not exist yet, so changes
# made there (the language, another firmware file) stay for the next start.
# The program writes its console output in GBK; on a UTF-8 terminal it is
# shown converted. The exit code is the program's.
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
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DA4471_BUILD_TESTS=OFF -DA4471_BUILD_BENCH=OFF -DA4471_BUILD_DEMO=ON >/dev/null
cmake --build build-run --target a4471_upgrader a4471_upgrader_demo a4471_upgrader_cli a4471_upgrader_cli_demo -j "$(nproc 2>/dev/null || echo 2)"

mkdir -p run
if [ ! -e run/ini ]; then
    cp -r samples/ini run/ini
fi

if [ "$target" = demo ]; then
    exe=$PWD/build-run/demo/a4471_upgrader_demo
else
    exe=$PWD/build-run/a4471_upgrader/a4471_upgrader
fi
cd run

charmap=$(locale charmap 2>/dev/null || true)
case "$charmap" in
    UTF-8|utf-8|UTF8|utf8) ;;
    *) exec "$exe" ;;
esac

# GBK to UTF-8, line by line as the program writes. (iconv would do the same
# conversion but only writes once its input has ended, that is, after the
# program has exited.) Bytes that are not GBK come out as U+FFFD; a newline
# byte is never part of a GBK character, so lines split safely.
#
# The converter must never stop the program: the program runs with SIGPIPE
# ignored (and ignores it itself), so a converter that goes away (its terminal
# closed, say) only makes its console writes fail; the converter ignores
# SIGPIPE too and keeps reading to the end.
set +e
( trap '' PIPE; exec "$exe" ) |
    perl -MEncode -ne 'BEGIN { $| = 1; $SIG{PIPE} = "IGNORE" } print encode("UTF-8", decode("GBK", $_))'
status=("${PIPESTATUS[@]}")
set -e
exit "${status[0]}"
