#!/usr/bin/python3
"""Writes the clean tapes of every machine and what a build gives for them.

  make_expected.py BIN

In this folder: the tape images made here from fixed seeds; for each of them and for the real
images and the sample of the repository (REAL), and for each set of decoding options (none,
-r), the log BIN prints when it decodes BIN's own playback of the image (NAME.log, NAME.r.log)
and the image it writes (NAME.out, NAME.r.out). tests/decoding/clean_accounting_test.cpp
plays and decodes the same images with the build under test and expects the same logs and
images: run this with the build the logs must stay as.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
MACHINES = {"alice": ("alice-k7-to-wav", "alice-wav-to-k7"),
            "mo5": ("mo5-k7-to-wav", "mo5-wav-to-k7"),
            "to7": ("to7-k7-to-wav", "to7-wav-to-k7"),
            "vg5000": ("vg5000-k7-to-wav", "vg5000-wav-to-k7"),
            "bcode": ("vg5000-bcode-to-wav", "vg5000-wav-to-bcode"),
            "hector": ("hector-k7-to-wav", "hector-wav-to-k7")}
OPTIONS = {"": [], ".r": ["-r"]}
# Images of the repository played as they are: the sample and the real images of tests/data.
REAL = {"alice-hello": "samples/alice/hello.k7", "mo5-mabool": "tests/data/mo5-mabool-thomson-r1.k7",
        "vg5000-mabool": "tests/data/vg5000-mabool-1.k7"}


def alice_record(kind, payload, silence, leader):
    checksum = (kind + len(payload) + sum(payload)) & 0xFF
    return (b"ALK7" + struct.pack("<iii", 0, silence, leader) +
            bytes([0x55, 0x3C, kind, len(payload)]) + bytes(payload) + bytes([checksum, 0x55]))


def alice_file(rnd, name, sizes):
    recs = [alice_record(0x00, list(name.ljust(8).encode()) + [0] * 7, 44100, 128)]
    for i, size in enumerate(sizes):
        recs.append(alice_record(0x01, [rnd.randrange(256) for _ in range(size)],
                                 16000 if i == 0 else 128, 128 if i == 0 else 0))
    recs.append(alice_record(0xFF, [], 128, 0))
    return b"".join(recs)


def mo5_block(kind, payload):
    return (bytes([0x3C, 0x5A, kind, (len(payload) + 2) & 0xFF]) + bytes(payload) +
            bytes([-sum(payload) & 0xFF]))


def mo5_file(rnd, name, sizes):
    blocks = [mo5_block(0, name + bytes([2, 0, 0]))]
    blocks += [mo5_block(1, [rnd.randrange(256) for _ in range(n)]) for n in sizes]
    blocks.append(mo5_block(0xFF, []))
    return b"".join(b"\x01" * 16 + b for b in blocks)


def to7_block(kind, payload):
    payload = bytes(payload)
    return (bytes([0x01, 0x3C, kind, len(payload)]) + payload +
            bytes([(kind + len(payload) + sum(payload)) & 0xFF]))


def to7_file(rnd, name, sizes):
    blocks = [to7_block(0, name + bytes([2, 0, 0xFF, 0, 0, 0, 0, 0, 0]))]
    blocks += [to7_block(1, [rnd.randrange(256) for _ in range(n)]) for n in sizes]
    blocks.append(to7_block(0xFF, []))
    return b"".join(b"\xff" * 16 + b for b in blocks)


def vg5000_file(rnd, kind, name, size):
    data = bytes(rnd.randrange(256) for _ in range(size))
    n, checksum = len(data), sum(data) & 0xFFFF
    header = (b"\xD3" * 10 + kind + name.ljust(7, b"\0") + bytes(10) +
              bytes([n & 0xFF, n >> 8, checksum & 0xFF, checksum >> 8]))
    return header + b"\xD6" * 10 + data + bytes(10)


def hector_image(rnd, sizes, slow=()):
    image = bytearray()
    for i, size in enumerate(sizes):
        data = [rnd.randrange(256) for _ in range(size)]
        if i in slow:
            data[-1] = 0xFE  # the loader acts on such a block: 150 synchro cycles follow
        image.append(size & 0xFF)
        image += bytes(data)
    return bytes(image)


def write_images(bin_path):
    rnd = random.Random(2127)
    out = {}
    out["alice-files.k7"] = (alice_file(rnd, "ONE", [255, 40]) + alice_file(rnd, "TWO", [7]) +
                             alice_file(rnd, "THREE", []))
    out["alice-long.k7"] = b"".join(alice_file(rnd, "PART%d" % i, [255] * 48) for i in range(2))
    out["mo5-files.k7"] = (mo5_file(rnd, b"FIRST   BAS", [254] * 5 + [30]) +
                           mo5_file(rnd, b"SECOND  BIN", [1]))
    out["to7-short.k7"] = to7_file(rnd, b"SHORT   BIN", [96, 96, 96])
    out["to7-files.k7"] = (to7_file(rnd, b"FIRST   BAS", [255] * 4 + [9]) +
                           to7_file(rnd, b"SECOND  BIN", []))
    out["vg5000-files.k7"] = b"".join(
        vg5000_file(rnd, kind, name, size)
        for kind, name, size in ((b"M", b"PROG1", 2500), (b"M", b"PROG2", 300), (b"M", b"TINY", 1)))
    out["hector-short.k7"] = hector_image(rnd, [96, 96, 96])
    out["hector-long.k7"] = hector_image(rnd, [256] * 8 + [17, 1, 200], slow={3})
    for name, data in out.items():
        open(os.path.join(HERE, name), "wb").write(data)
    # BASICODE images as the listing conversion writes them.
    lines = ['1000 A=100:GOTO 20:REM BASICODE', '1010 PRINT "OK"']
    open(os.path.join(HERE, "bcode-short.txt"), "wb").write(("\r\n".join(lines) + "\r\n").encode())
    lines = ['%d PRINT "BASICODE %d":X=%d*%d+%d' % (1000 + 10 * i, i, i, i, i % 7) for i in range(60)]
    open(os.path.join(HERE, "bcode-long.txt"), "wb").write(("\r\n".join(lines) + "\r\n").encode())
    for n in ("bcode-short", "bcode-long"):
        subprocess.run([bin_path, "-y", "-q", "-o", os.path.join(HERE, n + ".k7"),
                        "vg5000-txt-to-bcode", os.path.join(HERE, n + ".txt")], check=True)
        os.remove(os.path.join(HERE, n + ".txt"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bin_path = os.path.realpath(sys.argv[1])
    write_images(bin_path)
    with tempfile.TemporaryDirectory() as work:
        images = {f[:-3]: os.path.join(HERE, f) for f in os.listdir(HERE) if f.endswith(".k7")}
        images.update({name: os.path.join(ROOT, path) for name, path in REAL.items()})
        for name, image in sorted(images.items()):
            play, decode = MACHINES[name.split("-")[0]]
            wav = os.path.join(work, name + ".wav")
            subprocess.run([bin_path, "-y", "-q", "-o", wav, play, image],
                           check=True)
            for suffix, options in OPTIONS.items():
                target = os.path.join(work, "decoded")
                r = subprocess.run([bin_path, "-y", *options, "-o", target, decode, wav],
                                   stdin=subprocess.DEVNULL, capture_output=True, cwd=work)
                if r.returncode != 0:
                    sys.exit("%s%s: %s ended %d" % (name, suffix, bin_path, r.returncode))
                open(os.path.join(HERE, name + suffix + ".log"), "wb").write(r.stdout)
                shutil.move(target, os.path.join(HERE, name + suffix + ".out"))


if __name__ == "__main__":
    main()
