"""The Alice recordings of the decoding benchmarks (alice_decode.sh, restore_decode.sh): a
generated tape image played by ferrotape and made 16-bit stereo of an exact length, and a timed
decoding of it checked against the image."""
import os
import sys

import alice_decode_image as alice
import benchlib

LIMIT_KB = 16 * 1024


def recording(bench, seconds, name):
    """A recording of exactly `seconds`, 16-bit stereo, from a generated image; returns the
    image and the recording."""
    image = bench.path(name + ".k7")
    alice.make(seconds, image, 1)
    benchlib.run(bench.command("alice-k7-to-wav", image))
    played = bench.path(name + ".wav")
    wav = bench.path(name + "-16.wav")
    benchlib.run(["sox", "-V1", "-D", played, "-b", "16", "-c", "2", wav,
                  "pad", "0", "5", "trim", "0", str(seconds)])
    os.remove(played)
    return image, wav


def paired(bench, benchmark, image, path, options, ratio_goal):
    """Decodes against sox's reduction (median of side-by-side pairs); stops when the blocks
    differ or the peak memory reaches the limit."""
    ratio, peak = bench.decode_vs_sox_paired(benchmark, "alice-wav-to-k7", path, options)
    if ratio > ratio_goal:
        benchlib.row("goal", f"ratio above {ratio_goal} (a loaded machine? run again)")
    if alice.compare(image, bench.output("alice-wav-to-k7", path)) != 0:
        sys.exit(1)
    if peak >= LIMIT_KB:
        benchlib.fail(f"peak memory is {LIMIT_KB // 1024} MB or more")
