#!/usr/bin/env bash
# Alice decoding benchmark: a ten-minute 16-bit stereo 44100 Hz recording (about 106 MB) made
# by our own playback of a generated tape image, decoded with the filter on, against sox
# reducing the same file to 8-bit unsigned mono raw samples (median of 5 side-by-side pairs,
# goal: ratio 0.5 or less); the same recording as 24-bit FLAC, the same way; then the
# decoder's peak memory on a recording twice as long, which must stay under 16 MB whatever the
# length.
# Usage: bench/alice_decode.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import os
import sys
import alice_decode_image as alice
import alice_recording as recordings
import benchlib

LIMIT_KB = recordings.LIMIT_KB
bench = benchlib.Bench.from_build_dir(tools=["sox", "/usr/bin/time"])
RATIO_GOAL = 0.5


def paired(benchmark, image, path):
    recordings.paired(bench, benchmark, image, path, ["-f"], RATIO_GOAL)


image, wav = recordings.recording(bench, 600, "ten")
print("== 10 minutes, 16-bit stereo 44100 Hz, filter on")
paired("alice decoding, 10 min, -f", image, wav)
print("== the same recording as 24-bit FLAC, filter on")
flac = bench.path("ten.flac")
benchlib.run(["sox", "-V1", wav, "-b", "24", flac])
os.remove(wav)
paired("alice decoding, 10 min FLAC 24-bit, -f", image, flac)
os.remove(flac)

image, wav = recordings.recording(bench, 1200, "twenty")
print("== 20 minutes: peak memory")
decoded = bench.output("alice-wav-to-k7", wav)
peak = benchlib.peak_memory_kb(bench.command("alice-wav-to-k7", wav, ["-f"]))
benchlib.row("recording", benchlib.describe_wav(wav))
benchlib.row("peak memory (ferrotape)", f"{peak / 1024:.1f} MB ({peak} kB)")
benchlib.summary("alice decoding, 20 min: peak memory", f"{peak / 1024:.1f} MB",
                 f"limit {LIMIT_KB // 1024} MB")
if alice.compare(image, decoded) != 0:
    sys.exit(1)
if peak >= LIMIT_KB:
    benchlib.fail(f"peak memory is {LIMIT_KB // 1024} MB or more")
PY
