#!/usr/bin/env bash
# TO7/TO8 playback against MAME's castool on the same tape image: a file-name block, 256 data
# blocks of 255 bytes (64 KB) and an end block, about 11 minutes of tape. Prints the best of
# three runs of each and the ratio castool / ferrotape (above 1: ours is faster), and checks
# that our recording decodes back to the image.
# Usage: bench/to7_playback_vs_castool.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import sys
import benchlib
import tape_images

bench = benchlib.Bench.from_build_dir(tools=["castool"])
image = tape_images.to7_image(tape_images.to7_blocks())
recording = bench.playback_vs_castool("to7 playback", "to7", "to7-k7-to-wav", image)
decoded = bench.convert("to7-wav-to-k7", recording)
sys.exit(0 if benchlib.check("decoded back", decoded == image, "same image") else 1)
PY
