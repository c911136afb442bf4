#!/usr/bin/env bash
# VG5000 decoding of a ten-minute recording against sox's reduction of the same file to 8-bit
# unsigned mono raw samples (the first of the decoder's passes, alone). The recording is MAME's
# castool playback of four files of 29000 data bytes each (16-bit mono, 44100 Hz). Prints the
# best of three runs of each and the ratio ferrotape / sox (the decoder's whole work in units of
# one sox pass), and checks that the decoded image is the source image, byte for byte.
# Usage: bench/vg5000_decode_vs_sox.sh [build-dir]   (default: build)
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

def tape_file(kind, name, data):
    n, checksum = len(data), sum(data) & 0xFFFF
    header = (b"\xD3" * 10 + kind + name.ljust(7, b"\0") + bytes(10) +
              bytes([n & 0xFF, n >> 8, checksum & 0xFF, checksum >> 8]))
    return header + b"\xD6" * 10 + bytes(data) + bytes(10)

random.seed(5)
image = b"".join(tape_file(b"M", b"BENCH%d" % i, [random.randrange(256) for _ in range(29000)])
                 for i in range(4))
source = os.path.join(work, "source.k7")
open(source, "wb").write(image)
wav = os.path.join(work, "tape.wav")
subprocess.run(["castool", "convert", "vg5k", source, wav], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def best(command):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)

ours = best([bin, "--yes", "vg5000-wav-to-k7", wav])
sox = best(["sox", wav, "-t", "raw", "-e", "unsigned-integer", "-b", "8", "-c", "1",
            os.path.join(work, "tape.raw")])
same = open(os.path.join(work, "tape.k7"), "rb").read() == image
seconds = (os.path.getsize(wav) - 44) / 2 / 44100
print(f"recording: {seconds / 60:.1f} min, {os.path.getsize(wav)} bytes (16-bit mono, 44100 Hz)")
print(f"ferrotape vg5000-wav-to-k7  {ours:.3f} s   image {'identical' if same else 'DIFFERENT'}")
print(f"sox to 8-bit mono raw       {sox:.3f} s")
print(f"ratio ferrotape / sox       {ours / sox:.2f}")
sys.exit(0 if same else 1)
PY
