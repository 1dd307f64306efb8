#!/usr/bin/env bash
# Installs what is missing, builds, and shows a worker at work: a real
# handshake with a freshly started worker through the coordinator library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
./build/bin/tessivar-sbx hello --worker ./build/bin/TessivarPluginHost
