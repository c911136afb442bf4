#!/usr/bin/env bash
# TO7/TO8 decoding of an 11-minute recording against sox's reduction of the same file to
# 8-bit unsigned mono raw samples (the first of the decoder's passes, alone). The recording is
# MAME's castool playback of a file-name block, 256 data blocks of 255 bytes and an end block
# (16-bit mono, 30000 Hz). Prints the best of three runs of each and the ratio ferrotape / sox
# (the decoder's whole work in units of one sox pass), and checks the decoded image.
# Usage: bench/to7_decode_vs_sox.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import sys
import benchlib
import tape_images

bench = benchlib.Bench.from_build_dir(tools=["castool", "sox"])
image = tape_images.to7_image(tape_images.to7_blocks())
decoded = bench.castool_decode_vs_sox("to7 decoding", "to7", "to7-wav-to-k7", image)
sys.exit(0 if benchlib.check("decoded image", decoded == image) else 1)
PY
