#!/usr/bin/env bash
# Installs everything the build, the plug-in and the tests need, from Debian 12's packages.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source lv2-dev
    libasound2-dev libcurl4-gnutls-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libexpat1-dev
    libfftw3-dev
)

# --tests: what the test suite needs; --artwork: what tools/render-artwork.sh needs to re-make the pictures.
for option in "$@"; do
    case "$option" in
        --tests) packages+=(libgtest-dev libbenchmark-dev xvfb xauth x11-utils openbox xdotool jalv jackd2 openssl python3 python3-fonttools clang libclang-rt-dev) ;;
        --artwork) packages+=(librsvg2-bin imagemagick fonts-urw-base35 fonts-dejavu-core) ;;
        *) echo "usage: $0 [--tests] [--artwork]" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ "${#missing[@]}" -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
