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
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,12p' "$0" >&2; exit 64; }
conversion=$1
recording=$(realpath "$2")
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${FERROTAPE:-$root/build/ferrotape}
[ -x "$bin" ] || { echo "no $bin: build the ferrotape target first (or set FERROTAPE)" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox missing (Debian package sox)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The decoder writes its image beside the recording: decode a link in the work directory.
ln -s "$recording" "$work/tape.wav"

/usr/bin/python3 - "$bin" "$work" "$conversion" "${RUNS:-3}" "$@" <<'PY'
import os, re, subprocess, sys, time
bin, work, conversion, runs, options = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:]
wav = os.path.join(work, "tape.wav")
ours_command = [bin, "--yes", *options, conversion, wav]
sox_command = ["sox", wav, "-t", "raw", "-e", "unsigned-integer", "-b", "8", "-c", "1",
               os.path.join(work, "tape.raw")]

def best(command):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        times.append(time.perf_counter() - start)
        if done.returncode != 0:
            sys.stdout.write(done.stdout.decode("cp1252", "replace"))
            sys.exit(f"{command[0]} failed with status {done.returncode}")
    return min(times)

ours = best(ours_command)
sox = best(sox_command)
measured = subprocess.run(["/usr/bin/time", "-v", *ours_command], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", measured.stderr).group(1))
size = os.path.getsize(wav)
print(f"recording                {os.path.realpath(wav)} ({size / 1e6:.1f} MB)")
print(f"ferrotape {' '.join(options + [conversion]):<14} {ours:.3f} s (best of {runs})")
print(f"sox to 8-bit mono raw    {sox:.3f} s (best of {runs})")
print(f"ratio ferrotape / sox    {ours / sox:.2f}")
print(f"peak memory (ferrotape)  {peak / 1024:.1f} MB")
PY
if [ -n "${KEEP:-}" ]; then cp "$work"/tape.k7 "$KEEP"/; fi
