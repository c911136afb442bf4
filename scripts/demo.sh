#!/usr/bin/env bash
# Installs what is missing, builds the command-line tool, and plays the bundled Alice tape
# image back as a recording in out/, showing the conversion's log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target ferrotape >/dev/null
mkdir -p out
cp samples/alice/hello.k7 out/hello.k7
./build/ferrotape --yes alice-k7-to-wav out/hello.k7
echo
echo "Recording written to out/hello.wav:"
soxi out/hello.wav
