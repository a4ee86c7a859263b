#!/bin/sh
# The built plug-ins carry FFTW inside them: JUCE's transforms call FFTW's entry points, which the
# shared object defines itself; it needs no FFTW library at load time, directly or through another
# library, and exports none of FFTW's symbols, so a host's own FFTW never takes their place.
#
#   bundles-carry-fftw.sh SHARED_OBJECT...
set -eu

status=0
fail() {
    echo "$1: $2" >&2
    status=1
}

for library in "$@"; do
    [ -f "$library" ] || { fail "$library" "missing"; continue; }

    readelf -d "$library" | grep -qi 'NEEDED.*fftw' && fail "$library" "needs a shared FFTW"
    ldd "$library" | grep -qi fftw && fail "$library" "loads a shared FFTW through another library"
    nm -D --undefined-only "$library" | grep -q fftwf_ && fail "$library" "leaves FFTW's symbols to the loader"
    nm -D --defined-only "$library" | grep -q fftwf_ && fail "$library" "exports FFTW's symbols"

    defined=$(nm --defined-only "$library")
    for symbol in fftwf_plan_dft_r2c_1d fftwf_execute_dft_r2c fftwf_execute_dft_c2r; do
        echo "$defined" | grep -q " $symbol\$" || fail "$library" "has no $symbol"
    done
done

[ "$status" -eq 0 ] && echo "FFTW is linked into: $*"
exit "$status"
