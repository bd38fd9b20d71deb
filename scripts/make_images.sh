#!/usr/bin/env bash
# Redraws the window's images and the program icons into a4471_upgrader/pic/.
#   scripts/make_images.sh [output folder]
# The generator (scripts/imagegen) is built on demand in build-imagegen/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/a4471_upgrader/pic}"
build="$root/build-imagegen"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root/scripts/imagegen" -B "$build" -DCMAKE_BUILD_TYPE=Release && cmake --build "$build"; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
"$build/a4471_imagegen" "$out"
echo "images written to $out"
