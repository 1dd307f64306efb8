#!/usr/bin/env bash
# Installs what is missing, builds, and shows the worker at work through the
# command-line tool: a crash-safe scan of the system's plugin folders and the
# test plugins, one worker per file, then a generated test signal rendered
# through one of Debian's dpf plugins in a sandboxed worker.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

tool=./build/bin/tessivar-sbx
# Generated files and the scan cache live here, inside the build folder.
scratch="$PWD/build/run"
mkdir -p "$scratch"

echo
echo "== scan: the standard plugin folders, and the test plugins through VST_PATH / VST3_PATH"
status=0
VST_PATH="${VST_PATH:+$VST_PATH:}$PWD/build/fixtures" \
VST3_PATH="${VST3_PATH:+$VST3_PATH:}$PWD/build/fixtures" \
    "$tool" scan --cache "$scratch/scan-cache.json" || status=$?
case "$status" in
  0) ;;
  1) echo "(some plugin files crashed or hung their workers: reported above; the scan went on)" ;;
  *) echo "scan failed with status $status" >&2; exit "$status" ;;
esac

plugin=""
for candidate in /usr/lib/vst/MVerb-vst.so /usr/lib/vst/MaGigaverb-vst.so /usr/lib/vst/3BandEQ-vst.so; do
  if [ -f "$candidate" ]; then plugin="$candidate"; break; fi
done
if [ -z "$plugin" ]; then
  echo "no dpf plugin found in /usr/lib/vst (the dpf-plugins-vst package)" >&2
  exit 1
fi

echo
echo "== generate: 3 s of sine bursts"
"$tool" generate --out "$scratch/test-signal.wav" --signal bursts --seconds 3 --rate 48000 --freq 440 --level -6

name="$(basename "$plugin" .so)"
echo
echo "== render: the test signal through $name in a worker, with a 2 s tail"
"$tool" render --plugin "$plugin" --in "$scratch/test-signal.wav" --out "$scratch/test-signal-$name.wav" --tail 2
