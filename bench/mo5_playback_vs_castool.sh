#!/usr/bin/env bash
# MO5 playback against MAME's castool on the same raw tape image: a file-name block, 280 data
# blocks of 254 bytes and an end block, about ten minutes of tape. Prints the best of three
# runs of each and the ratio castool / ferrotape (above 1: ours is faster), and checks that
# our recording decodes back to the blocks of the image.
# Usage: bench/mo5_playback_vs_castool.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import sys
import benchlib
import tape_images

bench = benchlib.Bench.from_build_dir(tools=["castool"])
blocks = tape_images.mo5_blocks()
recording = bench.playback_vs_castool("mo5 playback", "mo5", "mo5-k7-to-wav",
                                      tape_images.mo5_image(blocks))
decoded = tape_images.mo5_decoded_blocks(bench.convert("mo5-wav-to-k7", recording))
sys.exit(0 if benchlib.check("decoded back", decoded == blocks, "same blocks") else 1)
PY
