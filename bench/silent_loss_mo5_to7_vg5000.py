#!/usr/bin/python3
"""Silent losses of the MO5, TO7 and VG5000 decoders: runs that end well (exit 0) with an image
whose blocks are not the tape's.

Usage: bench/silent_loss_mo5_to7_vg5000.py BIN [BIN...] [--seeds N] [--jobs N]

For each seed and machine it makes three tapes (short, long, several files) with random
contents, plays each with the first BIN, wears each recording under one condition drawn at
random (white noise over the whole band at 3 to 14 dB below the tape signal's RMS; dips of 10 to
25 dB lasting 5 to 100 ms under 26 dB hiss; 1 ms clicks at three times the signal, 20 to 40 a
minute), decodes it with every BIN, by default and with -r, and compares the blocks decoded
with the tape's. Prints, per machine, binary and run: recordings, runs ending 0 with every block,
runs ending 0 with blocks wrong or missing (silent losses), runs ending with an error.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ProcessPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tape_images as images  # noqa: E402


def mo5_tapes(rnd):
    def data(n):
        return [rnd.randrange(256) for _ in range(n)]

    def file(name, count, size):
        blocks = [images.mo5_block(0, name.ljust(11)[:11] + bytes([2, 0, 0]))]
        blocks += [images.mo5_block(1, data(size), (size + 2) & 0xFF) for _ in range(count)]
        return blocks + [images.mo5_block(0xFF, [])]

    return {"short": file(b"SHORT   BIN", 2, 80),
            "long": file(b"LONG    BIN", 24, 254),
            "files": file(b"ONE     BAS", 4, 200) + file(b"TWO     BIN", 5, 254) +
            file(b"THREE   DAT", 1, 17)}


def to7_tapes(rnd):
    def data(n):
        return [rnd.randrange(256) for _ in range(n)]

    def file(name, count, size):
        blocks = [images.to7_block(0, name.ljust(11)[:11] + bytes([2, 0, 0xFF, 0, 0, 0, 0, 0, 0]))]
        blocks += [images.to7_block(1, data(size)) for _ in range(count)]
        return blocks + [images.to7_block(0xFF, [])]

    return {"short": file(b"SHORT   BIN", 2, 80),
            "long": file(b"LONG    BIN", 20, 255),
            "files": file(b"ONE     BAS", 3, 200) + file(b"TWO     BIN", 4, 255) +
            file(b"THREE   DAT", 1, 17)}


def vg5000_tapes(rnd):
    def file(name, size):
        return images.vg5000_tape_file(b"M", name, [rnd.randrange(256) for _ in range(size)])

    # A VG5000 file is a header and a data block: the blocks compared are whole files.
    return {"short": [file(b"SHORT", 300)],
            "long": [file(b"LONG", 6000)],
            "files": [file(b"ONE", 1500), file(b"TWO", 900), file(b"TINY", 12), file(b"END", 400)]}


def mo5_decoded(image):
    return images.mo5_decoded_blocks(image)


def to7_decoded(image):
    blocks, pos = [], 0
    while pos < len(image):
        if image[pos] == 0xFF:
            pos += 1
            continue
        if image[pos:pos + 2] != b"\x01\x3c" or pos + 4 > len(image):
            blocks.append(bytes(image[pos:]))  # not a block as the decoder writes them
            break
        end = pos + 4 + image[pos + 3] + 1
        blocks.append(bytes(image[pos:end]))
        pos = end
    return blocks


def vg5000_decoded(image):
    return [bytes(image)]


MACHINES = {
    "mo5": (mo5_tapes, lambda blocks: images.mo5_image(blocks), mo5_decoded, "mo5"),
    "to7": (to7_tapes, lambda blocks: images.to7_image(blocks), to7_decoded, "to7"),
    "vg5000": (vg5000_tapes, lambda files: b"".join(files), vg5000_decoded, "vg5000"),
}


def truth(machine, blocks):
    if machine == "vg5000":
        return [b"".join(blocks)]
    return [bytes(b) for b in blocks]


def read_wav(path):
    with wave.open(path, "rb") as w:
        rate, width, frames = w.getframerate(), w.getsampwidth(), w.readframes(w.getnframes())
    assert width == 1
    return rate, (np.frombuffer(frames, np.uint8).astype(np.float64) - 127.5) / 127.5


def write_wav(path, rate, x):
    pcm = np.clip(x * 0.3, -1, 1)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((pcm * 32767).astype("<i2").tobytes())


def wear(x, rate, rnd):
    """One condition drawn at random; returns the worn signal and its description."""
    gen = np.random.default_rng(rnd.randrange(1 << 30))
    present = np.abs(x) > 0.05
    rms = float(np.sqrt(np.mean(x[present] ** 2))) if present.any() else 1.0
    kind = rnd.choice(["noise", "noise", "dips", "clicks"])
    y = x.copy()
    if kind == "noise":
        snr = rnd.uniform(3, 14)
        y += gen.normal(0, rms / 10 ** (snr / 20), len(y))
        return y, f"noise {snr:.1f} dB"
    if kind == "dips":
        count = rnd.randint(2, 6)
        for _ in range(count):
            length = int(rnd.uniform(0.005, 0.1) * rate)
            depth = 10 ** (-rnd.uniform(10, 25) / 20)
            at = rnd.randrange(max(1, len(y) - length))
            y[at:at + length] *= depth
        y += gen.normal(0, rms / 10 ** (26 / 20), len(y))
        return y, f"{count} dips"
    per_minute = rnd.randint(20, 40)
    count = max(1, int(per_minute * len(y) / rate / 60))
    for _ in range(count):
        at = rnd.randrange(len(y) - rate // 1000)
        y[at:at + rate // 1000] += rms * 3 * rnd.choice([-1, 1])
    return y, f"{count} clicks"


def run(bin_path, options, wav, out):
    if os.path.exists(out):
        os.remove(out)
    machine = os.path.basename(wav).split("-")[0]
    rc = subprocess.run([bin_path, "-y", "-q", *options, "-o", out, f"{machine}-wav-to-k7", wav],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    image = open(out, "rb").read() if os.path.exists(out) else b""
    return rc, image


def one(job):
    machine, tape, seed, bins, work = job
    tapes, pack, decoded, _ = MACHINES[machine]
    rnd = random.Random(f"{machine}-{tape}-{seed}")
    blocks = tapes(rnd)[tape]
    stem = os.path.join(work, f"{machine}-{tape}-{seed}")
    with open(stem + ".k7", "wb") as f:
        f.write(pack(blocks))
    subprocess.run([bins[0], "-y", "-q", "-o", stem + ".wav", f"{machine}-k7-to-wav", stem + ".k7"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rate, x = read_wav(stem + ".wav")
    y, condition = wear(x, rate, rnd)
    write_wav(stem + "-worn.wav", rate, y)
    expected = truth(machine, blocks)
    results = []
    for b, bin_path in enumerate(bins):
        for mode, options in (("default", []), ("-r", ["-r"])):
            rc, image = run(bin_path, options, stem + "-worn.wav", f"{stem}-{b}{mode}.k7")
            whole = decoded(image) == expected if image else False
            results.append((b, mode, rc, whole))
    return machine, tape, seed, condition, results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bins", nargs="+")
    ap.add_argument("--seeds", type=int, default=6)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--keep", help="a folder to keep the recordings and images in")
    ap.add_argument("--only", help="machine-tape-seed: that recording alone")
    a = ap.parse_args()
    bins = [os.path.abspath(b) for b in a.bins]
    with tempfile.TemporaryDirectory() as scratch:
        work = a.keep or scratch
        os.makedirs(work, exist_ok=True)
        jobs = [(m, t, s, bins, work) for m in MACHINES for t in ("short", "long", "files")
                for s in range(a.seeds) if not a.only or a.only == f"{m}-{t}-{s}"]
        with ProcessPoolExecutor(a.jobs) as pool:
            done = list(pool.map(one, jobs))
    table = {}
    for machine, tape, seed, condition, results in done:
        for b, mode, rc, whole in results:
            row = table.setdefault((machine, b, mode), [0, 0, 0, 0])
            row[0] += 1
            if rc == 0 and whole:
                row[1] += 1
            elif rc == 0:
                row[2] += 1
            else:
                row[3] += 1
            if a.verbose and rc == 0 and not whole:
                print(f"silent loss: {machine} {tape} seed {seed} ({condition}) "
                      f"{bins[b]} {mode}")
    print("machine  binary                          run      recordings  whole  SILENT  errors")
    for (machine, b, mode), (n, whole, silent, errors) in sorted(table.items()):
        print(f"{machine:8} {bins[b][-30:]:31} {mode:8} {n:10} {whole:6} {silent:7} {errors:7}")


if __name__ == "__main__":
    main()
