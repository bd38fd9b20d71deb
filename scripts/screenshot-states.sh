#!/usr/bin/env bash
# Takes the README's screenshots of what the window says at rest, and of a
# question and a failure, under a virtual X display:
#
#   <prefix>-ready.png        the demo, devices behind the file: 就绪, 升级 enabled
#   <prefix>-no-file.png      the demo without a firmware file: the notice over the window
#   <prefix>-no-file-rest.png the same once the notice is closed: 升级 disabled, the file button next
#   <prefix>-up-to-date.png   the demo with a file of the devices' own version: 升级 disabled
#   <prefix>-no-receiver.png  the real program with no receiver plugged in: 升级 disabled
#   <prefix>-downgrade.png    the demo with an older file: the question after 升级, No by default
#   <prefix>-failure.png      the demo after its file was cut short behind its back: the
#                             failure notice with its reason (TX1 gives no verdict)
#
#   scripts/screenshot-states.sh [language] [screen] [prefix]
#
#   language  0 Chinese (default), 1 English
#   screen    the virtual screen, default 1400x1000
#   prefix    default docs/state-<language>
#
# Everything is pressed from the keyboard. The failure takes about half a minute.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
language="${1:-0}"
screen="${2:-1400x1000}"
prefix="$(realpath -m "${3:-$root/docs/state-$language}")"
demo="$root/build/demo/a4471_upgrader_demo"
real="$root/build/a4471_upgrader/a4471_upgrader"
for exe in "$demo" "$real"; do
    [ -x "$exe" ] || { echo "no program at $exe (build first)" >&2; exit 1; }
done

. "$root/scripts/xdisplay.sh"
tmp="$(mktemp -d)"
if [ "$language" = 1 ]; then
    title="A4471 Firmware Upgrader"
else
    title="A4471 固件升级工具"
fi
notice="$(awk -F= -v group="[language_msg_$language]" '$0==group{g=1;next} /^\[/{g=0}
    g&&$1=="btn_txt_message_box"{sub(/^[^=]*=/,""); gsub(/^"|"$/,""); print; exit}' "$root/samples/ini/4471_upgrader.ini")"

build_grabber "$root"
start_xvfb "$screen"
mkdir -p "$(dirname "$prefix")"

# A fresh folder with the sample settings in the language; `firmware` names
# the firmware file to put there (none when empty).
folder() {
    local dir="$tmp/$1" firmware="$2"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp -r "$root/samples/ini" "$dir/ini"
    rm -f "$dir"/ini/*.bin
    sed -i "s/^app_language=0\$/app_language=$language/" "$dir/ini/4471_upgrader.ini"
    if [ -n "$firmware" ]; then
        cp "$root/samples/ini/V1.0.0.4_app.bin" "$dir/ini/$firmware"
    fi
    echo "$dir"
}

start() {
    (cd "$1" && QT_QPA_PLATFORM=xcb exec "$2") >"$1/out.log" 2>&1 &
    app_pid=$!
}

stop() {
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}

focus() {
    local w
    w="$(xdotool search --onlyvisible --name "^$1\$" | head -1)"
    xdotool windowfocus --sync "$w"
}

# Ready: the demo's devices report V1.0.0.3, the file is V1.0.0.4.
dir="$(folder ready V1.0.0.4_app.bin)"
start "$dir" "$demo"
sleep 3
"$grab" "$title" "$prefix-ready.png" 30
stop

# No firmware file: the notice comes over the shown window.
dir="$(folder no-file "")"
start "$dir" "$demo"
"$grab" "$notice" "$prefix-no-file.png" 30 screen
focus "$notice"
xdotool key Return
sleep 2
"$grab" "$title" "$prefix-no-file-rest.png" 10
stop

# Up to date: the file carries the devices' own version.
dir="$(folder up-to-date V1.0.0.3_app.bin)"
start "$dir" "$demo"
sleep 3
"$grab" "$title" "$prefix-up-to-date.png" 30
stop

# No receiver: the real program, and nothing on the bus.
dir="$(folder no-receiver V1.0.0.4_app.bin)"
start "$dir" "$real"
sleep 3
"$grab" "$title" "$prefix-no-receiver.png" 30
stop

# A downgrade: the file is older than the devices; 升级 asks first.
dir="$(folder downgrade V1.0.0.2_app.bin)"
start "$dir" "$demo"
sleep 3
focus "$title"
xdotool key Return
# The question's box sizes itself to its lines once shown.
sleep 1.5
"$grab" "$notice" "$prefix-downgrade.png" 30 screen
focus "$notice"
xdotool key Return
sleep 1
stop

# A failure with its reason: the file is cut short after the demo's devices
# have learnt its size, so TX1 waits for bytes that never come and gives no verdict.
dir="$(folder failure V1.0.0.4_app.bin)"
start "$dir" "$demo"
sleep 3
truncate -s 630 "$dir/ini/V1.0.0.4_app.bin"
focus "$title"
xdotool key Return
"$grab" "$notice" "$prefix-failure.png" 60 screen
stop
echo "screenshots written to $prefix-*.png"
