#!/usr/bin/env bash
# Hector playback against MAME's castool on the same tape image: about ten minutes of
# recording (340 blocks of 256 bytes). Prints the best of three runs of each and the ratio
# castool / ferrotape (above 1: ours is faster).
# Usage: bench/hector_playback_vs_castool.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/ferrotape"
[ -x "$bin" ] || { echo "no $bin: build the ferrotape target first" >&2; exit 1; }
command -v castool >/dev/null || { echo "castool missing (Debian package mame-tools)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$bin" "$work" <<'PY'
import os, random, subprocess, sys, time
bin, work = sys.argv[1], sys.argv[2]
random.seed(6)
image = bytearray()
for _ in range(340):
    image.append(0)
    image += bytes(random.randrange(256) for _ in range(256))
k7 = os.path.join(work, "tape.k7")
open(k7, "wb").write(image)

def best(command):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)

ours = best([bin, "--yes", "hector-k7-to-wav", k7])
mame = best(["castool", "convert", "hector", k7, os.path.join(work, "mame.wav")])
size = lambda name: os.path.getsize(os.path.join(work, name))
print(f"image: {len(image)} bytes; recording: ferrotape {size('tape.wav')} bytes (8-bit), "
      f"castool {size('mame.wav')} bytes (16-bit)")
print(f"ferrotape hector-k7-to-wav  {ours:.3f} s")
print(f"castool convert hector      {mame:.3f} s")
print(f"ratio castool / ferrotape   {mame / ours:.1f}")
PY
