#!/usr/bin/env bash
# Builds the plug-in, installs the VST3 and LV2 bundles for the current user and starts the
# stand-alone application.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build_dir="${MARLUNE_BUILD_DIR:-build-plugin}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARLUNE_BUILD_TESTS=OFF -DMARLUNE_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "$(nproc)" --target Marlune_VST3 Marlune_LV2 Marlune_Standalone

artefacts="$build_dir/Marlune_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Marlune.vst3" "$HOME/.lv2/Marlune.lv2"
cp -r "$artefacts/VST3/Marlune.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Marlune.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.vst3/Marlune.vst3 and $HOME/.lv2/Marlune.lv2"

exec "$artefacts/Standalone/Marlune"
