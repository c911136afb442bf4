#!/usr/bin/python3
"""Block success of two builds under white noise and lossy copies, tape by tape.

  noise_codec_bench.py REF_BIN NEW_BIN WORKDIR [--seeds N] [--machines alice,mo5,...]
                       [--codecs] [--noise] [--salvage]

Each machine has more than one tape (short, long, several files), played by REF_BIN. --noise:
each tape gets white noise at an SNR drawn at random from 0 to 14 dB (relative to the tape
signal's RMS, silences left out: wear.py's measure), one draw per seed, decoded by both builds
in the default run and with -r (--salvage: and -r -s). --codecs: MP3 at 32, 64, 128 kbit/s and Ogg Vorbis q0, q2, q5
copies made by sox, decoded the same way. A block counts as read when its bytes (from the block
head to its checksum) appear in the decoded image; a run that ends 0 with a block missing is a
silent loss. Prints one line per case and a summary.
"""
import argparse
import os
import random
import subprocess
import sys

import numpy as np

import alice_decode_image as alice
import tape_images as images
import wear

DECODER = {"alice": "alice-wav-to-k7", "mo5": "mo5-wav-to-k7", "to7": "to7-wav-to-k7",
           "vg5000": "vg5000-wav-to-k7", "hector": "hector-wav-to-k7"}
PLAYER = {"alice": "alice-k7-to-wav", "mo5": "mo5-k7-to-wav", "to7": "to7-k7-to-wav",
          "vg5000": "vg5000-k7-to-wav", "hector": "hector-k7-to-wav"}


def alice_tapes(rnd):
    def tape(files, blocks, size):
        recs, pieces = [], []
        for f in range(files):
            name = list(b"T%03d%04d" % (rnd.randrange(1000), f)) + [0] * 7
            recs.append(alice.record(0x00, name, 44100, 128))
            for i in range(blocks):
                payload = [rnd.randrange(256) for _ in range(size)]
                recs.append(alice.record(0x01, payload, 16000 if i == 0 else 128,
                                         128 if i == 0 else 0))
            recs.append(alice.record(0xFF, [], 128, 0))
        for r in recs:
            pieces.append(r[17:17 + 3 + r[19] + 1])  # 0x3C, type, length, payload, checksum
        return b"".join(recs), pieces
    return {"short": tape(1, 3, 96), "long": tape(1, 100, 255), "multi": tape(3, 4, 200)}


def mo5_tapes(rnd):
    def tape(files, blocks, size):
        bl = []
        for f in range(files):
            bl.append(images.mo5_block(0, b"FILE%04dBIN" % f + bytes([2, 0, 0])))
            bl += [images.mo5_block(1, [rnd.randrange(256) for _ in range(size)])
                   for _ in range(blocks)]
            bl.append(images.mo5_block(0xFF, []))
        return images.mo5_image(bl), bl
    return {"short": tape(1, 3, 96), "long": tape(1, 30, 250), "multi": tape(3, 4, 200)}


def to7_tapes(rnd):
    def tape(files, blocks, size):
        bl = []
        for f in range(files):
            bl.append(images.to7_block(0, b"FILE%04dBIN" % f + bytes([2, 0, 0xFF, 0, 0, 0, 0, 0, 0])))
            bl += [images.to7_block(1, [rnd.randrange(256) for _ in range(size)])
                   for _ in range(blocks)]
            bl.append(images.to7_block(0xFF, []))
        return images.to7_image(bl), [b[1:] for b in bl]
    return {"short": tape(1, 3, 96), "long": tape(1, 20, 255), "multi": tape(3, 3, 200)}


def vg5000_tapes(rnd):
    def tape(sizes):
        data = [bytes(rnd.randrange(256) for _ in range(n)) for n in sizes]
        image = b"".join(images.vg5000_tape_file(b"M", b"P%d" % i, list(d))
                         for i, d in enumerate(data))
        return image, data
    return {"short": tape([300]), "multi": tape([2500, 1200, 20])}


def hector_tapes(rnd):
    def tape(sizes):
        image, pieces = bytearray(), []
        for n in sizes:
            payload = bytes(rnd.randrange(256) for _ in range(n))
            image.append(n & 0xFF)
            image += payload
            pieces.append(payload)
        return bytes(image), pieces
    return {"short": tape([96, 96, 96]), "long": tape([256] * 12 + [17, 1, 200])}


TAPES = {"alice": alice_tapes, "mo5": mo5_tapes, "to7": to7_tapes, "vg5000": vg5000_tapes,
         "hector": hector_tapes}


def run(binary, conversion, options, inp, out):
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([binary, "-y", *options, "-o", out, conversion, inp],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout.decode("cp1252", "replace")


def found(out, pieces):
    if not os.path.exists(out):
        return 0
    data = open(out, "rb").read()
    return sum(1 for p in pieces if p in data)


def decode_both(args, machine, inp, pieces, tag, totals):
    cells = []
    for options in args.option_sets:
        row = []
        for side, binary in (("ref", args.ref), ("new", args.new)):
            out = inp + ".%s%s.k7" % (side, "".join(options).replace("-", ""))
            rc, log = run(binary, DECODER[machine], options, inp, out)
            got = found(out, pieces)
            silent = rc == 0 and got < len(pieces)
            key = (machine, tag, " ".join(options) or "default", side)
            t = totals.setdefault(key, [0, 0, 0, 0])
            t[0] += got
            t[1] += len(pieces)
            t[2] += silent
            t[3] += got == len(pieces)
            row.append("%d%s" % (got, "!" if silent else ""))
            if args.logs:
                open(out + ".log", "w").write(log)
        cells.append("/".join(row))
    return cells


def main():
    p = argparse.ArgumentParser()
    p.add_argument("ref")
    p.add_argument("new")
    p.add_argument("work")
    p.add_argument("--seeds", type=int, default=3)
    p.add_argument("--machines", default="alice,mo5,to7,vg5000,hector")
    p.add_argument("--noise", action="store_true")
    p.add_argument("--codecs", action="store_true")
    p.add_argument("--low", type=float, default=0.0)
    p.add_argument("--high", type=float, default=14.0)
    p.add_argument("--logs", action="store_true")
    p.add_argument("--salvage", action="store_true", help="also -r -s")
    args = p.parse_args()
    args.option_sets = [[], ["-r"]] + ([["-r", "-s"]] if args.salvage else [])
    os.makedirs(args.work, exist_ok=True)
    totals = {}
    rnd = random.Random(2101)
    for machine in args.machines.split(","):
        for name, (image, pieces) in TAPES[machine](rnd).items():
            base = os.path.join(args.work, "%s-%s" % (machine, name))
            open(base + ".k7", "wb").write(image)
            subprocess.run([args.ref, "-y", "-q", "-o", base + ".wav", PLAYER[machine],
                            base + ".k7"], check=True, stdout=subprocess.DEVNULL)
            x, rate = wear.read_wav(base + ".wav")
            if args.noise:
                for seed in range(args.seeds):
                    snr = round(rnd.uniform(args.low, args.high), 1)
                    y, r = wear.wear(x, rate, snr=snr, seed=1000 + seed)
                    inp = "%s-n%d.wav" % (base, seed)
                    wear.write_wav(inp, y, r)
                    cells = decode_both(args, machine, inp, pieces, "noise", totals)
                    print("%-7s %-6s snr %5.1f  of %3d  ref/new: %s"
                          % (machine, name, snr, len(pieces), "  ".join(cells)), flush=True)
            if args.codecs:
                for codec, ext, opt in (("mp3-32", "mp3", "32"), ("mp3-64", "mp3", "64"),
                                        ("mp3-128", "mp3", "128"), ("ogg-q0", "ogg", "0"),
                                        ("ogg-q2", "ogg", "2"), ("ogg-q5", "ogg", "5")):
                    inp = "%s-%s.%s" % (base, codec, ext)
                    subprocess.run(["sox", "-R", "-V1", base + ".wav", "-C", opt, inp],
                                   check=True)
                    cells = decode_both(args, machine, inp, pieces, codec, totals)
                    print("%-7s %-6s %-8s of %3d  ref/new: %s"
                          % (machine, name, codec, len(pieces), "  ".join(cells)), flush=True)
    print()
    print("machine condition front  ref(blocks, whole tapes, silent)  new(...)")
    keys = sorted({k[:3] for k in totals})
    for k in keys:
        r = totals.get(k + ("ref",))
        n = totals.get(k + ("new",))
        print("%-7s %-8s %-8s %4d/%-4d whole %2d silent %d   %4d/%-4d whole %2d silent %d"
              % (*k, r[0], r[1], r[3], r[2], n[0], n[1], n[3], n[2]))


if __name__ == "__main__":
    sys.exit(main())
