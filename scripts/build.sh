#!/usr/bin/env bash
# Configures and builds everything into ./build (JUCE is compiled once).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${TES_BUILD_TYPE:-RelWithDebInfo}"
cmake --build build
