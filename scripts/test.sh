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
# The test plugins are the plain build's: building JUCE once more for them
# would take a 2-core machine several minutes.
TES_PREBUILT_FIXTURES="$PWD/build/fixtures" bash scripts/sanitize.sh address
