#!/usr/bin/env bash
# Hector decoding of a ten-minute recording against sox's reduction of the same file to 8-bit
# unsigned mono raw samples (the first of the decoder's passes, alone). The recording is
# MAME's castool playback of 340 blocks of 256 bytes (16-bit mono, 44100 Hz). Prints the best
# of three runs of each and the ratio ferrotape / sox (the decoder's whole work in units of
# one sox pass), and checks that the decoded image is the one played.
# Usage: bench/hector_decode_vs_sox.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import sys
import benchlib
import tape_images

bench = benchlib.Bench.from_build_dir(tools=["castool", "sox"])
image = tape_images.hector_image()
decoded = bench.castool_decode_vs_sox("hector decoding", "hector", "hector-wav-to-k7", image)
sys.exit(0 if benchlib.check("decoded image", decoded == image) else 1)
PY
