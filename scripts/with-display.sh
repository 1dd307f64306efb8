#!/usr/bin/env bash
# Runs a command inside a private Xvfb display with a window manager, so that
# editor windows behave as on a desktop and nothing touches the user's screen.
set -euo pipefail

for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then display=":$n"; break; fi
done
: "${display:?no free X display number}"

# No screen saver: a long run must not find its windows blanked.
Xvfb "$display" -screen 0 1920x1080x24 -s 0 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

for _ in $(seq 1 100); do
  if DISPLAY="$display" xdpyinfo >/dev/null 2>&1; then break; fi
  sleep 0.1
done
DISPLAY="$display" xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; exit 1; }

# openbox keeps its own config under HOME: give it a throwaway one.
wm_home="$(mktemp -d)"
DISPLAY="$display" HOME="$wm_home" openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

export DISPLAY="$display"
"$@"
