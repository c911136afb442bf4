#!/usr/bin/env bash
# MO5 decoding of a ten-minute recording against sox's reduction of the same file to 8-bit
# unsigned mono raw samples (the first of the decoder's passes, alone). The recording is
# MAME's castool playback of a file-name block, 280 data blocks of 254 bytes and an end block
# (16-bit mono, 22100 Hz). Prints the best of three runs of each and the ratio ferrotape / sox
# (the decoder's whole work in units of one sox pass), and checks the decoded blocks.
# Usage: bench/mo5_decode_vs_sox.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/ferrotape"
[ -x "$bin" ] || { echo "no $bin: build the ferrotape target first" >&2; exit 1; }
for tool in castool sox; do
  command -v $tool >/dev/null || { echo "$tool missing (Debian packages mame-tools, sox)" >&2; exit 1; }
done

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
source = os.path.join(work, "source.k7")
open(source, "wb").write(b"".join(b"\x01" * 16 + b for b in blocks))
wav = os.path.join(work, "tape.wav")
subprocess.run(["castool", "convert", "mo5", source, wav], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def best(command):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)

ours = best([bin, "--yes", "mo5-wav-to-k7", wav])
sox = best(["sox", wav, "-t", "raw", "-e", "unsigned-integer", "-b", "8", "-c", "1",
            os.path.join(work, "tape.raw")])
decoded = open(os.path.join(work, "tape.k7"), "rb").read()
found, pos = [], 0
while pos < len(decoded):
    leader = int.from_bytes(decoded[pos + 12:pos + 16], "little")
    start = pos + 16 + leader
    end = start + 4 + (decoded[start + 3] - 2) % 256 + 1
    found.append(decoded[start:end])
    pos = end
same = found == blocks
seconds = (os.path.getsize(wav) - 44) / 2 / 22100
print(f"recording: {seconds / 60:.1f} min, {os.path.getsize(wav)} bytes (16-bit mono, 22100 Hz)")
print(f"ferrotape mo5-wav-to-k7  {ours:.3f} s   blocks {'identical' if same else 'DIFFERENT'}")
print(f"sox to 8-bit mono raw    {sox:.3f} s")
print(f"ratio ferrotape / sox    {ours / sox:.2f}")
sys.exit(0 if same else 1)
PY
