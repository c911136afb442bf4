#!/usr/bin/python3
"""Silent losses under white noise: runs that end "sans erreur" (exit 0) with an image that is
not the tape.

  silent_loss_alice_hector.py PLAYER_BIN WORKDIR DRAWS BIN [BIN...]

PLAYER_BIN plays every tape image (the same recordings for every binary). Each draw takes a
tape of a machine (Alice: short, several files, about 120 blocks; Hector: short, long, many
small blocks), a signal-to-noise ratio drawn at random from 6 to 14 dB (white Gaussian noise over
the whole band, relative to the RMS of the tape signal with its silences left out), a level
and a noise seed; each BIN decodes it by default and with -r. Prints, per binary, machine and
options: runs, whole (exit 0, image equal), reported (exit not 0; of which how many with the
image whole all the same), silent losses (exit 0, image not the tape) and the draws that lost
silently. SEED (default 2121) seeds the tapes and the draws; JOBS (default 8) runs at once; SNR
(default 6,14) is the range the ratio is drawn from; MACHINES (default alice,hector) the
machines drawn.
"""
import os
import random
import subprocess
import sys
import wave
from multiprocessing import Pool

import numpy as np
from scipy.ndimage import maximum_filter1d

import alice_decode_image as alice
import tape_images as images

RATE = 44100


def alice_tapes(rnd):
    def file(name, sizes):
        recs = [alice.record(0x00, list(name.ljust(8).encode()) + [0, 0, 0, 0, 0, 0, 0], RATE, 128)]
        for i, size in enumerate(sizes):
            recs.append(alice.record(0x01, [rnd.randrange(256) for _ in range(size)],
                                     16000 if i == 0 else 128, 128 if i == 0 else 0))
        recs.append(alice.record(0xFF, [], 128, 0))
        return b"".join(recs)
    return {
        "alice-short": file("SHORT", [96, 96, 96]),
        "alice-files": file("ONE", [255, 40]) + file("TWO", [255, 255, 255, 7]) + file("THREE", [1]),
        "alice-long": b"".join(file("PART%d" % i, [255] * 58) for i in range(2)),
    }


def hector_tapes(rnd):
    def blocks(sizes):
        return images.hector_blocks(rnd, sizes)
    return {
        "hector-short": blocks([96, 96, 96]),
        "hector-long": blocks([256] * 12 + [17, 1, 200]),
        "hector-many": blocks([rnd.randrange(1, 257) for _ in range(60)]),
    }


DECODER = {"alice": "alice-wav-to-k7", "hector": "hector-wav-to-k7"}
PLAYER = {"alice": "alice-k7-to-wav", "hector": "hector-k7-to-wav"}


def same_tape(machine, tape, image):
    if machine == "hector":
        return image == tape
    try:
        return alice_blocks(image) == alice_blocks(tape)
    except (IndexError, ValueError):
        return False


def alice_blocks(data):
    out, at = [], 0
    while at + 22 <= len(data):
        if data[at:at + 4] != b"ALK7":
            raise ValueError
        end = at + 22 + data[at + 19]
        out.append(data[at + 16:end])
        at = end
    if at != len(data):
        raise ValueError
    return out


def noisy(clean, target, snr, level, seed):
    with wave.open(clean) as w:
        x = (np.frombuffer(w.readframes(w.getnframes()), np.uint8).astype(np.float64) - 128) / 128
    peak = np.abs(x)
    act = maximum_filter1d(peak, size=int(RATE * 0.005)) > 0.1 * peak.max()
    x *= level / peak.max()
    rms = np.sqrt(np.mean(x[act] ** 2))
    y = x + np.random.default_rng(seed).normal(0, rms / 10 ** (snr / 20), len(x))
    pcm = np.clip(np.round(y * 32767), -32768, 32767).astype("<i2")
    with wave.open(target, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def decode(job):
    binary, machine, tape_path, wav, options, out = job
    r = subprocess.run([binary, "-y", "-q", *options, "-o", out, DECODER[machine], wav],
                       stdin=subprocess.DEVNULL, capture_output=True)
    image = open(out, "rb").read() if os.path.exists(out) else b""
    if os.path.exists(out):
        os.remove(out)
    return job, r.returncode, same_tape(machine, open(tape_path, "rb").read(), image)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    player, work, draws, binaries = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    rnd = random.Random(int(os.environ.get("SEED", "2121")))
    lo, hi = (float(v) for v in os.environ.get("SNR", "6,14").split(","))
    machines = os.environ.get("MACHINES", "alice,hector").split(",")
    tapes = []
    for machine, make in (("alice", alice_tapes), ("hector", hector_tapes)):
        if machine not in machines:
            continue
        for name, data in make(rnd).items():
            k7 = os.path.join(work, name + ".k7")
            open(k7, "wb").write(data)
            wav = os.path.join(work, name + ".wav")
            subprocess.run([player, "-y", "-q", "-o", wav, PLAYER[machine], k7], check=True)
            tapes.append((machine, name, k7, wav))
    jobs, draw_list = [], []
    for i in range(draws):
        for machine, name, k7, wav in tapes:
            snr, level, seed = round(rnd.uniform(lo, hi), 2), rnd.uniform(0.1, 0.9), rnd.randrange(1 << 30)
            target = os.path.join(work, "%s-%03d.wav" % (name, i))
            draw_list.append((wav, target, snr, level, seed))
            for b, binary in enumerate(binaries):
                for options in ([], ["-r"]):
                    out = os.path.join(work, "%s-%03d-%d%s.k7" % (name, i, b, "r" if options else ""))
                    jobs.append((binary, machine, k7, target, tuple(options), out))
    with Pool(int(os.environ.get("JOBS", "8"))) as pool:
        pool.starmap(noisy, draw_list)
        results = pool.map(decode, jobs)
    snrs = {d[1]: d[2] for d in draw_list}
    table = {}
    for (binary, machine, k7, wav, options, out), rc, same in results:
        key = (binary, machine, " ".join(options) or "default")
        row = table.setdefault(key, [0, 0, 0, 0, 0, []])
        row[0] += 1
        if rc == 0 and same:
            row[1] += 1
        elif rc != 0:
            row[2] += 1
            row[3] += 1 if same else 0
        else:
            row[4] += 1
            row[5].append("%s@%.1fdB" % (os.path.basename(wav)[:-4], snrs[wav]))
    print("binary\tmachine\toptions\truns\twhole\treported\t(of which image whole)"
          "\tsilent losses")
    for (binary, machine, options), (n, whole, reported, vain, silent, which) in \
            sorted(table.items()):
        print("%s\t%s\t%s\t%d\t%d\t%d\t%d\t%d\t%s" % (binary, machine, options, n, whole,
                                                     reported, vain, silent, " ".join(which)))


if __name__ == "__main__":
    main()
