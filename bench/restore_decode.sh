#!/usr/bin/env bash
# The restoring front end's speed: the ten-minute 16-bit stereo 44100 Hz Alice recording of
# alice_decode.sh decoded with -r, against sox reducing the same file to 8-bit unsigned mono raw
# samples (median of 5 side-by-side pairs; goal: ratio 1.0 or less), and its peak memory
# (limit 16 MB).
# Usage: bench/restore_decode.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import os
import sys
import alice_decode_image as alice
import benchlib

LIMIT_KB = 16 * 1024
RATIO_GOAL = 1.0
bench = benchlib.Bench.from_build_dir(tools=["sox", "/usr/bin/time"])

image = bench.path("ten.k7")
alice.make(600, image, 1)
benchlib.run(bench.command("alice-k7-to-wav", image))
played = bench.path("ten.wav")
wav = bench.path("ten-16.wav")
benchlib.run(["sox", "-V1", "-D", played, "-b", "16", "-c", "2", wav, "pad", "0", "5",
              "trim", "0", "600"])
os.remove(played)

print("== 10 minutes, 16-bit stereo 44100 Hz, restoring front end")
ratio, peak = bench.decode_vs_sox_paired("alice decoding, 10 min, -r", "alice-wav-to-k7", wav,
                                         ["-r"])
if ratio > RATIO_GOAL:
    benchlib.row("goal", f"ratio above {RATIO_GOAL} (a loaded machine? run again)")
if alice.compare(image, bench.output("alice-wav-to-k7", wav)) != 0:
    sys.exit(1)
if peak >= LIMIT_KB:
    benchlib.fail(f"peak memory is {LIMIT_KB // 1024} MB or more")
PY
