#!/usr/bin/env bash
# Worn tapes: for each machine, a short tape image is played by ferrotape, made worse by the
# wear generator (bench/wear.py) and decoded with the classic front end (without the second
# decoding, --no-retry) and with the restoring one (-r). A condition passes when three seeds all
# decode to exactly the image's blocks. The SNR column is the lowest white-noise SNR (1 dB steps
# down from 24 dB) that still passes.
# Usage: bench/wear_bench.sh [build-dir] [machine...]   (default: build, all four)
PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
import os
import random
import subprocess
import sys

import alice_decode_image as alice
import benchlib
import tape_images as images
import wear

args = benchlib.script_args()
build = args[0] if args else "build"
machines = args[1:] or ["alice", "mo5", "vg5000", "hector"]
bench = benchlib.Bench(os.path.join(benchlib.ROOT, build, "ferrotape"))
SEEDS = (1, 2, 3)


def alice_tape():
    rnd = random.Random(12)
    recs = [alice.record(0x00, list(b"WEAR    ") + [0] * 7, 44100, 128)]
    recs += [alice.record(0x01, [rnd.randrange(256) for _ in range(96)], 16000 if i == 0 else 128,
                          128 if i == 0 else 0) for i in range(3)]
    recs.append(alice.record(0xFF, [], 128, 0))
    image = b"".join(recs)
    return image, lambda data: blocks_of(alice.blocks, data) == blocks_of(alice.blocks, image)


def blocks_of(reader, data):
    path = bench.write("compare.k7", data)
    try:
        return reader(path)
    except (SystemExit, IndexError):
        return None


def mo5_tape():
    rnd = random.Random(12)
    blocks = [images.mo5_block(0, b"WEAR    BIN" + bytes([2, 0, 0]))]
    blocks += [images.mo5_block(1, [rnd.randrange(256) for _ in range(96)]) for _ in range(3)]
    blocks.append(images.mo5_block(0xFF, []))

    def same(data):
        try:
            return images.mo5_decoded_blocks(data) == blocks
        except IndexError:
            return False
    return images.mo5_image(blocks), same


def vg5000_tape():
    rnd = random.Random(12)
    image = images.vg5000_tape_file(b"M", b"WEAR", [rnd.randrange(256) for _ in range(300)])
    return image, lambda data: data == image


def hector_tape():
    rnd = random.Random(12)
    image = bytearray()
    for _ in range(3):
        image.append(96)
        image += bytes(rnd.randrange(256) for _ in range(96))
    return bytes(image), lambda data: data.startswith(bytes(image))


# The machine's tapes, and its highest tone (Hz) for the band-limit condition.
MACHINES = {
    "alice": (alice_tape, 2100),
    "mo5": (mo5_tape, 1200),
    "vg5000": (vg5000_tape, 2400),
    "hector": (hector_tape, 1700),
}


def conditions(highest):
    worn = dict(band=3500, ac=300, speed=4, wow=1, flutter=0.3, snr=12, hum=-20)
    return [
        ("clean", {}),
        ("hum 0 dB", dict(hum=0)),
        ("-40 dBFS", dict(level=-40)),
        ("speed +8 %", dict(speed=8)),
        ("speed -8 %", dict(speed=-8)),
        ("wow 1.5 % flutter 0.5 %", dict(wow=1.5, flutter=0.5)),
        ("AC coupling 400 Hz", dict(ac=400)),
        (f"band {highest * 1.3:.0f} Hz", dict(band=highest * 1.3)),
        ("22050 Hz", dict(out_rate=22050)),
        ("worn mix 44.1 kHz", worn),
        ("worn mix 22.05 kHz", dict(worn, out_rate=22050)),
    ]


def decodes(machine, clean, same, options, seed, **kw):
    x, rate = clean
    y, out_rate = wear.wear(x, rate, seed=seed, **kw)
    path = bench.path(f"{machine}-worn.wav")
    wear.write_wav(path, y, out_rate)
    target = bench.output(f"{machine}-wav-to-k7", path)
    if os.path.exists(target):
        os.remove(target)
    done = subprocess.run(bench.command(f"{machine}-wav-to-k7", path, options),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(target):
        return False
    return bool(same(open(target, "rb").read()))


def passes(machine, clean, same, options, **kw):
    return all(decodes(machine, clean, same, options, seed, **kw) for seed in SEEDS)


def lowest_snr(machine, clean, same, options):
    best = None
    for snr in range(24, -1, -1):
        if not passes(machine, clean, same, options, snr=snr):
            break
        best = snr
    return "none" if best is None else f"{best} dB"


FRONT_ENDS = [("classic", ["--no-retry"]), ("restoring", ["-r"])]
for machine in machines:
    make, highest = MACHINES[machine]
    image, same = make()
    source = bench.write(f"{machine}.k7", image)
    benchlib.run(bench.command(f"{machine}-k7-to-wav", source))
    clean = wear.read_wav(bench.output(f"{machine}-k7-to-wav", source))
    print(f"\n### {machine}: {len(clean[0]) / clean[1]:.1f} s of tape\n")
    print("| condition | " + " | ".join(name for name, _ in FRONT_ENDS) + " |")
    print("|---|" + "---|" * len(FRONT_ENDS))
    print("| lowest SNR (3 seeds) | " +
          " | ".join(lowest_snr(machine, clean, same, o) for _, o in FRONT_ENDS) + " |")
    for label, kw in conditions(highest):
        cells = ["pass" if passes(machine, clean, same, o, **kw) else "FAIL" for _, o in FRONT_ENDS]
        print(f"| {label} | " + " | ".join(cells) + " |", flush=True)
PY
