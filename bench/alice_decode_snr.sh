#!/usr/bin/env bash
# How much white noise the Alice decoder survives: a short recording (a file of a name block,
# data blocks of 255 bytes and an end block, played by ferrotape, 16-bit mono at half of full
# scale) gets Gaussian white noise added at a signal-to-noise ratio stepped down in 2 dB, with
# three noise seeds per step, and is decoded with and without the filter. A step counts only
# when every seed decodes to exactly the image's blocks.
# SNR = RMS of the tape signal (silences left out) over RMS of the noise, in dB.
# Usage: bench/alice_decode_snr.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$PWD/$build/ferrotape"
[ -x "$bin" ] || { echo "no $bin: build the ferrotape target first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 bench/alice_decode_image.py make 12 "$work/clean.k7" 3
"$bin" --yes alice-k7-to-wav "$work/clean.k7" >/dev/null

/usr/bin/python3 - "$bin" "$work" <<'PY'
import array, math, os, random, subprocess, sys, wave
bin, work = sys.argv[1], sys.argv[2]
with wave.open(os.path.join(work, "clean.wav")) as w:
    clean = w.readframes(w.getnframes())
# 8-bit playback to 16-bit at half of full scale.
signal = [(b - 128) * 128 for b in clean]
tape = [s for s in signal if s != 0]
rms = math.sqrt(sum(s * s for s in tape) / len(tape))

def decodes_whole(snr, seed, options):
    rnd = random.Random(seed)
    sigma = rms / 10 ** (snr / 20)
    noisy = array.array("h", (max(-32768, min(32767, round(s + rnd.gauss(0, sigma))))
                              for s in signal))
    path = os.path.join(work, "noisy.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(noisy.tobytes())
    done = subprocess.run([bin, "--yes", *options, "alice-wav-to-k7", path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        return False
    same = subprocess.run(["/usr/bin/python3", "bench/alice_decode_image.py", "compare",
                           os.path.join(work, "clean.k7"), os.path.join(work, "noisy.k7")],
                          stdout=subprocess.DEVNULL)
    return same.returncode == 0

print(f"recording: {len(signal) / 44100:.1f} s, tape signal RMS {rms:.0f} of 32768")
print("SNR dB   whole decodes of 3: plain  filtered")
lowest = {"plain": None, "filtered": None}
failed = {"plain": False, "filtered": False}
for snr in range(30, -1, -2):
    row = []
    for name, options in (("plain", []), ("filtered", ["-f"])):
        whole = sum(decodes_whole(snr, seed, options) for seed in (1, 2, 3))
        row.append(whole)
        if whole == 3 and not failed[name]:
            lowest[name] = snr
        elif whole < 3:
            failed[name] = True
    print(f"{snr:6d}   {row[0]:>31d}  {row[1]:>8d}")
    if failed["plain"] and failed["filtered"] and row == [0, 0]:
        break
for name in ("plain", "filtered"):
    value = lowest[name]
    print(f"lowest SNR decoded whole ({name}): " + (f"{value} dB" if value is not None else "none"))
PY
