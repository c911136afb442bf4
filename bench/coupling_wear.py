#!/usr/bin/python3
"""AC coupling drawn at random: each machine's tapes (tape_set.py) played by REF_BIN, through a
coupling of one or two poles at 80 to 400 Hz and the deck's other wear drawn at random (hiss,
head band, speed, wow, flutter, hum, rate), decoded by two binaries side by side with the
default run, -r and the classic front end alone. Prints per machine the recordings decoded
whole and the silent losses (exit 0 with an image that is not the tape).

  bench/coupling_wear.py REF_BIN NEW_BIN [-n N] [-j JOBS] [--seed S] [--machines ...] [-v]

-n: draws per machine (default 60), each on one of the machine's tapes in turn.
"""
import argparse
import os
import random
import shutil
import sys
import tempfile
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deck  # noqa: E402
import tape_set as ts  # noqa: E402

RATES = [22050, 32000, 44100, 48000, 96000]


def draw(rnd):
    c = dict(ac=round(rnd.uniform(80, 400)), ac_poles=rnd.choice([1, 2]))
    if rnd.random() < 0.8:
        c["snr"] = round(rnd.uniform(12, 30), 1)
    if rnd.random() < 0.6:
        c["band"] = round(rnd.uniform(2500, 8000))
    if rnd.random() < 0.5:
        c["speed"] = round(rnd.uniform(-6, 6), 2)
    if rnd.random() < 0.4:
        c["wow"], c["wow_hz"] = round(rnd.uniform(0.1, 1.5), 2), round(rnd.uniform(0.3, 3), 2)
    if rnd.random() < 0.4:
        c["flutter"] = round(rnd.uniform(0.05, 0.5), 2)
    if rnd.random() < 0.3:
        c["hum"], c["hum_hz"] = round(rnd.uniform(-30, -15), 1), rnd.choice([50, 60])
    c["rate"] = rnd.choice(RATES)
    c["level"] = round(rnd.uniform(-20, -1), 1)
    return c


def job(args):
    binaries, machine, kind, source, expected, cond, seed, work = args
    folder = tempfile.mkdtemp(dir=work)
    try:
        recording = deck.make(source, os.path.join(folder, "worn.wav"), cond, seed)
        scores = {}
        for side, binary in binaries.items():
            for fe, options in ts.FRONT_ENDS:
                image = os.path.join(folder, "out.k7")
                rc = ts.decode(binary, machine, recording, options, image)
                scores[side, fe] = ts.score(machine, expected, image, rc)
        return dict(machine=machine, tape=kind, cond=cond, seed=seed, scores=scores)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("ref")
    p.add_argument("new")
    p.add_argument("-n", type=int, default=60)
    p.add_argument("-j", type=int, default=2)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--machines", default="alice,mo5,vg5000,hector,bcode,to7")
    p.add_argument("-v", action="store_true")
    args = p.parse_args()
    machines = args.machines.split(",")
    work = tempfile.mkdtemp(prefix="coupling-")
    try:
        tapes = ts.build(os.path.join(work, "tapes"), args.ref, machines, seed=21)
        binaries = {"REF": args.ref, "NEW": args.new}
        rnd = random.Random(args.seed)
        jobs = []
        for m in machines:
            kinds = sorted(tapes[m])
            for i in range(args.n):
                kind = kinds[i % len(kinds)]
                source, expected = tapes[m][kind]
                jobs.append((binaries, m, kind, source, expected, draw(rnd),
                             rnd.randrange(1 << 30), work))
        with Pool(args.j) as pool:
            rows = pool.map(job, jobs)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    fes = [fe for fe, _ in ts.FRONT_ENDS]
    print("| machine | draws | " + " | ".join(f"{fe} whole REF -> NEW" for fe in fes) +
          " | silent REF -> NEW |")
    print("|---|---|" + "---|" * len(fes) + "---|")
    for poles in (None, 1, 2):
        for m in machines:
            mine = [r for r in rows if r["machine"] == m and
                    (poles is None or r["cond"]["ac_poles"] == poles)]
            cells = []
            for fe in fes:
                a = sum(r["scores"]["REF", fe]["whole"] for r in mine)
                b = sum(r["scores"]["NEW", fe]["whole"] for r in mine)
                cells.append(f"{a} -> {b}")
            sa = sum(r["scores"]["REF", fe]["silent"] for r in mine for fe in fes)
            sb = sum(r["scores"]["NEW", fe]["silent"] for r in mine for fe in fes)
            label = ts.LABEL[m] + ("" if poles is None else f" ({poles} pole{'s' * (poles > 1)})")
            print(f"| {label} | {len(mine)} | " + " | ".join(cells) + f" | {sa} -> {sb} |")
    if args.v:
        for r in rows:
            for fe in fes:
                a, b = r["scores"]["REF", fe], r["scores"]["NEW", fe]
                if a["whole"] != b["whole"] or b["silent"]:
                    print(f"  {r['machine']} {r['tape']} {fe} seed {r['seed']} {r['cond']}: "
                          f"REF {a['good']} rc={a['rc']} NEW {b['good']} rc={b['rc']}"
                          f"{' SILENT' if b['silent'] else ''}")


if __name__ == "__main__":
    main()
