#!/usr/bin/env bash
# Takes the README's screenshots of a whole upgrade on the demo program (the
# emulated receiver, on the real clock) under a virtual X display: the window
# at rest, with the file button focused, in the 30 s pause before TX2, in
# the 60 s pause before the receiver, the success notice (once the devices
# are back and checked), and the window after it, with the outcome on the
# status line. Everything is done from the keyboard.
#
#   scripts/screenshot-tour.sh [language] [screen] [prefix]
#
#   language  0 Chinese (default), 1 English
#   screen    the virtual screen, default 1400x1000
#   prefix    default docs/tour-<language>: writes <prefix>-rest.png,
#             <prefix>-screen.png (the whole screen at rest), <prefix>-file-button.png,
#             <prefix>-pause-tx2.png, <prefix>-pause-rx.png, <prefix>-success.png
#             and <prefix>-verified.png
#
# The run takes about two minutes (the job's own pauses). Qt's variables in
# the caller's environment reach the program (QT_SCALE_FACTOR, for instance).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
language="${1:-0}"
screen="${2:-1400x1000}"
prefix="$(realpath -m "${3:-$root/docs/tour-$language}")"
exe="$root/build/demo/a4471_upgrader_demo"
[ -x "$exe" ] || { echo "no demo program at $exe (build first)" >&2; exit 1; }

. "$root/scripts/xdisplay.sh"
tmp="$(mktemp -d)"

cp -r "$root/samples/ini" "$tmp/ini"
sed -i "s/^app_language=0\$/app_language=$language/" "$tmp/ini/4471_upgrader.ini"
if [ "$language" = 1 ]; then
    title="A4471 Firmware Upgrader"
    notice="Notice"
else
    title="A4471 固件升级工具"
    notice="提示"
fi
notice_title="$(awk -F= -v group="[language_msg_$language]" '$0==group{g=1;next} /^\[/{g=0}
    g&&$1=="btn_txt_message_box"{sub(/^[^=]*=/,""); gsub(/^"|"$/,""); print; exit}' "$tmp/ini/4471_upgrader.ini")"
notice="${notice_title:-$notice}"

build_grabber "$root"
start_xvfb "$screen"

(cd "$tmp" && QT_QPA_PLATFORM=xcb exec "$exe") >"$tmp/out.log" 2>&1 &
app_pid=$!
mkdir -p "$(dirname "$prefix")"

"$grab" "$title" "$prefix-rest.png" 30
"$grab" "$title" "$prefix-screen.png" 30 screen
# The first focus is on 升级; the file button is the one before it.
window="$(xdotool search --onlyvisible --name "^$title\$" | head -1)"
xdotool windowfocus --sync "$window"
xdotool key shift+Tab
sleep 0.5
"$grab" "$title" "$prefix-file-button.png" 10
xdotool key Tab
sleep 0.5
xdotool key Return
started=$(date +%s)
wait_until() { while [ $(( $(date +%s) - started )) -lt "$1" ]; do sleep 0.5; done; }
# TX1 takes about 7 s; the 30 s pause follows, then TX2 (7 s) and the 60 s pause.
wait_until 20
"$grab" "$title" "$prefix-pause-tx2.png" 5
wait_until 70
"$grab" "$title" "$prefix-pause-rx.png" 5
"$grab" "$notice" "$prefix-success.png" 120 screen
box="$(xdotool search --onlyvisible --name "^$notice\$" | head -1)"
xdotool windowfocus --sync "$box"
xdotool key Return
# The outcome stays on the status line.
sleep 1
"$grab" "$title" "$prefix-verified.png" 10
echo "screenshots written to $prefix-*.png"
