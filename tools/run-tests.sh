#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the plug-in bundles in real hosts, the window
# on a virtual X server, the state reader's fuzzer; first the Release build, then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the threading test under
# ThreadSanitizer.
#
#   run-tests.sh                    all three
#   run-tests.sh --release          only the Release build, in build/
#   run-tests.sh --sanitizers       only the sanitizer build, in build-sanitizers/, without benchmarks
#   run-tests.sh --thread-sanitizer only the threading test, in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    "") suites=(release sanitizers thread) ;;
    --release) suites=(release) ;;
    --sanitizers) suites=(sanitizers) ;;
    --thread-sanitizer) suites=(thread) ;;
    *) echo "usage: $0 [--release | --sanitizers | --thread-sanitizer]" >&2; exit 2 ;;
esac

bash tools/install-deps.sh --tests

run_suite() (
    if [ "$1" = thread ]; then
        # ThreadSanitizer cannot share a build with AddressSanitizer; this build defines only the
        # program whose threads share the presets and the state with a host's thread.
        build_dir="${MARLUNE_TSAN_BUILD_DIR:-build-tsan}"
        export TSAN_OPTIONS="halt_on_error=1"
        cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARLUNE_THREAD_SANITIZER=ON -DMARLUNE_UPDATE_HOST=127.0.0.1:9
        cmake --build "$build_dir" --parallel "$(nproc)" --target marlune_preset_threads_tests
        ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600
        return
    fi

    if [ "$1" = sanitizers ]; then
        build_dir="${MARLUNE_SANITIZER_BUILD_DIR:-build-sanitizers}"
        options=(-DMARLUNE_SANITIZERS=ON -DMARLUNE_BUILD_BENCHMARKS=OFF)
        # The build runs some of what it builds (JUCE's LV2 manifest writer), so these hold for both.
        export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1"
        export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
        export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0"
    else
        build_dir="${MARLUNE_BUILD_DIR:-build}"
        options=()
    fi

    # The bundles that the tests load ask a port of this machine where nothing listens, never the
    # real update service.
    options+=(-DMARLUNE_UPDATE_HOST=127.0.0.1:9)

    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}"
    cmake --build "$build_dir" --parallel "$(nproc)"
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600
)

for suite in "${suites[@]}"; do
    run_suite "$suite"
done
