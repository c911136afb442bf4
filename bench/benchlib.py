"""What the benchmark scripts share: finding ferrotape and the peers (sox, castool), a work
directory removed on exit, best-of-N timing, peak memory through /usr/bin/time -v, and the
printed rows.

A script is a shell file whose body is Python read from a here-document, started as
  PYTHONPATH="$(dirname "$0")" exec /usr/bin/python3 - "$0" "$@" <<'PY'
so that sys.argv[1] is the script itself (its header comment is its usage) and the rest are
its arguments.

Environment: RUNS (default 3): how many runs of each command, the best counts.
FERROTAPE=path: the binary measured by the scripts that take a build directory (default:
BUILD/ferrotape), e.g. a reference build kept aside.
BENCH_SUMMARY=file: each comparison also appends a tab-separated line (benchmark, ours, peer,
ratio) there; bench/run_all.sh prints them as its closing table.

Run directly, the module serves run_all.sh:
  benchlib.py gbench NAME RESULT.json   adds a Google Benchmark result to the summary
  benchlib.py table SUMMARY             prints the summary as a table
"""
import atexit
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = int(os.environ.get("RUNS", "3"))
PACKAGES = {"sox": "sox", "castool": "mame-tools", "/usr/bin/time": "time"}


def fail(message, status=1):
    print(message, file=sys.stderr)
    sys.exit(status)


def script_args():
    """The arguments given to the script, after its own path."""
    return sys.argv[2:]


def usage(status=64):
    """Prints the script's header comment, from its second line to the first line that is not
    a comment, and stops."""
    lines = open(sys.argv[1]).read().splitlines()[1:]
    for line in lines:
        if not line.startswith("#"):
            break
        print(line, file=sys.stderr)
    sys.exit(status)


def require(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            fail(f"{tool} missing (Debian package {PACKAGES.get(tool, tool)})")


def run(command):
    """Runs a command with its output held back; shows that output and stops if it fails."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        sys.stdout.flush()
        sys.stdout.buffer.write(done.stdout)  # byte for byte: the log is UTF-8
        sys.stdout.flush()
        fail(f"{command[0]} failed with status {done.returncode}")


def best(command, runs=None):
    """The shortest wall-clock time of `runs` runs: the one least disturbed by other load."""
    runs = runs or RUNS
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run(command)
        times.append(time.perf_counter() - start)
    return min(times)


def paired(ours_command, peer_command, pairs=5):
    """Runs ours and the peer alternately `pairs` times, so that both meet the same load, and
    returns the median of the per-pair ratios ours / peer and the median time of each."""
    ratios, ours_times, peer_times = [], [], []
    for _ in range(pairs):
        start = time.perf_counter()
        run(ours_command)
        ours = time.perf_counter() - start
        start = time.perf_counter()
        run(peer_command)
        peer = time.perf_counter() - start
        ratios.append(ours / peer)
        ours_times.append(ours)
        peer_times.append(peer)
    return statistics.median(ratios), statistics.median(ours_times), statistics.median(peer_times)


def peak_memory_kb(command):
    """The maximum resident set size of one run, in kB."""
    done = subprocess.run(["/usr/bin/time", "-v", *command], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, errors="replace")
    if done.returncode != 0:
        sys.stdout.write(done.stderr)
        fail(f"{command[0]} failed with status {done.returncode}")
    found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    if found is None:
        fail("/usr/bin/time -v gave no maximum resident set size")
    return int(found.group(1))


def sox_reduction(wav, raw):
    """sox reducing a recording to 8-bit unsigned mono raw samples: one pass over the file, the
    first of the decoders' stages, which the decoders are measured against."""
    return ["sox", wav, "-t", "raw", "-e", "unsigned-integer", "-b", "8", "-c", "1", raw]


def castool(machine, source, target):
    return ["castool", "convert", machine, source, target]


def describe_wav(path):
    """Length, size and format of a recording (any format sox reads)."""
    try:
        with wave.open(path) as w:
            frames, rate = w.getnframes(), w.getframerate()
            bits, channels = 8 * w.getsampwidth(), w.getnchannels()
            kind = ""
    except (wave.Error, EOFError):
        def soxi(flag):
            return subprocess.run(["soxi", flag, path], stdout=subprocess.PIPE, text=True,
                                  check=True).stdout.strip()
        frames, rate = int(soxi("-s")), int(soxi("-r"))
        bits, channels = int(soxi("-b")), int(soxi("-c"))
        kind = f"{soxi('-t').upper()} "
    layout = {1: "mono", 2: "stereo"}.get(channels, f"{channels} channels")
    return (f"{frames / rate / 60:.1f} min, {os.path.getsize(path) / 1e6:.1f} MB "
            f"({kind}{bits}-bit {layout}, {rate} Hz)")


def row(label, value):
    print(f"{label:<30} {value}")


def check(label, same, good="identical"):
    """Prints the outcome of a check and returns it."""
    row(label, good if same else "DIFFERENT")
    return same


def summary(benchmark, ours, peer="-", ratio="-"):
    path = os.environ.get("BENCH_SUMMARY")
    if path:
        with open(path, "a") as out:
            out.write("\t".join([benchmark, ours, peer, ratio]) + "\n")


def comparison(benchmark, ours_label, ours, peer, peer_label, theirs, peer_over_ours):
    """Prints both best times and their ratio: peer / ferrotape when peer_over_ours (above 1,
    ours is faster), else ferrotape / peer (the decoder's whole work in units of the peer's)."""
    row(ours_label, f"{ours:.3f} s (best of {RUNS})")
    row(peer_label, f"{theirs:.3f} s (best of {RUNS})")
    if peer_over_ours:
        label, ratio = f"{peer} / ferrotape", theirs / ours
    else:
        label, ratio = f"ferrotape / {peer}", ours / theirs
    row(f"ratio {label}", f"{ratio:.2f}")
    summary(benchmark, f"{ours:.3f} s", f"{peer} {theirs:.3f} s", f"{label} {ratio:.2f}")


class Bench:
    """ferrotape, the peers checked present and a work directory removed when the script ends."""

    def __init__(self, binary, tools=()):
        if not os.access(binary, os.X_OK):
            fail(f"no {binary}: build the ferrotape target first")
        require(*tools)
        self.bin = binary
        self.work = tempfile.mkdtemp(prefix="ferrotape-bench.")
        atexit.register(shutil.rmtree, self.work, True)
        # atexit runs on SystemExit, not on a plain SIGTERM.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    @classmethod
    def from_build_dir(cls, tools=()):
        """For scripts whose only argument is the build directory (default: build); the
        FERROTAPE environment variable names another binary to measure instead."""
        args = script_args()
        build = args[0] if args else "build"
        return cls(os.environ.get("FERROTAPE") or os.path.join(ROOT, build, "ferrotape"), tools)

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def command(self, conversion, path, options=()):
        return [self.bin, "--yes", *options, conversion, path]

    @staticmethod
    def output(conversion, path):
        """ferrotape writes its result beside the input, with the extension of the new form."""
        return os.path.splitext(path)[0] + "." + conversion.rsplit("-", 1)[1]

    def convert(self, conversion, path, options=()):
        """Runs one conversion and returns the bytes it wrote (removed first, so that a run that
        writes nothing cannot pass for one that did)."""
        target = self.output(conversion, path)
        if os.path.exists(target):
            os.remove(target)
        run(self.command(conversion, path, options))
        with open(target, "rb") as result:
            return result.read()

    def decode_vs_sox(self, benchmark, conversion, wav, options=(), memory=False):
        """Times a decoding of the recording against sox's reduction of it; with memory, also
        reports the peak memory of one decode (returned, in kB)."""
        ours = best(self.command(conversion, wav, options))
        sox = best(sox_reduction(wav, self.path("tape.raw")))
        os.remove(self.path("tape.raw"))
        row("recording", describe_wav(wav))
        comparison(benchmark, f"ferrotape {' '.join([*options, conversion])}", ours,
                   "sox", "sox to 8-bit mono raw", sox, peer_over_ours=False)
        if not memory:
            return None
        peak = peak_memory_kb(self.command(conversion, wav, options))
        row("peak memory (ferrotape)", f"{peak / 1024:.1f} MB")
        return peak

    def decode_vs_sox_paired(self, benchmark, conversion, wav, options=(), pairs=5):
        """Times a decoding against sox's reduction of the same recording as the median of
        `pairs` side-by-side pairs; reports and returns the peak memory of one decode (kB)."""
        raw = self.path("tape.raw")
        ratio, ours, sox = paired(self.command(conversion, wav, options),
                                  sox_reduction(wav, raw), pairs)
        os.remove(raw)
        row("recording", describe_wav(wav))
        label = f"ferrotape {' '.join([*options, conversion])}"
        row(label, f"{ours:.3f} s (median of {pairs})")
        row("sox to 8-bit mono raw", f"{sox:.3f} s (median of {pairs})")
        row("ratio ferrotape / sox", f"{ratio:.2f} (median of {pairs} pairs)")
        summary(benchmark, f"{ours:.3f} s", f"sox {sox:.3f} s", f"ferrotape / sox {ratio:.2f}")
        peak = peak_memory_kb(self.command(conversion, wav, options))
        row("peak memory (ferrotape)", f"{peak / 1024:.1f} MB ({peak} kB)")
        return ratio, peak

    def castool_decode_vs_sox(self, benchmark, machine, conversion, image):
        """Times our decoding of castool's playback of the image against sox's reduction of
        that recording, and returns the image we decode from it."""
        wav = self.path("tape.wav")
        run(castool(machine, self.write("source.k7", image), wav))
        self.decode_vs_sox(benchmark, conversion, wav)
        return self.convert(conversion, wav)

    def playback_vs_castool(self, benchmark, machine, conversion, image):
        """Times our playback of the image against castool's, and returns our recording."""
        source = self.write("tape.k7", image)
        ours = best(self.command(conversion, source))
        theirs = best(castool(machine, source, self.path("mame.wav")))
        recording = self.output(conversion, source)
        row("image", f"{len(image)} bytes")
        row("recording (ferrotape)", describe_wav(recording))
        row("recording (castool)", describe_wav(self.path("mame.wav")))
        comparison(benchmark, f"ferrotape {conversion}", ours, "castool",
                   f"castool convert {machine}", theirs, peer_over_ours=True)
        return recording


def gbench_summary(name, path):
    """Adds the first result of a Google Benchmark JSON file to the summary."""
    with open(path) as result:
        first = json.load(result)["benchmarks"][0]
    ours = f"{first['real_time']:.0f} {first['time_unit']}"
    if "bytes_per_second" in first:
        ours += f", {first['bytes_per_second'] / 1e6:.0f} MB/s"
    summary(name, ours)


def print_table(path):
    rows = [["benchmark", "ours", "peer", "ratio"]]
    with open(path) as lines:
        rows += [line.rstrip("\n").split("\t") for line in lines if line.strip()]
    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    for r in rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(r, widths)).rstrip())


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "gbench":
        gbench_summary(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "table":
        print_table(sys.argv[2])
    else:
        sys.exit(__doc__)
