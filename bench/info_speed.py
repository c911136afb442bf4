#!/usr/bin/python3
"""info against one decoding: a 10-minute recording of each of several machines (made by
ferrotape's own players from images built here), timed under `ferrotape info` and under the
machine's own decoder, the two run alternately so that both meet the same load. The goal:
info at most 1.5 x one decoding. A second row reads a worn copy (deck.py), where a decoding
reads the recording twice and recognition may try the restoring front end.

  bench/info_speed.py [--pairs N] [--machines mo5,alice,to7,hector]

FERROTAPE=path selects the binary (default build/ferrotape).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deck  # noqa: E402
import tape_images as images  # noqa: E402
import tape_set as ts  # noqa: E402

MINUTES = 10


def timed(command):
    """Wall-clock seconds of one run; a damaged read (exit 1) is a result, not a failure."""
    start = time.perf_counter()
    rc = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode
    if rc not in (0, 1):
        sys.exit(f"{' '.join(command)}: exit {rc}")
    return time.perf_counter() - start


def paired(ours, theirs, pairs):
    """Median of the per-pair ratios, and the median time of each, run alternately."""
    rows = [(timed(ours), timed(theirs)) for _ in range(pairs)]
    return (statistics.median(a / b for a, b in rows), statistics.median(a for a, _ in rows),
            statistics.median(b for _, b in rows))


def image_of(machine, rnd):
    """About ten minutes of tape: files of 254-byte blocks until the bits last that long."""
    rate = {"mo5": 1200, "to7": 900, "alice": 1500, "hector": 1500}[machine]
    data_bytes = MINUTES * 60 * rate // 8 * 3 // 4  # leaders and silences take the rest
    if machine == "hector":
        # Blocks of 256 bytes (a length byte of 0), one after the other.
        return b"".join(bytes([0]) + bytes(rnd.randrange(256) for _ in range(256))
                        for _ in range(data_bytes // 257))
    if machine == "mo5":
        blocks = []
        for f in range(data_bytes // (254 * 20) + 1):
            blocks.append(images.mo5_block(0, b"FILE%04d" % f + b"BIN" + bytes([2, 0, 0])))
            blocks += [images.mo5_block(1, [rnd.randrange(256) for _ in range(252)])
                       for _ in range(20)]
            blocks.append(images.mo5_block(0xFF, []))
        return images.mo5_image(blocks)
    if machine == "to7":
        blocks = []
        for f in range(data_bytes // (254 * 20) + 1):
            blocks.append(images.to7_block(0, b"FILE%04d" % f + b"BIN" +
                                           bytes([2, 0, 0xFF, 0, 0, 0, 0, 0, 0])))
            blocks += [images.to7_block(1, [rnd.randrange(256) for _ in range(254)])
                       for _ in range(20)]
            blocks.append(images.to7_block(0xFF, []))
        return images.to7_image(blocks)
    records = []
    for f in range(data_bytes // (255 * 20) + 1):
        records.append(ts._alice_record(0, list(b"FILE%04d" % f) + [2] + [0] * 6, 44100, 128))
        records += [ts._alice_record(1, [rnd.randrange(256) for _ in range(255)],
                                     16000 if i == 0 else 128, 128 if i == 0 else 0)
                    for i in range(20)]
        records.append(ts._alice_record(0xFF, [], 128, 0))
    return b"".join(records)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--pairs", type=int, default=3)
    p.add_argument("--machines", default="mo5,alice,to7")
    args = p.parse_args()
    binary = os.environ.get("FERROTAPE", os.path.join(ts.ROOT, "build", "ferrotape"))
    work = tempfile.mkdtemp(prefix="info-speed-")
    rnd = random.Random(5)
    try:
        print("| recording | minutes | info (s) | own decoder (s) | info / decoding | goal |")
        print("|---|---|---|---|---|---|")
        for machine in args.machines.split(","):
            k7 = os.path.join(work, f"{machine}.k7")
            open(k7, "wb").write(image_of(machine, rnd))
            wav = os.path.join(work, f"{machine}.wav")
            ts.ferrotape(binary, "-o", wav, ts.PLAYER[machine], k7)
            worn = deck.make(wav, os.path.join(work, f"{machine}-worn.wav"),
                             {"snr": 14.0, "speed": 2.0, "rate": 44100, "level": -12.0}, 3)
            for label, recording in (("clean", wav), ("worn", worn)):
                x, rate = deck.read(recording)
                out = os.path.join(work, "out.k7")
                ratio, ours, theirs = paired(
                    [binary, "-q", "info", recording],
                    [binary, "-q", "-y", "-o", out, ts.DECODER[machine], recording],
                    pairs=args.pairs)
                print(f"| {ts.LABEL[machine]} {label} | {len(x) / rate / 60:.1f} | {ours:.2f} | "
                      f"{theirs:.2f} | {ratio:.2f} | {'met' if ratio <= 1.5 else 'MISSED'} |",
                      flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
