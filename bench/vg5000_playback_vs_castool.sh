#!/usr/bin/env bash
# VG5000 playback against MAME's castool on the same tape image: four files of 29000 data bytes
# each, about ten minutes of tape. Prints the best of three runs of each and the ratio
# castool / ferrotape (above 1: ours is faster), and checks that our recording decodes back to
# the same image, byte for byte.
# Usage: bench/vg5000_playback_vs_castool.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import sys
import benchlib
import tape_images

bench = benchlib.Bench.from_build_dir(tools=["castool"])
image = tape_images.vg5000_image()
recording = bench.playback_vs_castool("vg5000 playback", "vg5k", "vg5000-k7-to-wav", image)
decoded = bench.convert("vg5000-wav-to-k7", recording)
sys.exit(0 if benchlib.check("decoded back", decoded == image, "same image") else 1)
PY
