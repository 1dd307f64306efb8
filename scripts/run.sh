#!/usr/bin/env bash
# Installs what is missing, builds, and shows the worker at work through the
# command-line tool: a crash-safe scan of the system's plugin folders and the
# test plugins, one worker per file, then a generated test signal rendered
# through one of Debian's dpf plugins in a sandboxed worker, a note phrase
# played on a dpf instrument, and a validation of the dpf and test plugins.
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

instrument=/usr/lib/vst/Kars-vst.so
if [ -f "$instrument" ]; then
  # A type 1 MIDI file: an arpeggio at 100 bpm, then a chord at 140 bpm.
  printf '%b' '\x4d\x54\x68\x64\x00\x00\x00\x06\x00\x01\x00\x02\x01\xe0\x4d\x54\x72\x6b\x00\x00\x00\x13\x00\xff\x51\x03\x09\x27\xc0\x8f\x00\xff\x51\x03\x06\x8a\x1b\x00\xff\x2f\x00\x4d\x54\x72\x6b\x00\x00\x00\x6d\x00\x90\x3c\x60\x81\x5c\x80\x3c\x00\x14\x90\x40\x60\x81\x5c\x80\x40\x00\x14\x90\x43\x60\x81\x5c\x80\x43\x00\x14\x90\x48\x60\x81\x5c\x80\x48\x00\x14\x90\x43\x60\x81\x5c\x80\x43\x00\x14\x90\x40\x60\x81\x5c\x80\x40\x00\x14\x90\x3c\x60\x81\x5c\x80\x3c\x00\x14\x90\x40\x60\x81\x5c\x80\x40\x00\x14\x90\x30\x28\x00\x90\x3c\x28\x00\x90\x40\x28\x00\x90\x43\x28\x87\x40\x80\x30\x00\x00\x80\x3c\x00\x00\x80\x40\x00\x00\x80\x43\x00\x00\xff\x2f\x00' > "$scratch/phrase.mid"
  echo
  echo "== render: a MIDI phrase (phrase.mid, with a tempo change) on $(basename "$instrument" .so), until its sound has died away"
  "$tool" render --plugin "$instrument" --midi "$scratch/phrase.mid" --rate 48000 --tail auto --out "$scratch/phrase-$(basename "$instrument" .so).wav"
fi

echo
echo "== validate: the dpf plugins and the test plugins, every check in a fresh worker"
status=0
"$tool" validate --no-progress --junit "$scratch/validate.xml" /usr/lib/vst "$PWD/build/fixtures" || status=$?
case "$status" in
  0) echo "(every plugin passed; report: $scratch/validate.xml)" ;;
  1) echo "(some plugins failed checks: listed above; report: $scratch/validate.xml)" ;;
  *) echo "validate failed with status $status" >&2; exit "$status" ;;
esac
