#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under a
# private X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
jobs="$(nproc)"
# Short fuzz runs of every decoder and parser first (20 s each); any crash,
# leak or sanitizer report fails the run.
bash scripts/fuzz.sh 20
bash scripts/with-display.sh ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
# The same suite once more with AddressSanitizer and UndefinedBehaviorSanitizer.
# JUCE and the test plugins are the plain build's: our code is instrumented,
# and compiling JUCE once more with the sanitizers would take a 2-core machine
# about half an hour.
TES_PREBUILT_JUCE="$PWD/build" TES_PREBUILT_FIXTURES="$PWD/build/fixtures" bash scripts/sanitize.sh address
