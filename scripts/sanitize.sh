#!/usr/bin/env bash
# Builds the worker, the fixtures and the whole test suite with sanitizers and
# runs the suite under a private X server.
#   scripts/sanitize.sh           AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread    ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-address}"
build="build-$kind"
# TES_PREBUILT_FIXTURES=DIR: use the test plugins built in DIR (another build
# tree's fixtures folder) instead of building them with the sanitizer.
# TES_PREBUILT_JUCE=DIR: link the JUCE library of the build tree DIR (built
# without the sanitizer) instead of compiling JUCE with it.
fixtures="${TES_PREBUILT_FIXTURES:-}"
if [ "$kind" = "thread" ] && [ -n "$fixtures" ]; then
  # ThreadSanitizer sees no lock or atomic inside code built without it, so
  # a plain build's test plugins (JUCE's plugin side, with threads of their
  # own) would be reported racing with themselves; they are built here.
  echo "sanitize.sh: ThreadSanitizer builds its own test plugins (TES_PREBUILT_FIXTURES left aside)" >&2
  fixtures=""
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTES_SANITIZE="$kind" -DTES_BUILD_BENCHMARKS=OFF \
  -DTES_PREBUILT_FIXTURES="$fixtures" -DTES_PREBUILT_JUCE="${TES_PREBUILT_JUCE:-}"
cmake --build "$build"
supp="$PWD/tests/sanitizers"
# ASan leaves the fault signals to the crash handler under test.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:use_sigaltstack=0:suppressions=$supp/asan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
# No sleep at exit: a worker that ends at once must not let its other threads
# write past its last line.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0:suppressions=$supp/tsan.supp"
export TES_SANITIZED="$kind"
# The crash probe's table and the crash dialog test are left to the plain
# build: the sanitizer runtime changes how those processes end (its own
# stack checks, the allocator rows, the dialog's child). Every other crash
# test runs here too. TES_SANITIZE_ALL=1 runs them as well.
exclude=(-E 'CrashReport|CrashBox')
if [ "${TES_SANITIZE_ALL:-}" = "1" ]; then exclude=(); fi
bash scripts/with-display.sh ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "${exclude[@]}" "${@:2}"
