#!/bin/sh
# Loads the built LV2 bundle in Debian's jalv, a JACK application, on a private dummy JACK
# server: the plug-in must come up as a JACK client with its stereo ports and list its ten
# parameters as controls.
#
#   jalv-loads-bundle.sh PLUGIN_URI BUNDLE_FOLDER
set -eu

uri=$1
bundle=$(cd "$2" && pwd)
work=$(mktemp -d)
server="marlune-test-$$"
jackd_pid=""
jalv_pid=""

cleanup() {
    [ -n "$jalv_pid" ] && kill "$jalv_pid" 2>/dev/null || true
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT PIPE TERM

fail() {
    echo "FAIL: $*"
    for log in "$work/jackd.log" "$work/jack_wait.log" "$work/jalv.log"; do
        [ -f "$log" ] && { echo "--- $log"; cat "$log"; }
    done
    exit 1
}

# JUCE inside the plug-in takes an empty DISPLAY for :0, which may be another test's private X
# server that goes away while jalv runs and takes jalv with it; this names a display that does
# not exist, so the plug-in runs headless.
[ -n "${DISPLAY:-}" ] || export DISPLAY=:65000

export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH="$(dirname "$bundle")"

# timeout ends the server even when this script is killed outright.
# A busy machine (a parallel test run, a sanitizer build) makes the client late; with a long client
# time-out and long periods the server keeps it instead of dropping it.
timeout 100 jackd --no-realtime --timeout 30000 --name "$server" -d dummy -r 48000 -p 4096 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait --server "$server" --wait --timeout 30 >"$work/jack_wait.log" 2>&1 || fail "the dummy JACK server did not start"

# The plug-in creates its preset folders under /opt and $HOME; where we may, it gets an empty
# /opt of its own, and $HOME is always a temporary folder.
mkdir -p "$work/home" "$work/opt"
# A bundle built with AddressSanitizer needs its runtime loaded ahead of jalv's own libraries.
set -- timeout 90 env HOME="$work/home" ${MARLUNE_SANITIZER_RUNTIME:+LD_PRELOAD="$MARLUNE_SANITIZER_RUNTIME"} jalv -n Marlune "$uri"

if unshare --mount --propagation private -- /bin/sh -c 'mount --bind "$0" /opt' "$work/opt" 2>/dev/null; then
    set -- unshare --mount --propagation private -- /bin/sh -c 'mount --bind "$0" /opt && exec "$@"' "$work/opt" "$@"
fi

# jalv reads its console commands from standard input and quits at its end, so the input stays
# open until the client's ports are up.
mkfifo "$work/commands"
"$@" <"$work/commands" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/commands"

tries=0
until jack_lsp --server "$server" 2>/dev/null | grep -qx "Marlune:audio_out_2"; do
    tries=$((tries + 1))
    [ "$tries" -le 300 ] && kill -0 "$jalv_pid" 2>/dev/null || fail "jalv never registered its ports"
    sleep 0.1
done

ports=$(jack_lsp --server "$server" | grep "^Marlune:" | sort | tr '\n' ' ')
[ "$ports" = "Marlune:audio_in_1 Marlune:audio_in_2 Marlune:audio_out_1 Marlune:audio_out_2 " ] \
    || fail "unexpected ports: $ports"

echo controls >&3
exec 3>&-
wait "$jalv_pid" || fail "jalv failed"
jalv_pid=""

grep -q "^Plugin: *$uri\$" "$work/jalv.log" || fail "jalv did not load $uri"

# jalv names each parameter property by the last part of its URI.
for id in POWER GAIN_BOTTOM FREQ_BOTTOM Q_BOTTOM DISTOR_BOTTOM GAIN_TOP FREQ_TOP Q_TOP DISTOR_TOP DESTROY; do
    grep -q "marlune_$id = " "$work/jalv.log" || fail "jalv lists no control for $id"
done

controls=$(grep -c "^[> ]*marlune_[A-Z_]* = " "$work/jalv.log")
[ "$controls" -eq 10 ] || fail "jalv lists $controls controls, not 10"

echo "jalv loaded $uri with its ports and ten controls"
