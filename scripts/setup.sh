#!/usr/bin/env bash
# Installs every package the build, the tests and the benchmarks need.
# Safe to run twice: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PKGS=(
  g++ cmake ninja-build pkgconf patch git
  juce-modules-source fst-dev
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev libxdamage-dev
  xvfb xdotool openbox x11-utils x11-xkb-utils xkb-data imagemagick valgrind iproute2
  linux-perf strace
  dpf-plugins-vst lsp-plugins-vst dragonfly-reverb-vst
  dpf-plugins-lv2 lsp-plugins-lv2
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm fetches the crash-reporter sources and the fonts; a node install that
# brings its own npm (not from Debian) is fine as it is.
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
