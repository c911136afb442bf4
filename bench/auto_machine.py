#!/usr/bin/python3
"""Automatic decoding under random wear: each machine's tapes (tape_set.py), worn by deck.py
under conditions drawn by random_wear.py's draw(), read by `ferrotape decode` and by the
machine's own decoder (the default run). Per machine: how often the machine was picked right,
picked wrong, or not told (-66 none fits, -67 several fit), split by whether the machine's own
decoder read the tape whole; and the clean recordings of every tape.

  bench/auto_machine.py [-n N] [-j JOBS] [--seed S] [--machines alice,mo5,...] [--tsv FILE]
                        [--rates R,R...]

FERROTAPE=path selects the binary (default build/ferrotape). -n: recordings per machine
(default 60). --rates: every recording at one of these rates (drawn), without a codec, its
speed drawn over the whole range: the low rates are where two machines' tones come close.
A wrong pick is the fault this measures: the goal is none at all.
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deck  # noqa: E402
import random_wear  # noqa: E402
import tape_set as ts  # noqa: E402

PICKED = re.compile(r"Machine reconnue : (\S+)")


def auto(binary, recording, output):
    if os.path.exists(output):
        os.remove(output)
    p = subprocess.run([binary, "-y", "-o", output, "decode", recording],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    log = p.stdout.decode("utf-8", "replace")
    m = PICKED.search(log)
    return p.returncode, (m.group(1) if m else None), log


def verdict(machine, rc, picked, log):
    if picked is not None:
        return "right" if picked == ts.LABEL[machine] else "wrong"
    if "plusieurs machines" in log:
        return "several"
    if "aucune machine" in log:
        return "none"
    return f"other(rc={rc})"


def job(args):
    binary, machine, kind, source, expected, cond, seed, work = args
    folder = tempfile.mkdtemp(dir=work)
    try:
        if cond is None:
            recording = source
        else:
            ext = "." + cond["codec"] if cond.get("codec") else ".wav"
            recording = deck.make(source, os.path.join(folder, "worn" + ext), cond, seed)
        own_image = os.path.join(folder, "own.k7")
        own_rc = ts.decode(binary, machine, recording, [], own_image)
        own = ts.score(machine, expected, own_image, own_rc)
        rc, picked, log = auto(binary, recording, os.path.join(folder, "auto.k7"))
        shown = subprocess.run([binary, "--json", "info", recording], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=600)
        described = json.loads(shown.stdout.decode("utf-8", "replace").splitlines()[0])
        auto_score = ts.score(machine, expected, os.path.join(folder, "auto.k7"), rc)
        return dict(machine=machine, tape=kind, seed=seed, cond=cond, own_whole=own["whole"],
                    own_good=own["good"], verdict=verdict(machine, rc, picked, log),
                    picked=picked, rc=rc, auto_whole=auto_score["whole"], own_rc=own_rc,
                    info_rc=shown.returncode, info_machine=described["machine"])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("-n", type=int, default=60)
    p.add_argument("-j", type=int, default=4)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--machines", default=",".join(ts.MACHINES))
    p.add_argument("--tsv")
    p.add_argument("--rates")
    args = p.parse_args()
    binary = os.environ.get("FERROTAPE", os.path.join(ts.ROOT, "build", "ferrotape"))
    machines = args.machines.split(",")
    start = time.time()
    work = tempfile.mkdtemp(prefix="auto-machine-")
    try:
        tapes = ts.build(os.path.join(work, "tapes"), binary, machines, seed=12)
        jobs = []
        for m in machines:
            kinds = sorted(tapes[m])
            for kind in kinds:
                source, expected = tapes[m][kind]
                jobs.append((binary, m, kind, source, expected, None, 0, work))
            for i in range(args.n):
                kind = kinds[i % len(kinds)]
                source, expected = tapes[m][kind]
                x, rate = deck.read(source)
                rnd = random.Random(f"auto:{args.seed}:{m}:{i}")
                cond = random_wear.draw(rnd, len(x) / rate)
                if args.rates:
                    for key in ("codec", "kbps", "q"):
                        cond.pop(key, None)
                    cond["rate"] = rnd.choice([int(r) for r in args.rates.split(",")])
                    cond["speed"] = round(rnd.uniform(-8, 8), 2)
                jobs.append((binary, m, kind, source, expected, cond, rnd.randrange(1 << 30),
                             work))
        jobs.sort(key=lambda j: -os.path.getsize(j[3]))
        with Pool(args.j) as pool:
            rows = pool.map(job, jobs, chunksize=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.tsv:
        with open(args.tsv, "w") as out:
            for r in rows:
                out.write("\t".join(str(r[k]) for k in (
                    "machine", "tape", "verdict", "picked", "rc", "own_whole", "own_good",
                    "auto_whole", "seed")) + "\t" + json.dumps(r["cond"]) + "\n")
    print(f"\n{len(rows)} recordings, seed {args.seed}, binary {binary}, "
          f"rates {args.rates or 'drawn'}, "
          f"{time.time() - start:.0f} s\n")
    print("| machine | clean right | worn, own decoder whole: right / wrong / not told | "
          "worn, own decoder not whole: right / wrong / not told |")
    print("|---|---|---|---|")
    wrong = []
    for m in machines:
        mine = [r for r in rows if r["machine"] == m]
        clean = [r for r in mine if r["cond"] is None]
        cells = [f"{sum(r['verdict'] == 'right' for r in clean)}/{len(clean)}"]
        for whole in (True, False):
            group = [r for r in mine if r["cond"] is not None and r["own_whole"] == whole]
            right = sum(r["verdict"] == "right" for r in group)
            bad = sum(r["verdict"] == "wrong" for r in group)
            cells.append(f"{right} / {bad} / {len(group) - right - bad} (of {len(group)})")
        wrong += [r for r in mine if r["verdict"] == "wrong"]
        print(f"| {ts.LABEL[m]} | " + " | ".join(cells) + " |")
    print("\ninfo beside the decodings: the machine it names; whether it calls the recording read "
          "whole (exit 0) exactly when the own decoder ends without error\n")
    print("| machine | names the machine | names another | agrees on whole | info whole, "
          "decoder not | decoder whole, info not |")
    print("|---|---|---|---|---|---|")
    for m in machines:
        mine = [r for r in rows if r["machine"] == m]
        named = sum(r["info_machine"] == ts.LABEL[m] for r in mine)
        other = sum(r["info_machine"] not in (ts.LABEL[m], "inconnu") for r in mine)
        same = sum((r["info_rc"] == 0) == (r["own_rc"] == 0) for r in mine)
        info_only = sum(r["info_rc"] == 0 and r["own_rc"] != 0 for r in mine)
        own_only = sum(r["info_rc"] != 0 and r["own_rc"] == 0 for r in mine)
        print(f"| {ts.LABEL[m]} | {named}/{len(mine)} | {other} | {same}/{len(mine)} | "
              f"{info_only} | {own_only} |")
    missed = [r for r in rows if r["own_whole"] and r["verdict"] != "right"]
    for title, group in (("Wrong picks", wrong), ("Own decoder whole, not picked", missed)):
        if group:
            print(f"\n{title} ({len(group)}), the first 20:")
            for r in group[:20]:
                print(f"  {r['machine']} {r['tape']}: {r['verdict']} {r['picked']} rc={r['rc']} "
                      f"seed {r['seed']} {json.dumps(r['cond'])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
