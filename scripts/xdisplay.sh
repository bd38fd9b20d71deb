# Sourced by the screenshot scripts: a virtual X display of their own.
# At exit the program started (app_pid) and Xvfb are stopped, and the
# folder tmp, when set, is removed.
#
#   start_xvfb WIDTHxHEIGHT   starts Xvfb on a free display number, sets and
#                             exports DISPLAY and xvfb_pid, waits for it
#   build_grabber ROOT        builds scripts/grab in ROOT/build-grab on demand
#                             and sets grab to its path

start_xvfb() {
    local n
    DISPLAY=""
    for n in $(seq 90 190); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then DISPLAY=":$n"; break; fi
    done
    [ -n "$DISPLAY" ] || { echo "no free X display number" >&2; return 1; }
    export DISPLAY
    Xvfb "$DISPLAY" -screen 0 "${1}x24" +extension Composite -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && return 0
        sleep 0.1
    done
    echo "Xvfb did not start on $DISPLAY" >&2
    return 1
}

build_grabber() {
    local log
    log="$(mktemp)"
    if ! { cmake -S "$1/scripts/grab" -B "$1/build-grab" -DCMAKE_BUILD_TYPE=Release && cmake --build "$1/build-grab"; } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
    grab="$1/build-grab/a4471_grab"
}

tmp=""
xvfb_pid=""
app_pid=""
stop_display() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$tmp" ] && rm -rf "$tmp"
    return 0
}
trap stop_display EXIT
