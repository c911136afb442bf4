#!/usr/bin/env bash
# Times one decoding conversion of ferrotape on a recording against sox reducing the same
# recording to 8-bit unsigned mono raw samples (one pass, the first of the decoder's stages),
# and reports the decoder's peak memory. Any machine's decoder can be measured this way.
#
# Usage: bench/decode_vs_sox.sh CONVERSION RECORDING.wav [ferrotape options, e.g. -f -p]
# Environment: FERROTAPE (default: build/ferrotape), RUNS (default 3, the best run counts),
#              KEEP=dir: leave the decoded image there.
# Prints the best time of each, the ratio ferrotape / sox and the peak resident memory of one
# decode; exits 1 when the conversion does not end without error.
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import os
import shutil
import benchlib

args = benchlib.script_args()
if len(args) < 2:
    benchlib.usage()
conversion, recording, options = args[0], os.path.realpath(args[1]), args[2:]
binary = os.environ.get("FERROTAPE") or os.path.join(benchlib.ROOT, "build", "ferrotape")
bench = benchlib.Bench(binary, tools=["sox", "/usr/bin/time"])
# The decoder writes its image beside the recording: decode a link in the work directory.
wav = bench.path("tape.wav")
os.symlink(recording, wav)
benchlib.row("file", recording)
bench.decode_vs_sox(f"{conversion} {' '.join(options)}".strip(), conversion, wav, options,
                    memory=True)
if os.environ.get("KEEP"):
    shutil.copy(bench.output(conversion, wav), os.environ["KEEP"])
PY
