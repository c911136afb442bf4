#!/usr/bin/env bash
# Draws the dialog offscreen after a conversion run (an MO5 recording decoded with the signal
# panel open, so the log and the panel show the period histogram, the envelope and the blocks)
# and saves it as docs/dialog.png for the README.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (BUILD_DIR selects the build directory, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-docs/dialog.png}
build=${BUILD_DIR:-build}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target ferrotape-gui-screenshot >/dev/null

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
mkdir -p "$(dirname "$output")"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
  "$build/app/gui/ferrotape-gui-screenshot" "$output"
echo "Dialog drawn to $output"
