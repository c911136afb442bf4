#!/usr/bin/env bash
# VG5000 playback against MAME's castool on the same tape image: four files of 29000 data bytes
# each, about ten minutes of tape. Prints the best of three runs of each and the ratio
# castool / ferrotape (above 1: ours is faster), and checks that our recording decodes back to
# the same image, byte for byte.
# Usage: bench/vg5000_playback_vs_castool.sh [build-dir]   (default: build)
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

def tape_file(kind, name, data):
    n, checksum = len(data), sum(data) & 0xFFFF
    header = (b"\xD3" * 10 + kind + name.ljust(7, b"\0") + bytes(10) +
              bytes([n & 0xFF, n >> 8, checksum & 0xFF, checksum >> 8]))
    return header + b"\xD6" * 10 + bytes(data) + bytes(10)

random.seed(5)
image = b"".join(tape_file(b"M", b"BENCH%d" % i, [random.randrange(256) for _ in range(29000)])
                 for i in range(4))
k7 = os.path.join(work, "tape.k7")
open(k7, "wb").write(image)

def best(command):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)

ours = best([bin, "--yes", "vg5000-k7-to-wav", k7])
mame = best(["castool", "convert", "vg5k", k7, os.path.join(work, "mame.wav")])
size = lambda name: os.path.getsize(os.path.join(work, name))
minutes = (size("tape.wav") - 44) / 44100 / 60
# Our recording must decode back to the image played.
os.rename(k7, os.path.join(work, "source.k7"))
subprocess.run([bin, "--yes", "vg5000-wav-to-k7", os.path.join(work, "tape.wav")], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
same = open(k7, "rb").read() == image
print(f"image: {len(image)} bytes; recording: ferrotape {size('tape.wav')} bytes "
      f"({minutes:.1f} min, 8-bit), castool {size('mame.wav')} bytes (16-bit)")
print(f"ferrotape vg5000-k7-to-wav  {ours:.3f} s   decoded back: {'same image' if same else 'DIFFERENT'}")
print(f"castool convert vg5k        {mame:.3f} s")
print(f"ratio castool / ferrotape   {mame / ours:.1f}")
sys.exit(0 if same else 1)
PY
