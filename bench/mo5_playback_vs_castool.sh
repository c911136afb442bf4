#!/usr/bin/env bash
# MO5 playback against MAME's castool on the same raw tape image: a file-name block, 280 data
# blocks of 254 bytes and an end block, about ten minutes of tape. Prints the best of three
# runs of each and the ratio castool / ferrotape (above 1: ours is faster), and checks that
# our recording decodes back to the blocks of the image.
# Usage: bench/mo5_playback_vs_castool.sh [build-dir]   (default: build)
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

def block(kind, payload, length=None):
    length = len(payload) + 2 if length is None else length
    return bytes([0x3C, 0x5A, kind, length & 0xFF]) + bytes(payload) + bytes([-sum(payload) & 0xFF])

random.seed(5)
blocks = [block(0, b"BENCH   BIN" + bytes([2, 0, 0]))]
blocks += [block(1, [random.randrange(256) for _ in range(254)], 0) for _ in range(280)]
blocks += [block(0xFF, [])]
image = b"".join(b"\x01" * 16 + b for b in blocks)
k7 = os.path.join(work, "tape.k7")
open(k7, "wb").write(image)

def best(command):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)

ours = best([bin, "--yes", "mo5-k7-to-wav", k7])
mame = best(["castool", "convert", "mo5", k7, os.path.join(work, "mame.wav")])
size = lambda name: os.path.getsize(os.path.join(work, name))
minutes = (size("tape.wav") - 44) / 44100 / 60
# Our recording must decode back to the blocks played.
os.rename(k7, os.path.join(work, "source.k7"))
subprocess.run([bin, "--yes", "mo5-wav-to-k7", os.path.join(work, "tape.wav")], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
decoded = open(k7, "rb").read()
found, pos = [], 0
while pos < len(decoded):
    leader = int.from_bytes(decoded[pos + 12:pos + 16], "little")
    start = pos + 16 + leader
    end = start + 4 + (decoded[start + 3] - 2) % 256 + 1
    found.append(decoded[start:end])
    pos = end
same = found == blocks
print(f"image: {len(image)} bytes; recording: ferrotape {size('tape.wav')} bytes "
      f"({minutes:.1f} min, 8-bit), castool {size('mame.wav')} bytes (16-bit)")
print(f"ferrotape mo5-k7-to-wav  {ours:.3f} s   decoded back: {'same blocks' if same else 'DIFFERENT'}")
print(f"castool convert mo5      {mame:.3f} s")
print(f"ratio castool / ferrotape   {mame / ours:.1f}")
sys.exit(0 if same else 1)
PY
