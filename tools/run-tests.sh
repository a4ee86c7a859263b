#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the plug-in bundles in real hosts, the window
# on a virtual X server.
#
#   run-tests.sh                the Release build in build/
#   run-tests.sh --sanitizers   the same under AddressSanitizer and UndefinedBehaviorSanitizer,
#                               in build-sanitizers/, without the benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    "") sanitizers=false ;;
    --sanitizers) sanitizers=true ;;
    *) echo "usage: $0 [--sanitizers]" >&2; exit 2 ;;
esac

bash tools/install-deps.sh --tests

if $sanitizers; then
    build_dir="${MARLUNE_BUILD_DIR:-build-sanitizers}"
    options=(-DMARLUNE_SANITIZERS=ON -DMARLUNE_BUILD_BENCHMARKS=OFF)
    # The build runs some of what it builds (JUCE's LV2 manifest writer): these hold for it too.
    export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0"
else
    build_dir="${MARLUNE_BUILD_DIR:-build}"
    options=()
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}"
cmake --build "$build_dir" --parallel "$(nproc)"

ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600
