#!/usr/bin/env bash
# Starts the program on a virtual X display (Xvfb), waits for its window and
# writes a screenshot of it.
#
#   scripts/screenshot.sh [executable] [ready folder] [output png]
#
#   executable    default: build/a4471_upgrader/a4471_upgrader
#   ready folder  a folder holding ini/4471_upgrader.ini (and the firmware file);
#                 default: a temporary copy of samples/
#   output png    default: screenshot.png in the current folder
#
# The window is grabbed with its alpha channel, so the PNG shows the window's
# own shape. The grabber (scripts/grab) is built on demand in build-grab/.
#
# Qt's own variables in the caller's environment reach the program; the font
# DPI of a Windows display at 150 % scaling, for instance:
#   QT_FONT_DPI=144 scripts/screenshot.sh build/demo/a4471_upgrader_demo "" /tmp/at150.png
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$(realpath "${1:-$root/build/a4471_upgrader/a4471_upgrader}")"
folder="${2:-}"
out="$(realpath -m "${3:-screenshot.png}")"

[ -x "$exe" ] || { echo "no executable at $exe (build first)" >&2; exit 1; }

. "$root/scripts/xdisplay.sh"

if [ -z "$folder" ]; then
    tmp="$(mktemp -d)"
    cp -r "$root/samples/ini" "$tmp/ini"
    folder="$tmp"
fi
[ -f "$folder/ini/4471_upgrader.ini" ] || { echo "no ini/4471_upgrader.ini in $folder" >&2; exit 1; }

build_grabber "$root"
start_xvfb 1400x1000

(cd "$folder" && QT_QPA_PLATFORM=xcb exec "$exe") >/dev/null 2>&1 &
app_pid=$!

mkdir -p "$(dirname "$out")"
# The window's title is the text window_title of its language, built in: A4471 固件升级工具.
ini="$folder/ini/4471_upgrader.ini"
language="$(awk -F= '/^\[language\]/{g=1;next} /^\[/{g=0} g&&$1=="app_language"{print $2+0; exit}' "$ini")"
title="$(awk -F= -v group="[language_msg_${language:-0}]" '$0==group{g=1;next} /^\[/{g=0}
    g&&$1=="window_title"{sub(/^[^=]*=/,""); gsub(/^"|"$/,""); print; exit}' "$ini")"
"$grab" "${title:-A4471 固件升级工具}" "$out" 30
echo "screenshot written to $out"
