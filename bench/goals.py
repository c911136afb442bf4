#!/usr/bin/python3
"""The decoding goals measured per machine, two binaries side by side.

  bench/goals.py REF_BIN [NEW_BIN] [--quick] [-j JOBS] [--seeds 1,2,3] [--machines ...] [-v]

Every machine's tapes (tape_set.py: short, long, several files) are made and played by
REF_BIN, worn by deck.py, and each recording is decoded by both binaries with the default run,
-r and the classic front end alone (--no-retry). A cell counts the recordings decoded whole
(exactly the tape's blocks) by the default run, e.g. "7/9"; it passes when all are. Without
NEW_BIN, REF_BIN alone is measured. Wear drawn
at random within the goal (dip places and lengths, AGC rate, flutter...) from each seed.
Rows:
  white noise 6 dB, and 0 dB (the stretch);
  4 dips of 10 to 20 dB, 5 to 50 ms each, with hiss at 26 dB;
  30 clicks a minute (1 ms, 3 x the tape signal's peak);
  MP3 64 kbit/s, Ogg Vorbis q2 (44.1 kHz, through sox);
  AGC pumping +-6 dB at 0.1 to 0.9 Hz;
  the worn mix (3.5 kHz head, 300 Hz coupling, +4 % speed, 1 % wow, 0.3 % flutter, 12 dB hiss,
  hum at -20 dB) at 44.1 and at 22.05 kHz;
  every rate from 11025 to 96000 Hz, clean (each rate, each tape);
  the default run never worse than either front end alone (cases where it read fewer good
  blocks than -r or the classic one, over every recording above);
  silent losses (exit 0 with an image that is not the tape), over every recording and front
  end.
Then the same counts for -r and for the classic front end alone. --quick: one seed.
"""
import argparse
import os
import random
import shutil
import sys
import tempfile
import time
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deck  # noqa: E402
import tape_set as ts  # noqa: E402

RATES = [11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000]
WORN = dict(band=3500, ac=300, speed=4, wow=1, flutter=0.3, snr=12, hum=-20)


def cells(rnd, seconds):
    """The goals' conditions for one seed and tape: (row, condition)."""
    def dip():
        return (round(rnd.uniform(0.05, 0.95) * seconds, 3), round(rnd.uniform(5, 50)),
                round(rnd.uniform(10, 20), 1))
    wow_hz = round(rnd.uniform(0.3, 2), 2)
    return [
        ("white noise 6 dB", dict(snr=6)),
        ("white noise 0 dB (stretch)", dict(snr=0)),
        ("dips to -20 dB, <= 50 ms, hiss 26 dB", dict(snr=26, dips=[dip() for _ in range(4)])),
        ("30 clicks a minute", dict(clicks=30, click_x=3.0)),
        ("MP3 64 kbit/s", dict(codec="mp3", kbps=64, rate=44100)),
        ("Ogg Vorbis q2", dict(codec="ogg", q=2, rate=44100)),
        ("AGC +-6 dB", dict(agc=6, agc_hz=round(rnd.uniform(0.1, 0.9), 2))),
        ("worn mix 44.1 kHz", dict(WORN, wow_hz=wow_hz, rate=44100, hum_hz=50)),
        ("worn mix 22.05 kHz", dict(WORN, wow_hz=wow_hz, rate=22050, hum_hz=50)),
    ]


ROWS = [name for name, _ in cells(random.Random(0), 1)] + ["every rate 11025-96000 Hz"]


def job(args):
    binaries, machine, kind, source, expected, row, cond, seed, work = args
    folder = tempfile.mkdtemp(dir=work)
    try:
        ext = "." + cond["codec"] if cond.get("codec") else ".wav"
        recording = deck.make(source, os.path.join(folder, "worn" + ext), cond, seed)
        scores = {}
        for side, binary in binaries.items():
            for fe, options in ts.FRONT_ENDS:
                image = os.path.join(folder, "out.k7")
                rc = ts.decode(binary, machine, recording, options, image)
                scores[side, fe] = ts.score(machine, expected, image, rc)
        return dict(machine=machine, tape=kind, row=row, cond=cond, seed=seed, scores=scores,
                    blocks=len(expected))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def table(results, machines, sides, fe, derived):
    print(f"\n{fe}: recordings decoded whole, " + " / ".join(sides) + "\n")
    print("| goal | " + " | ".join(ts.LABEL[m] for m in machines) + " |")
    print("|---|" + "---|" * len(machines))
    for row in ROWS:
        out = []
        for m in machines:
            group = [r for r in results if r["machine"] == m and r["row"] == row]
            parts = []
            for side in sides:
                whole = sum(r["scores"][side, fe]["whole"] for r in group)
                parts.append(f"{whole}/{len(group)}" + ("" if whole == len(group) else " FAIL"))
            out.append(" / ".join(parts))
        print(f"| {row} | " + " | ".join(out) + " |")
    if not derived:
        return
    out = []
    for m in machines:
        group = [r for r in results if r["machine"] == m]
        parts = []
        for side in sides:
            worse = sum(1 for r in group
                        if r["scores"][side, "default"]["good"] <
                        max(r["scores"][side, "-r"]["good"], r["scores"][side, "classic"]["good"])
                        or (not r["scores"][side, "default"]["whole"] and
                            (r["scores"][side, "-r"]["whole"] or
                             r["scores"][side, "classic"]["whole"])))
            parts.append(f"{worse} worse of {len(group)}" + (" FAIL" if worse else ""))
        out.append(" / ".join(parts))
    print("| default never worse than -r or classic | " + " | ".join(out) + " |")
    out = []
    for m in machines:
        group = [r for r in results if r["machine"] == m]
        parts = []
        for side in sides:
            silent = [sum(r["scores"][side, f]["silent"] for r in group) for f, _ in ts.FRONT_ENDS]
            parts.append("+".join(map(str, silent)) + (" FAIL" if any(silent) else ""))
        out.append(" / ".join(parts))
    print("| silent losses (" + " + ".join(f for f, _ in ts.FRONT_ENDS) + ") | " +
          " | ".join(out) + " |")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("ref")
    p.add_argument("new", nargs="?")
    p.add_argument("--quick", action="store_true")
    p.add_argument("-j", type=int, default=2)
    p.add_argument("--seeds", default="1,2,3")
    p.add_argument("--machines", default=",".join(ts.MACHINES))
    p.add_argument("-v", action="store_true", help="list every recording not decoded whole")
    args = p.parse_args()
    seeds = [int(s) for s in args.seeds.split(",")][:1 if args.quick else None]
    machines = args.machines.split(",")
    binaries = {"REF": args.ref, "NEW": args.new} if args.new else {"REF": args.ref}
    for b in binaries.values():
        if not os.access(b, os.X_OK):
            sys.exit(f"{b}: not an executable")
    start = time.time()
    work = tempfile.mkdtemp(prefix="goals-")
    try:
        tapes = ts.build(os.path.join(work, "tapes"), args.ref, machines, seed=21)
        for side, binary in binaries.items():
            failed = ts.clean_check(binary, tapes, work)
            print(f"{side} {ts.clean_summary(tapes, failed)}", flush=True)
        jobs = []
        for m in machines:
            for kind, (source, expected) in sorted(tapes[m].items()):
                x, rate = deck.read(source)
                for seed in seeds:
                    rnd = random.Random(f"{seed}:{m}:{kind}")
                    for row, cond in cells(rnd, len(x) / rate):
                        jobs.append((binaries, m, kind, source, expected, row, cond,
                                     rnd.randrange(1 << 30), work))
                for r in RATES:
                    jobs.append((binaries, m, kind, source, expected, ROWS[-1], dict(rate=r), 1,
                                 work))
        jobs.sort(key=lambda j: -os.path.getsize(j[3]))
        with Pool(args.j) as pool:
            results = pool.map(job, jobs, chunksize=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(results)} recordings, seeds {','.join(map(str, seeds))}, tapes short, long "
          f"and several files a machine, {time.time() - start:.0f} s")
    for side, binary in binaries.items():
        print(f"{side} = {binary}")
    sides = list(binaries)
    for fe, _ in ts.FRONT_ENDS:
        table(results, machines, sides, fe, fe == "default")
    if args.v:
        print("\nNot whole (side, front end, good/blocks, exit status):")
        for r in results:
            bad = [f"{s} {f} {v['good']}/{r['blocks']} rc={v['rc']}"
                   for (s, f), v in r["scores"].items() if not v["whole"]]
            if bad:
                print(f"  {r['machine']} {r['tape']} {r['row']} seed {r['seed']} {r['cond']}: "
                      + "; ".join(bad))
    return 0


if __name__ == "__main__":
    sys.exit(main())
