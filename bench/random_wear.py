#!/usr/bin/python3
"""Random wear: each machine's tapes (tape_set.py: short, long, several files) played by
ferrotape, worn by deck.py under conditions drawn at random from ranges, one draw per
recording, and decoded by the default run, by -r and by the classic front end alone
(--no-retry). Prints per machine and front end the recordings decoded whole, the share of the
tape's blocks read good and the silent losses (exit 0 with an image that is not the tape),
then the same against the SNR in 3 dB bins, and plots these curves.

  bench/random_wear.py [--quick] [-n N] [-j JOBS] [--seed S] [--png FILE] [--tsv FILE]
                       [--machines alice,mo5,...]

FERROTAPE=path selects the binary (default build/ferrotape). -n: recordings per machine
(default 500; --quick: 100). The same seed draws the same conditions; every drawn condition and
score can be written to a TSV (--tsv); to redo one recording, write the tapes (--tapes DIR) and
wear one: `bench/deck.py DIR/alice-files.wav OUT.wav snr=8.2 rate=32000 level=-14.4 seed=N`.
"""
import argparse
import json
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
CODEC_RATES = [22050, 32000, 44100, 48000]
BINS = [(lo, lo + 3) for lo in range(0, 30, 3)]


def draw(rnd, seconds):
    """One recording's conditions; each kind of wear present at random, over its range."""
    c = {}
    if rnd.random() < 0.9:
        c["snr"] = round(rnd.uniform(0, 30), 1)
    if rnd.random() < 0.35:
        c["dips"] = [(round(rnd.uniform(0.05, 0.95) * seconds, 3), round(rnd.uniform(5, 100)),
                      round(rnd.uniform(10, 25), 1)) for _ in range(rnd.randint(1, 6))]
    if rnd.random() < 0.3:
        c["clicks"] = round(rnd.uniform(5, 60))
        c["click_x"] = round(rnd.uniform(2, 4), 1)
    if rnd.random() < 0.4:
        c["band"] = round(rnd.uniform(2500, 8000))
    if rnd.random() < 0.4:
        c["ac"] = round(rnd.uniform(50, 500))
    if rnd.random() < 0.4:
        c["speed"] = round(rnd.uniform(-8, 8), 2)
    if rnd.random() < 0.4:
        c["wow"], c["wow_hz"] = round(rnd.uniform(0.1, 1.5), 2), round(rnd.uniform(0.3, 3), 2)
    if rnd.random() < 0.4:
        c["flutter"] = round(rnd.uniform(0.05, 0.5), 2)
    if rnd.random() < 0.25:
        c["hum"], c["hum_hz"] = round(rnd.uniform(-30, -6), 1), rnd.choice([50, 60])
    if rnd.random() < 0.25:
        c["agc"], c["agc_hz"] = round(rnd.uniform(1, 6), 1), round(rnd.uniform(0.1, 0.9), 2)
    if rnd.random() < 0.25:
        if rnd.random() < 0.5:
            c["codec"], c["kbps"] = "mp3", rnd.choice([32, 48, 64, 96, 128])
        else:
            c["codec"], c["q"] = "ogg", rnd.randint(0, 5)
        c["rate"] = rnd.choice(CODEC_RATES)
    else:
        c["rate"] = rnd.choice(RATES)
    c["level"] = round(rnd.uniform(-24, -1), 1)
    return c


def job(args):
    binary, machine, kind, source, expected, cond, seed, work = args
    folder = tempfile.mkdtemp(dir=work)
    try:
        ext = "." + cond["codec"] if cond.get("codec") else ".wav"
        recording = deck.make(source, os.path.join(folder, "worn" + ext), cond, seed)
        out = {}
        for name, options in ts.FRONT_ENDS:
            image = os.path.join(folder, "out.k7")
            rc = ts.decode(binary, machine, recording, options, image)
            out[name] = ts.score(machine, expected, image, rc)
        return dict(machine=machine, tape=kind, blocks=len(expected), seed=seed, cond=cond,
                    scores=out)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def snr_bin(cond):
    snr = cond.get("snr")
    if snr is None:
        return "none"
    for lo, hi in BINS:
        if lo <= snr < hi or (hi == 30 and snr == 30):
            return f"{lo}-{hi}"
    return "none"


def totals(rows, fe):
    n = len(rows)
    whole = sum(r["scores"][fe]["whole"] for r in rows)
    good = sum(r["scores"][fe]["good"] for r in rows)
    blocks = sum(r["blocks"] for r in rows)
    silent = sum(r["scores"][fe]["silent"] for r in rows)
    return n, whole, (100.0 * good / blocks if blocks else 0.0), silent


def report(rows, machines, elapsed, binary, args):
    fes = [name for name, _ in ts.FRONT_ENDS]
    print(f"\n{len(rows)} recordings, seed {args.seed}, binary {binary}, {elapsed:.0f} s\n")
    print("| machine | recordings | " + " | ".join(
        f"{fe} whole | {fe} blocks | {fe} silent" for fe in fes) + " |")
    print("|---|---|" + "---|---|---|" * len(fes))
    for m in machines:
        mine = [r for r in rows if r["machine"] == m]
        cells = []
        for fe in fes:
            n, whole, pct, silent = totals(mine, fe)
            cells += [f"{whole}/{n}", f"{pct:.1f} %", str(silent)]
        print(f"| {ts.LABEL[m]} | {len(mine)} | " + " | ".join(cells) + " |")
    labels = [f"{lo}-{hi}" for lo, hi in BINS] + ["none"]
    print("\nBlocks read good (%) / recordings whole / silent losses, against the SNR (dB)\n")
    for m in machines:
        mine = [r for r in rows if r["machine"] == m]
        print(f"{ts.LABEL[m]}:\n")
        print("| SNR dB | n | " + " | ".join(fes) + " |")
        print("|---|---|" + "---|" * len(fes))
        for label in labels:
            group = [r for r in mine if snr_bin(r["cond"]) == label]
            if not group:
                continue
            cells = []
            for fe in fes:
                n, whole, pct, silent = totals(group, fe)
                cells.append(f"{pct:.0f} % / {whole} / {silent}")
            print(f"| {label} | {len(group)} | " + " | ".join(cells) + " |")
        print()
    losses = [(r, fe) for r in rows for fe in fes if r["scores"][fe]["silent"]]
    if losses:
        print(f"Silent losses ({len(losses)}), the first 20:")
        for r, fe in losses[:20]:
            s = r["scores"][fe]
            print(f"  {r['machine']} {r['tape']} {fe}: {s['good']}/{r['blocks']} good, "
                  f"seed {r['seed']}, {json.dumps(r['cond'])}")


def plot(rows, machines, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fes = [name for name, _ in ts.FRONT_ENDS]
    centres = [lo + 1.5 for lo, _ in BINS]
    cols = 3
    lines = (len(machines) + cols - 1) // cols
    fig, axes = plt.subplots(lines, cols, figsize=(5 * cols, 3.6 * lines), squeeze=False)
    for ax, m in zip(axes.flat, machines):
        mine = [r for r in rows if r["machine"] == m]
        twin = ax.twinx()
        width = 0.9
        for k, fe in enumerate(fes):
            pct, silent = [], []
            for lo, hi in BINS:
                group = [r for r in mine if snr_bin(r["cond"]) == f"{lo}-{hi}"]
                _, _, p, s = totals(group, fe) if group else (0, 0, float("nan"), 0)
                pct.append(p)
                silent.append(s)
            line, = ax.plot(centres, pct, marker="o", label=f"{fe} blocks good")
            twin.bar([c + (k - 1) * width for c in centres], silent, width=width,
                     color=line.get_color(), alpha=0.35, label=f"{fe} silent losses")
        ax.set_title(f"{ts.LABEL[m]} ({len(mine)} recordings)")
        ax.set_xlabel("SNR (dB)")
        ax.set_ylabel("blocks read good (%)")
        ax.set_ylim(0, 102)
        twin.set_ylabel("silent losses (recordings)")
        twin.set_ylim(0, max(5, twin.get_ylim()[1]))
        if m == machines[0]:
            h1, l1 = ax.get_legend_handles_labels()
            h2, l2 = twin.get_legend_handles_labels()
            ax.legend(h1 + h2, l1 + l2, fontsize=7, loc="lower right")
    for ax in list(axes.flat)[len(machines):]:
        ax.axis("off")
    fig.suptitle("Random wear: blocks read good (lines) and silent losses (bars) against SNR")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    print(f"plot: {path}")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true")
    p.add_argument("-n", type=int)
    p.add_argument("-j", type=int, default=2)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--png", default=os.path.join(ts.ROOT, "bench", "random_wear.png"))
    p.add_argument("--tsv")
    p.add_argument("--machines", default=",".join(ts.MACHINES))
    p.add_argument("--tapes", metavar="DIR", help="only write the tapes (.k7, .wav) into DIR")
    args = p.parse_args()
    n = args.n or (100 if args.quick else 500)
    machines = args.machines.split(",")
    binary = os.environ.get("FERROTAPE", os.path.join(ts.ROOT, "build", "ferrotape"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"{binary}: no ferrotape there (build it, or set FERROTAPE)")
    if args.tapes:
        ts.build(args.tapes, binary, machines, seed=12)
        print(f"tapes written to {args.tapes}")
        return 0
    start = time.time()
    work = tempfile.mkdtemp(prefix="random-wear-")
    try:
        tapes = ts.build(os.path.join(work, "tapes"), binary, machines, seed=12)
        failed = ts.clean_check(binary, tapes, work)
        print(ts.clean_summary(tapes, failed), flush=True)
        jobs = []
        for m in machines:
            kinds = sorted(tapes[m])
            for i in range(n):
                kind = kinds[i % len(kinds)]
                source, expected = tapes[m][kind]
                x, rate = deck.read(source)
                rnd = random.Random(f"{args.seed}:{m}:{i}")
                cond = draw(rnd, len(x) / rate)
                jobs.append((binary, m, kind, source, expected, cond, rnd.randrange(1 << 30),
                             work))
        # Long recordings first, so that the last jobs are short ones.
        jobs.sort(key=lambda j: -os.path.getsize(j[3]))
        with Pool(args.j) as pool:
            rows = pool.map(job, jobs, chunksize=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    elapsed = time.time() - start
    if args.tsv:
        with open(args.tsv, "w") as out:
            for r in rows:
                for fe, s in r["scores"].items():
                    out.write("\t".join(str(v) for v in (
                        r["machine"], r["tape"], fe, r["blocks"], s["good"], s["whole"],
                        s["rc"], s["silent"], r["seed"], json.dumps(r["cond"]))) + "\n")
    report(rows, machines, elapsed, binary, args)
    if args.png:
        plot(rows, machines, args.png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
