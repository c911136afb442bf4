#!/usr/bin/env bash
# How much white noise the Alice decoder survives: a short recording (a file of a name block,
# data blocks of 255 bytes and an end block, played by ferrotape, 16-bit mono at half of full
# scale) gets Gaussian white noise added at a signal-to-noise ratio stepped down in 2 dB, with
# three noise seeds per step, and is decoded with and without the filter. A step counts only
# when every seed decodes to exactly the image's blocks.
# SNR = RMS of the tape signal (silences left out) over RMS of the noise, in dB.
# Usage: bench/alice_decode_snr.sh [build-dir]   (default: build)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import array
import math
import os
import random
import subprocess
import wave
import alice_decode_image as alice
import benchlib

bench = benchlib.Bench.from_build_dir()
image = bench.path("clean.k7")
alice.make(12, image, 3)
expected = alice.blocks(image)
benchlib.run(bench.command("alice-k7-to-wav", image))
with wave.open(bench.path("clean.wav")) as w:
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
    path = bench.path("noisy.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(noisy.tobytes())
    decoded = bench.output("alice-wav-to-k7", path)
    # A decode that writes nothing must not pass on the image of the step before.
    if os.path.exists(decoded):
        os.remove(decoded)
    done = subprocess.run(bench.command("alice-wav-to-k7", path, options),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        return False
    try:
        return alice.blocks(decoded) == expected
    except SystemExit:  # not a whole image
        return False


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
found = {name: f"{value} dB" if value is not None else "none" for name, value in lowest.items()}
for name in ("plain", "filtered"):
    print(f"lowest SNR decoded whole ({name}): {found[name]}")
benchlib.summary("alice noise tolerance (lowest SNR, 3 seeds)",
                 f"plain {found['plain']}, filtered {found['filtered']}")
PY
