#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the plug-in bundles in real hosts, the window
# on a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh --tests

build_dir="${MARLUNE_BUILD_DIR:-build}"
# The bundles that the tests load ask a port of this machine where nothing listens, never the
# real update service.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARLUNE_UPDATE_HOST=127.0.0.1:9
cmake --build "$build_dir" --parallel "$(nproc)"

ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600
