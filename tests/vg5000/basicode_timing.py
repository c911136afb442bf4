"""Measures a BASICODE recording: prints key=value lines for the test to check.

Usage: basicode_timing.py FILE.wav

Half-waves are cut where the signal crosses its mid level; the leader is the run of short
halves before the first long one, the trailer the run after the last long one.
"""
import sys
import wave

import numpy as np


def main(path):
    with wave.open(path) as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype=np.uint8).astype(int)
    print(f"rate={rate}")
    print(f"width={width}")
    print(f"channels={channels}")
    signed = frames - 128
    sounding = np.nonzero(signed != 0)[0]
    start, end = sounding[0], sounding[-1] + 1
    high = signed[start:end] > 0
    edges = np.nonzero(high[1:] != high[:-1])[0] + 1
    bounds = np.concatenate(([0], edges, [end - start]))
    halves = np.diff(bounds)
    threshold = 1.5 * rate / 4800
    long_at = np.nonzero(halves > threshold)[0]
    first_long, last_long = long_at[0], long_at[-1]
    leader_samples = bounds[first_long]
    trailer_samples = (end - start) - bounds[last_long + 1]
    print(f"silence_before={start / rate:.4f}")
    print(f"silence_after={(len(frames) - end) / rate:.4f}")
    print(f"leader_seconds={leader_samples / rate:.4f}")
    print(f"trailer_seconds={trailer_samples / rate:.4f}")
    # Tone frequencies: by the spectrum of the leader, and by the mean length of long halves.
    leader = signed[start : start + leader_samples].astype(float)
    spectrum = np.abs(np.fft.rfft(leader))
    freqs = np.fft.rfftfreq(len(leader), 1 / rate)
    print(f"leader_hz={freqs[np.argmax(spectrum[1:]) + 1]:.1f}")
    print(f"short_hz={rate / (2 * halves[:first_long].mean()):.1f}")
    print(f"long_hz={rate / (2 * halves[long_at].mean()):.1f}")
    # Bits from the end of the leader to the end of the tone, for the bit rate.
    print(f"data_seconds={((end - start) - leader_samples) / rate:.6f}")
    print(f"long_halves={len(long_at)}")


if __name__ == "__main__":
    main(sys.argv[1])
