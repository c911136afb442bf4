#!/usr/bin/env bash
# The restoring front end's speed: the ten-minute 16-bit stereo 44100 Hz Alice recording of
# alice_decode.sh decoded with -r, against sox reducing the same file to 8-bit unsigned mono raw
# samples (median of 5 side-by-side pairs; goal: ratio 1.0 or less), and its peak memory
# (limit 16 MB).
# Usage: bench/restore_decode.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import alice_recording as recordings
import benchlib

bench = benchlib.Bench.from_build_dir(tools=["sox", "/usr/bin/time"])
image, wav = recordings.recording(bench, 600, "ten")
print("== 10 minutes, 16-bit stereo 44100 Hz, restoring front end")
recordings.paired(bench, "alice decoding, 10 min, -r", image, wav, ["-r"], 1.0)
PY
