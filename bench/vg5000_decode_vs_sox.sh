#!/usr/bin/env bash
# VG5000 decoding of a ten-minute recording against sox's reduction of the same file to 8-bit
# unsigned mono raw samples (the first of the decoder's passes, alone). The recording is MAME's
# castool playback of four files of 29000 data bytes each (16-bit mono, 44100 Hz). Prints the
# best of three runs of each and the ratio ferrotape / sox (the decoder's whole work in units of
# one sox pass), and checks that the decoded image is the source image, byte for byte.
# Usage: bench/vg5000_decode_vs_sox.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import sys
import benchlib
import tape_images

bench = benchlib.Bench.from_build_dir(tools=["castool", "sox"])
image = tape_images.vg5000_image()
decoded = bench.castool_decode_vs_sox("vg5000 decoding", "vg5k", "vg5000-wav-to-k7", image)
sys.exit(0 if benchlib.check("decoded image", decoded == image) else 1)
PY
