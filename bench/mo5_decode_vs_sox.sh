#!/usr/bin/env bash
# MO5 decoding of a ten-minute recording against sox's reduction of the same file to 8-bit
# unsigned mono raw samples (the first of the decoder's passes, alone). The recording is
# MAME's castool playback of a file-name block, 280 data blocks of 254 bytes and an end block
# (16-bit mono, 22100 Hz). Prints the best of three runs of each and the ratio ferrotape / sox
# (the decoder's whole work in units of one sox pass), and checks the decoded blocks.
# Usage: bench/mo5_decode_vs_sox.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import sys
import benchlib
import tape_images

bench = benchlib.Bench.from_build_dir(tools=["castool", "sox"])
blocks = tape_images.mo5_blocks()
decoded = bench.castool_decode_vs_sox("mo5 decoding", "mo5", "mo5-wav-to-k7",
                                      tape_images.mo5_image(blocks))
sys.exit(0 if benchlib.check("decoded blocks", tape_images.mo5_decoded_blocks(decoded) == blocks)
         else 1)
PY
