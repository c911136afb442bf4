#!/usr/bin/python3
"""The corpus of bench/compare_builds.sh and the comparison of two runs over it.

  compare_corpus.py build WORKDIR REF_BIN SEED...   writes WORKDIR/corpus/ (the inputs) and
                                                    WORKDIR/cases.tsv (one case a line)
  compare_corpus.py compare WORKDIR A B             compares WORKDIR/A and WORKDIR/B case by
                                                    case; exits 1 when any case differs

A case line: id, machine (for the counts), conversion, options (space-separated), inputs
(space-separated, relative to the corpus folder). Each binary runs a case in its own folder
WORKDIR/SIDE, where `in` leads to the corpus, as
  BIN -y OPTIONS -o out/ID/ CONVERSION in/INPUT... </dev/null
with its stdout, stderr and exit status kept in log/ID.{out,err,rc}.

The corpus is built from REF_BIN's playback of tape images made here (and the samples), worn by
wear.py with parameters drawn from each seed, and turned by sox into other rates and formats:
the same seeds give the same corpus (sox runs with -R, its repeatable mode).
"""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
from multiprocessing import Pool

import alice_decode_image as alice
import benchlib
import tape_images as images
import wear

MACHINES = ["alice", "mo5", "to7", "vg5000", "hector", "bcode"]
DECODER = {"alice": "alice-wav-to-k7", "mo5": "mo5-wav-to-k7", "to7": "to7-wav-to-k7",
           "vg5000": "vg5000-wav-to-k7", "hector": "hector-wav-to-k7",
           "bcode": "vg5000-wav-to-bcode"}
PLAYER = {"alice": "alice-k7-to-wav", "mo5": "mo5-k7-to-wav", "to7": "to7-k7-to-wav",
          "vg5000": "vg5000-k7-to-wav", "hector": "hector-k7-to-wav",
          "bcode": "vg5000-bcode-to-wav"}
# Option sets every clean recording and its other formats are decoded with; -e only where a
# decoder has an emulator image.
CLEAN_OPTIONS = ["", "-r", "--no-retry", "-s", "-p", "-f", "-r -s", "-p -f", "-q"]
EMULATOR_OPTIONS = ["-e", "-e -s"]
WORN_OPTIONS = ["", "-r", "--no-retry", "-s", "-r -s", "-f"]
STEREO_OPTIONS = ["", "--channel left", "--channel right", "--channel mix", "--channel 2"]


class Corpus:
    def __init__(self, work, ref_bin):
        self.dir = os.path.join(work, "corpus")
        self.ref = ref_bin
        self.cases = []
        self.recordings = {m: 0 for m in MACHINES}
        self.notes = []
        os.makedirs(self.dir, exist_ok=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)
        return name

    def case(self, machine, conversion, options, *inputs):
        number = len(self.cases)
        label = conversion + ("_" + options.replace(" ", "").replace("-", "") if options else "")
        self.cases.append((f"{number:05d}-{label}", machine, conversion, options, " ".join(inputs)))

    def ref_run(self, conversion, name, options=(), output=None):
        """Runs REF_BIN on a corpus file (making inputs); returns the output's name."""
        output = output or os.path.splitext(name)[0] + "." + conversion.rsplit("-", 1)[1]
        benchlib.run([self.ref, "-y", "-q", *options, "-o", self.path(output), conversion,
                      self.path(name)])
        return output

    def sox(self, *args):
        benchlib.run(["sox", "-R", "-V1", *args])


# Tape images of each machine: short, long, several files.

def alice_images(c):
    rnd = random.Random(71)
    shutil.copy(os.path.join(benchlib.ROOT, "samples/alice/hello.k7"), c.path("alice-hello.k7"))
    shutil.copy(os.path.join(benchlib.ROOT, "samples/alice/hello.txt"), c.path("alice-hello.txt"))
    lines = [f'{10 * i} PRINT "LIGNE {i}";I*{i}:A$=CHR$({65 + i % 26})' for i in range(1, 90)]
    lines += ["900 FOR I=1 TO 100:POKE 16384+I,I:NEXT I", "910 GOTO 10"]
    c.write("alice-long.txt", ("\n".join(lines) + "\n").encode())
    c.ref_run("alice-txt-to-k7", "alice-long.txt", ["--name", "LONG"])
    c.write("alice-code.bin", bytes(rnd.randrange(256) for _ in range(1500)))
    c.ref_run("alice-bin-to-k7", "alice-code.bin",
              ["--load", "0x4000", "--exec", "0x4010", "--name", "CODE"])
    recs = [alice.record(0x00, list(b"WEAR    ") + [0] * 7, 44100, 128)]
    recs += [alice.record(0x01, [rnd.randrange(256) for _ in range(96)],
                          16000 if i == 0 else 128, 128 if i == 0 else 0) for i in range(3)]
    recs.append(alice.record(0xFF, [], 128, 0))
    c.write("alice-short.k7", b"".join(recs))
    # Several files on one tape: the listing, the machine code and the short tape one after
    # the other.
    c.write("alice-multi.k7", b"".join(open(c.path(n), "rb").read()
                                       for n in ("alice-hello.k7", "alice-code.k7",
                                                 "alice-short.k7")))
    alice.make(25, c.path("alice-timed.k7"), 3)
    # The emulators' form plays too.
    c.ref_run("alice-k7-to-c10", "alice-hello.k7", output="alice-hello.c10")
    return ["alice-hello.k7", "alice-long.k7", "alice-code.k7", "alice-short.k7",
            "alice-multi.k7", "alice-timed.k7", "alice-hello.c10"]


def mo5_images(c):
    rnd = random.Random(72)
    short = [images.mo5_block(0, b"WEAR    BIN" + bytes([2, 0, 0]))]
    short += [images.mo5_block(1, [rnd.randrange(256) for _ in range(96)]) for _ in range(3)]
    short.append(images.mo5_block(0xFF, []))
    c.write("mo5-short.k7", images.mo5_image(short))
    files = []
    for n, count in ((b"FIRST   BAS", 6), (b"SECOND  BIN", 8)):
        files.append(images.mo5_block(0, n + bytes([2, 0, 0])))
        files += [images.mo5_block(1, [rnd.randrange(256) for _ in range(254)], 0)
                  for _ in range(count)]
        files.append(images.mo5_block(0xFF, []))
    c.write("mo5-long.k7", images.mo5_image(files))
    # The same blocks as MOK7 records, with the silences playback gives them.
    c.ref_run("mo5-raw-to-k7", "mo5-long.k7", output="mo5-long-mok7.k7")
    c.ref_run("mo5-raw-to-k7", "mo5-short.k7", output="mo5-short-mok7.k7")
    return ["mo5-short.k7", "mo5-long.k7", "mo5-long-mok7.k7", "mo5-short-mok7.k7"]


def to7_images(c):
    rnd = random.Random(73)
    name = b"WEAR    BIN" + bytes([2, 0, 0xFF, 0, 0, 0, 0, 0, 0])
    short = [images.to7_block(0, name)]
    short += [images.to7_block(1, [rnd.randrange(256) for _ in range(96)]) for _ in range(3)]
    short.append(images.to7_block(0xFF, []))
    c.write("to7-short.k7", images.to7_image(short))
    files = []
    for n, count in ((b"FIRST   BAS", 3), (b"SECOND  BIN", 4)):
        files.append(images.to7_block(0, n + bytes([2, 0, 0xFF, 0, 0, 0, 0, 0, 0])))
        files += [images.to7_block(1, [rnd.randrange(256) for _ in range(255)])
                  for _ in range(count)]
        files.append(images.to7_block(0xFF, []))
    c.write("to7-long.k7", images.to7_image(files))
    return ["to7-short.k7", "to7-long.k7"]


def vg5000_images(c):
    rnd = random.Random(74)
    c.write("vg5000-short.k7", images.vg5000_tape_file(
        b"M", b"WEAR", [rnd.randrange(256) for _ in range(300)]))
    c.write("vg5000-long.k7", b"".join(
        images.vg5000_tape_file(kind, name, [rnd.randrange(256) for _ in range(size)])
        for kind, name, size in ((b"M", b"PROG1", 2500), (b"M", b"PROG2", 1200),
                                 (b"M", b"TINY", 20))))
    return ["vg5000-short.k7", "vg5000-long.k7"]


def hector_images(c):
    rnd = random.Random(75)

    def blocks(sizes):
        return images.hector_blocks(rnd, sizes)
    c.write("hector-short.k7", blocks([96, 96, 96]))
    c.write("hector-long.k7", blocks([256] * 12 + [17, 1, 200]))
    return ["hector-short.k7", "hector-long.k7"]


def bcode_images(c):
    c.write("bcode-short.txt", b'1000 A=100:GOTO 20:REM BASICODE\r\n1010 PRINT "OK"\r\n')
    lines = [f'{1000 + 10 * i} PRINT "BASICODE {i}":X={i}*{i}+{i % 7}' for i in range(60)]
    c.write("bcode-long.txt", ("\r\n".join(lines) + "\r\n").encode())
    for n in ("bcode-short", "bcode-long"):
        c.ref_run("vg5000-txt-to-bcode", n + ".txt", output=n + ".k7")
    return ["bcode-short.k7", "bcode-long.k7"]


IMAGES = {"alice": alice_images, "mo5": mo5_images, "to7": to7_images,
          "vg5000": vg5000_images, "hector": hector_images, "bcode": bcode_images}


# Wear: each seed draws its parameters from the ranges of its condition.

def wear_conditions(rnd, seconds):
    def at():
        return round(rnd.uniform(0.1, 0.9) * seconds, 3)
    worn = dict(band=round(rnd.uniform(2800, 4500)), ac=round(rnd.uniform(100, 400)),
                speed=round(rnd.uniform(-5, 5), 2), wow=round(rnd.uniform(0.3, 1.5), 2),
                flutter=round(rnd.uniform(0.1, 0.5), 2), snr=round(rnd.uniform(9, 16), 1),
                hum=round(rnd.uniform(-25, -10), 1),
                out_rate=rnd.choice([44100, 22050]))
    return [
        ("hiss-mild", dict(snr=round(rnd.uniform(16, 26), 1))),
        ("hiss-hard", dict(snr=round(rnd.uniform(6, 12), 1))),
        ("hiss-damaging", dict(snr=round(rnd.uniform(-2, 4), 1))),
        ("dropout", dict(dropouts=[(at(), round(rnd.uniform(5, 80)), round(rnd.uniform(-40, -15)))
                                   for _ in range(rnd.randint(1, 3))])),
        ("hum", dict(hum=round(rnd.uniform(-12, 3), 1))),
        ("speed", dict(speed=round(rnd.choice([-1, 1]) * rnd.uniform(2, 9), 2),
                       wow=round(rnd.uniform(0, 1), 2), flutter=round(rnd.uniform(0, 0.4), 2))),
        ("level", dict(level=round(rnd.uniform(-45, -20), 1), snr=round(rnd.uniform(20, 30), 1))),
        ("worn-mix", worn),
    ]


def wear_one(job):
    source, target, kw, seed = job
    x, rate = wear.read_wav(source)
    y, out_rate = wear.wear(x, rate, seed=seed, **kw)
    wear.write_wav(target, y, out_rate)
    return target


def formats(c, name):
    """The recording in other rates, polarity, layouts and codecs: (name, stereo?)."""
    base = os.path.splitext(name)[0]
    src = c.path(name)
    out = []

    def sox(suffix, *effects, before=(), stereo=False):
        target = f"{base}~{suffix}"
        try:
            c.sox(src, *before, c.path(target), *effects)
        except SystemExit:
            c.notes.append(f"sox could not write {target}: left out")
            return
        out.append((target, stereo))
    for rate in (11025, 22050, 48000):
        sox(f"{rate}.wav", before=("-r", str(rate)))
    sox("inverted.wav", "vol", "-1")
    sox("16bit.wav", before=("-b", "16"))
    sox("stereo-left.wav", "remix", "1", "0", before=("-b", "16"), stereo=True)
    sox("stereo-right.wav", "remix", "0", "1", before=("-b", "16"), stereo=True)
    sox("flac.flac", before=("-b", "16"))
    sox("ogg.ogg")
    sox("mp3.mp3")
    if base.startswith("vg5000"):
        # The machine's own 1200 baud: our 2205-baud playback read as a recording at 24000 Hz.
        data = bytearray(open(src, "rb").read())
        struct.pack_into("<II", data, 24, 24000, 24000)
        out.append((c.write(f"{base}~1200baud.wav", bytes(data)), False))
    return out


def hostile(c):
    """Inputs no decoder should read: made once, given to every decoder."""
    rnd = random.Random(76)
    c.write("bad-random.wav", bytes(rnd.randrange(256) for _ in range(5000)))
    c.write("bad-empty.wav", b"")
    c.write("bad-text.wav", b"10 PRINT \"NOT A RECORDING\"\n" * 40)
    c.sox("-n", "-r", "44100", "-b", "8", c.path("bad-silent.wav"), "trim", "0", "3")
    c.sox("-n", "-r", "44100", "-b", "16", c.path("bad-silent16.wav"), "trim", "0", "2")
    # A RIFF header claiming a huge sample rate, and one claiming a rate of 3 Hz.
    for label, rate in (("huge-rate", 0x7FFFFFFF), ("tiny-rate", 3)):
        data = bytes(128 + (40 if (i // 20) % 2 else -40) for i in range(4000))
        header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                  struct.pack("<IHHIIHH", 16, 1, 1, rate, rate, 1, 8) + b"data" +
                  struct.pack("<I", len(data)))
        c.write(f"bad-{label}.wav", header + data)
    return ["bad-random.wav", "bad-empty.wav", "bad-text.wav", "bad-silent.wav",
            "bad-silent16.wav", "bad-huge-rate.wav", "bad-tiny-rate.wav"]


def truncated(c, name, fraction, suffix="cut"):
    data = open(c.path(name), "rb").read()
    base, ext = os.path.splitext(name)
    return c.write(f"{base}~{suffix}{ext}", data[:int(len(data) * fraction)])


def flipped(c, name, at, suffix="flip"):
    data = bytearray(open(c.path(name), "rb").read())
    data[at % len(data)] ^= 0x5A
    base, ext = os.path.splitext(name)
    return c.write(f"{base}~{suffix}{ext}", bytes(data))


def build(work, ref_bin, seeds):
    c = Corpus(work, ref_bin)
    worn_jobs = []
    decodable = {m: [] for m in MACHINES}  # (recording, stereo?, option sets)
    for machine in MACHINES:
        tapes = IMAGES[machine](c)
        player = PLAYER[machine]
        extra = EMULATOR_OPTIONS if machine in ("alice", "mo5") else []
        for tape in tapes:
            # Playback of the image, and of the image damaged and cut.
            c.case(machine, player, "", tape)
            bad = flipped(c, tape, len(open(c.path(tape), "rb").read()) // 2)
            cut = truncated(c, tape, 0.6)
            for damaged in (bad, cut):
                c.case(machine, player, "", damaged)
                c.case(machine, player, "-s", damaged)
            wav = os.path.splitext(tape)[0] + ("-c10" if tape.endswith(".c10") else "") + ".wav"
            c.ref_run(player, tape, output=wav)
            decodable[machine].append((wav, False, CLEAN_OPTIONS + extra))
            for variant, stereo in formats(c, wav):
                options = STEREO_OPTIONS if stereo else CLEAN_OPTIONS[:6] + extra[:1]
                decodable[machine].append((variant, stereo, options))
            cut = truncated(c, wav, 0.55)
            decodable[machine].append((cut, False, ["", "-r", "-s"]))
            # Worn copies: every seed draws the parameters of each condition.
            seconds = wear.read_wav(c.path(wav))
            seconds = len(seconds[0]) / seconds[1]
            for seed in seeds:
                rnd = random.Random(f"{seed}:{tape}")
                for label, kw in wear_conditions(rnd, seconds):
                    target = f"{os.path.splitext(wav)[0]}~worn-{label}-{seed}.wav"
                    c.notes.append(f"{target}: {kw}")
                    worn_jobs.append((c.path(wav), c.path(target), kw, seed))
                    decodable[machine].append((target, False, WORN_OPTIONS))
        # The multi-file command line: every image of the machine in one run.
        c.case(machine, player, "", *tapes)
    with Pool(2) as pool:
        pool.map(wear_one, worn_jobs, chunksize=4)

    for machine in MACHINES:
        for wav, stereo, options in decodable[machine]:
            c.recordings[machine] += 1
            for opts in options:
                c.case(machine, DECODER[machine], opts, wav)
        # Another machine's decoder on this machine's first clean recording.
        first = decodable[machine][0][0]
        for other in MACHINES:
            if other != machine:
                c.case(machine, DECODER[other], "", first)
    for bad in hostile(c):
        for machine in MACHINES:
            c.case(machine, DECODER[machine], "", bad)
            c.case(machine, DECODER[machine], "-r", bad)

    others(c)
    write_cases(work, c)
    return c


def others(c):
    """The conversions that decode nothing, on good and hostile inputs."""
    rnd = random.Random(77)
    junk = c.write("junk.bin", bytes(rnd.randrange(256) for _ in range(3000)))
    empty = c.write("empty.k7", b"")
    # Listings, good and bad.
    c.write("alice-messy.txt", b"\xef\xbb\xbf10 PRINT \"BOM\"\r\n30 GOTO 10\r\n20 REM OUT OF ORDER"
            b"\r\n\r\nNO NUMBER\n70000 PRINT\n40 PRINT \"\x1b\"\n30 PRINT \"TWICE\"\r"
            b"50 PRINT \"" + b"X" * 300 + b"\"\n")
    c.write("alice-utf16.txt", "10 PRINT \"HI\"\n".encode("utf-16"))
    c.write("alice-huge.txt", ("\n".join(f"{i} PRINT \"{'Y' * 200}\"" for i in range(1, 400))
                               + "\n").encode())
    for listing in ("alice-hello.txt", "alice-long.txt", "alice-messy.txt", "alice-utf16.txt",
                    "alice-huge.txt", junk, empty):
        c.case("alice", "alice-txt-to-k7", "", listing)
        c.case("bcode", "vg5000-txt-to-bcode", "", listing)
    for options in ("--name HELLO", "--name TOOLONGNAME", "--name A\"B", "-q"):
        c.case("alice", "alice-txt-to-k7", options, "alice-hello.txt")
    c.case("bcode", "vg5000-txt-to-bcode", "", "bcode-short.txt")
    c.case("bcode", "vg5000-txt-to-bcode", "", "bcode-long.txt")
    # Machine code.
    c.write("alice-big.bin", bytes(70000))
    c.write("alice-one.bin", b"\x39")
    for options, name in (("--load 0x4000", "alice-code.bin"),
                          ("--load 16384 --exec 0x4100 --name GAME", "alice-code.bin"),
                          ("", "alice-code.bin"),
                          ("--load 0xFF00", "alice-code.bin"),
                          ("--load 0x4000", "alice-big.bin"),
                          ("--load 0x4000", "alice-one.bin"),
                          ("--load 0x4000", empty),
                          ("--load nonsense", "alice-code.bin")):
        c.case("alice", "alice-bin-to-k7", options, name)
    # Alice images to .bin, .c10 and back.
    alice_tapes = ["alice-hello.k7", "alice-long.k7", "alice-code.k7", "alice-multi.k7",
                   "alice-short.k7", "alice-timed.k7", "alice-hello~flip.k7",
                   "alice-multi~cut.k7", junk, empty]
    for tape in alice_tapes:
        c.case("alice", "alice-k7-to-bin", "", tape)
        c.case("alice", "alice-k7-to-c10", "", tape)
    c.ref_run("alice-k7-to-c10", "alice-multi.k7", output="alice-multi.c10")
    bare = c.write("alice-bare.c10", bytes.fromhex("3c000f") + b"BARE    " + bytes(7) +
                   bytes([(0x0F + sum(b"BARE    ")) & 0xFF]) + bytes.fromhex("3cff00ff"))
    c.write("alice-multi.cas", open(c.path("alice-multi.c10"), "rb").read())
    for image in ("alice-hello.c10", "alice-multi.c10", "alice-multi.cas", bare,
                  truncated(c, "alice-multi.c10", 0.5), junk, empty):
        c.case("alice", "alice-c10-to-k7", "", image)
        c.case("alice", "alice-k7-to-wav", "", image)
    # MO5 raw and MOK7 images.
    for tape in ("mo5-short.k7", "mo5-long.k7", "mo5-long-mok7.k7", "mo5-long~flip.k7",
                 "mo5-long~cut.k7", junk, empty):
        c.case("mo5", "mo5-k7-to-raw", "", tape)
        c.case("mo5", "mo5-raw-to-k7", "", tape)
    # Pictures.
    shutil.copy(os.path.join(benchlib.ROOT, "samples/picture.map"), c.path("picture.map"))
    pictures = ["picture.map", truncated(c, "picture.map", 0.5), flipped(c, "picture.map", 300),
                c.write("prefixed.map", bytes(128) + open(c.path("picture.map"), "rb").read()),
                c.write("junk.map", open(c.path(junk), "rb").read()), empty]
    for picture in pictures:
        c.case("mo5", "mo5-map-to-bmp", "", picture)
    # BASICODE images to listings, and their playback when damaged.
    for image in ("bcode-short.k7", "bcode-long.k7", "bcode-long~flip.k7", "bcode-long~cut.k7",
                  c.write("bcode-noend.k7", b"\x82" + b"10 PRINT\r" + b"\x00"), junk, empty):
        c.case("bcode", "vg5000-bcode-to-txt", "", image)
        c.case("bcode", "vg5000-bcode-to-wav", "", image)
    # Every player on junk and on an empty file; every conversion on a file that is not there.
    for machine in MACHINES:
        c.case(machine, PLAYER[machine], "", junk)
        c.case(machine, PLAYER[machine], "", empty)
    for conversion in ("alice-k7-to-wav", "mo5-map-to-bmp", "vg5000-wav-to-k7", "711"):
        c.case("alice", conversion, "", "missing.k7")
    # Command lines that are wrong (usage errors) must stay wrong the same way.
    for options, conversion in (("--channel sideways", "alice-wav-to-k7"),
                                ("-n", "alice-k7-to-wav"), ("", "712"), ("", "no-such"),
                                ("--bogus", "alice-k7-to-wav")):
        c.case("alice", conversion, options, "alice-hello.k7")


def write_cases(work, c):
    with open(os.path.join(work, "cases.tsv"), "w") as out:
        for row in c.cases:
            out.write("\t".join(row) + "\n")
    with open(os.path.join(work, "corpus.txt"), "w") as out:
        out.write("\n".join(c.notes) + "\n")
        for name in sorted(os.listdir(c.dir)):
            digest = hashlib.sha256(open(c.path(name), "rb").read()).hexdigest()
            out.write(f"{digest}  {name}\n")
    per_machine = {m: sum(1 for case in c.cases if case[1] == m) for m in MACHINES}
    print(f"corpus: {len(c.cases)} cases, {sum(c.recordings.values())} recordings decoded, "
          f"{len(os.listdir(c.dir))} files in {c.dir}")
    for m in MACHINES:
        print(f"  {m}: {c.recordings[m]} recordings, {per_machine[m]} cases")
    for note in c.notes:
        if note.startswith("sox could not"):
            print("  " + note)


# Comparison.

def tree(root):
    """Every file under root: relative path -> bytes (a link or folder by its kind)."""
    found = {}
    if not os.path.isdir(root):
        return found
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), root) + "/"] = b"<folder>"
        for f in files:
            path = os.path.join(folder, f)
            with open(path, "rb") as data:
                found[os.path.relpath(path, root)] = data.read()
    return found


def differences(a_dir, b_dir, case_id):
    what = []
    for kind in ("rc", "out", "err"):
        a = open(os.path.join(a_dir, "log", f"{case_id}.{kind}"), "rb").read()
        b = open(os.path.join(b_dir, "log", f"{case_id}.{kind}"), "rb").read()
        if a != b:
            label = {"rc": "exit status", "out": "stdout", "err": "stderr"}[kind]
            if kind == "rc":
                what.append(f"{label} {a.decode().strip()} vs {b.decode().strip()}")
            else:
                what.append(f"{label} ({first_difference(a, b)})")
    a_files = tree(os.path.join(a_dir, "out", case_id))
    b_files = tree(os.path.join(b_dir, "out", case_id))
    for name in sorted(set(a_files) | set(b_files)):
        if name not in b_files:
            what.append(f"output {name} only from the first")
        elif name not in a_files:
            what.append(f"output {name} only from the second")
        elif a_files[name] != b_files[name]:
            difference = first_difference(a_files[name], b_files[name], name.endswith(".txt"))
            what.append(f"output {name} ({difference})")
    return what


def first_difference(a, b, text=True):
    """Where two texts first differ (line), or two binary files (byte)."""
    if text:
        la, lb = a.split(b"\n"), b.split(b"\n")
        for i, (x, y) in enumerate(zip(la, lb)):
            if x != y:
                return (f"line {i + 1}: {x[:70].decode(errors='replace')!r} vs "
                        f"{y[:70].decode(errors='replace')!r}")
        return f"{len(la)} vs {len(lb)} lines"
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"byte {i}: {x:02x} vs {y:02x}, sizes {len(a)} and {len(b)}"
    return f"sizes {len(a)} and {len(b)}"


def compare(work, a, b):
    a_dir, b_dir = os.path.join(work, a), os.path.join(work, b)
    passed = failed = 0
    with open(os.path.join(work, "cases.tsv")) as cases:
        for line in cases:
            case_id, machine, conversion, options, inputs = line.rstrip("\n").split("\t")
            what = differences(a_dir, b_dir, case_id)
            if what:
                failed += 1
                command = " ".join(x for x in (options, conversion, inputs) if x)
                print(f"DIFFERS {case_id} [{command}]: " + "; ".join(what))
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "build":
        build(sys.argv[2], sys.argv[3], [int(s) for s in sys.argv[4:]])
    elif len(sys.argv) == 5 and sys.argv[1] == "compare":
        sys.exit(compare(*sys.argv[2:]))
    else:
        sys.exit(__doc__)
