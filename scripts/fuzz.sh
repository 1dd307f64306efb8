#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + ASan + UBSan) and runs each
# for a fixed time from the seed corpora in tests/fuzz/corpus.
#   scripts/fuzz.sh              20 s per target (what the test command runs)
#   scripts/fuzz.sh 600          10 minutes per target
#   scripts/fuzz.sh --seed       rewrite the seed corpora
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build-fuzz"

CC=clang-14 CXX=clang++-14 cmake -S tests/fuzz -B "$build" -G Ninja >/dev/null
cmake --build "$build"

if [ "${1:-}" = "--seed" ]; then
  "$build/make_seed_corpus" "$root/tests/fuzz/corpus"
  exit 0
fi

seconds="${1:-20}"
failed=0
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  work="$build/work/$name"
  rm -rf "$work"; mkdir -p "$work/corpus" "$work/artifacts"
  # New inputs go to a scratch corpus; the seeds in the repo stay as they are.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" "$root/tests/fuzz/corpus/$name" \
       >"$work/log.txt" 2>&1; then
    echo "fuzz $name: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log.txt" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz $name: FAILED (see $work/log.txt)"; tail -40 "$work/log.txt"; failed=1
  fi
done
exit "$failed"
