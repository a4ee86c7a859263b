#!/bin/sh
# Runs a command on a private virtual X server with a window manager (for title bars), then
# stops both. Xvfb picks a free display number itself, so several runs can share a machine.
set -eu

workdir="$(mktemp -d)"
cleanup() {
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1600x1000x24 3>"$workdir/display" 2>"$workdir/xvfb.log" &
xvfb_pid=$!

# The display number arrives once the server accepts connections; wait a bounded time.
tries=0
while [ ! -s "$workdir/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1200 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "with-display: Xvfb did not start" >&2
        cat "$workdir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done
DISPLAY=":$(head -n 1 "$workdir/display")"
export DISPLAY

HOME_FOR_WM="$workdir/wm-home"
mkdir -p "$HOME_FOR_WM"
HOME="$HOME_FOR_WM" openbox >"$workdir/wm.log" 2>&1 &
wm_pid=$!

# The window manager has settled once it owns the screen's selection.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1200 ]; then
        echo "with-display: openbox did not start" >&2
        cat "$workdir/wm.log" >&2
        exit 1
    fi
    sleep 0.05
done

"$@"
