#!/usr/bin/env bash
# Hector playback against MAME's castool on the same tape image: about ten minutes of
# recording (340 blocks of 256 bytes). Prints the best of three runs of each and the ratio
# castool / ferrotape (above 1: ours is faster).
# Usage: bench/hector_playback_vs_castool.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import benchlib
import tape_images

bench = benchlib.Bench.from_build_dir(tools=["castool"])
bench.playback_vs_castool("hector playback", "hector", "hector-k7-to-wav",
                          tape_images.hector_image())
PY
