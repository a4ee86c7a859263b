#!/bin/sh
# Runs the state reader's fuzzer over the committed seeds for a fixed number of inputs, from a
# fixed seed. Inputs it adds go to a scratch folder, so the seeds stay as committed; an input
# that fails is kept beside the fuzzer to run again.
set -eu

fuzzer="$1"
seeds="$2"
runs="$3"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

"$fuzzer" -seed=1 -runs="$runs" -max_len=4096 -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$(dirname "$fuzzer")/" "$scratch" "$seeds"
