#!/usr/bin/env bash
# The editor cycles for the test plugin and two of Debian's dpf plugins, each
# in its own worker under a private X server; then the longest block round
# trips while their editors open and close (tes_editor_blocks, 20 cycles);
# then the editor's open time against the in-process JUCE host (every plugin
# of its set that is installed).
#   bench/editor/run.sh [BUILD_DIR] [CYCLES] [OPEN_ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cycles="${2:-200}"
rounds="${3:-10}"
plugins=(vst3 vst2)
for p in /usr/lib/vst/MVerb-vst.so /usr/lib/vst/3BandEQ-vst.so; do
  [ -e "$p" ] && plugins+=("$p")
done
for p in "${plugins[@]}"; do
  bash scripts/with-display.sh "$build/bin/tes_editor_cycles" "$p" "$cycles"
  echo
done
for p in "${plugins[@]}"; do
  bash scripts/with-display.sh "$build/bin/tes_editor_blocks" "$p" 20
  echo
done
bash scripts/with-display.sh "$build/bin/tes_editor_open" "$rounds" 2>/dev/null
