#!/usr/bin/env bash
# Builds the worker, the test plugin and the soak program, then drives one
# worker for a long session and prints its figures (blocks/s, the worker's
# resident memory after warm-up and at the end, time).
#   scripts/soak.sh                        1,000,000 blocks through the VST3 test plugin
#   scripts/soak.sh 200000                 fewer blocks
#   scripts/soak.sh 1000000 --format vst2  further arguments go to tes_soak
# TES_SOAK_BUILD_DIR picks the build folder (default ./build).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TES_SOAK_BUILD_DIR:-build}"
blocks=1000000
if [ "$#" -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then blocks="$1"; shift; fi

bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TES_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" --target tes_soak
exec "$build/bin/tes_soak" --blocks "$blocks" "$@"
