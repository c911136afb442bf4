#!/usr/bin/python3
"""Simulated cassette wear: a clean recording made worse in the ways tapes and decks make it.

  wear.py IN.wav OUT.wav [--snr DB] [--hum DB] [--band HZ] [--ac HZ] [--speed PCT]
          [--wow PCT] [--flutter PCT] [--dropout SECONDS:MS:DB ...] [--level DBFS]
          [--rate HZ] [--seed N]

Stages, in the order a tape meets them: speed error, wow (0.5 Hz) and flutter (12 Hz) as a
time warp; the playback head's band limit (4th-order low-pass); the deck's AC coupling
(1st-order high-pass); dropouts (the level dips by DB for MS milliseconds); the level (peak of
the tape signal in dBFS); mains hum (50 Hz with its 3rd harmonic at a third, DB relative to the
tape signal's RMS); white noise over the whole band at SNR dB (tape signal RMS, silences left
out, over noise RMS); the output rate. Written as 16-bit mono. Deterministic for one seed.
"""
import argparse
import wave

import numpy as np
from scipy import signal as sp
from scipy.ndimage import maximum_filter1d


def read_wav(path):
    with wave.open(path) as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        data = w.readframes(w.getnframes())
    if width == 1:
        x = (np.frombuffer(data, np.uint8).astype(np.float64) - 128) / 128
    else:
        x = np.frombuffer(data, "<i2").astype(np.float64) / 32768
    return x.reshape(-1, channels)[:, -1], rate


def write_wav(path, x, rate):
    pcm = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(int(rate))
        w.writeframes(pcm.tobytes())


def active(x, rate):
    """Where the tape signal is: the local peak within 5 ms is above a tenth of the peak."""
    window = max(1, int(rate * 0.005))
    peak = np.abs(x)
    local = maximum_filter1d(peak, size=window)
    return local > 0.1 * peak.max() if peak.max() > 0 else np.zeros(len(x), bool)


def time_warp(x, rate, speed, wow, flutter, rng):
    """Plays x at a speed of (1 + speed) with sinusoidal wow and flutter (peak deviations)."""
    if speed == 0 and wow == 0 and flutter == 0:
        return x
    n_out = int(len(x) / (1 + speed))
    t = np.arange(n_out) / rate
    phase_w, phase_f = rng.uniform(0, 2 * np.pi, 2)
    rate_factor = (1 + speed) * (1 + wow * np.sin(2 * np.pi * 0.5 * t + phase_w)
                                 + flutter * np.sin(2 * np.pi * 12 * t + phase_f))
    position = np.concatenate(([0.0], np.cumsum(rate_factor)[:-1]))
    position = position[position < len(x) - 1]
    # Band-limited enough for a time warp of a few per cent: upsample, then interpolate.
    up = sp.resample_poly(x, 4, 1)
    return np.interp(position * 4, np.arange(len(up)), up)


def wear(x, rate, snr=None, hum=None, band=None, ac=None, speed=0.0, wow=0.0, flutter=0.0,
         dropouts=(), level=None, out_rate=None, seed=1):
    rng = np.random.default_rng(seed)
    x = time_warp(x, rate, speed / 100, wow / 100, flutter / 100, rng)
    if band:
        x = sp.sosfilt(sp.butter(4, band, "lowpass", fs=rate, output="sos"), x)
    if ac:
        x = sp.sosfilt(sp.butter(1, ac, "highpass", fs=rate, output="sos"), x)
    for at, ms, db in dropouts:
        start, length = int(at * rate), int(ms / 1000 * rate)
        ramp = min(length // 4, int(0.001 * rate))
        gain = np.full(length, 10 ** (db / 20))
        if ramp > 0:
            fade = np.linspace(1, 10 ** (db / 20), ramp)
            gain[:ramp], gain[-ramp:] = fade, fade[::-1]
        x[start:start + length] *= gain[:max(0, min(length, len(x) - start))]
    if out_rate and out_rate != rate:
        from fractions import Fraction
        f = Fraction(int(out_rate), int(rate)).limit_denominator(1000)
        x = sp.resample_poly(x, f.numerator, f.denominator)
        rate = out_rate
    mask = active(x, rate)
    peak = np.abs(x).max() or 1.0
    target = 10 ** ((level if level is not None else -6.0) / 20)
    x = x * (target / peak)
    rms = np.sqrt(np.mean(x[mask] ** 2)) if mask.any() else 0.0
    if hum is not None:
        t = np.arange(len(x)) / rate
        amplitude = rms * 10 ** (hum / 20) * np.sqrt(2) / np.sqrt(1 + 1 / 9)
        x = x + amplitude * (np.sin(2 * np.pi * 50 * t) + np.sin(2 * np.pi * 150 * t + 1) / 3)
    if snr is not None:
        x = x + rng.normal(0, rms / 10 ** (snr / 20), len(x))
    return x, rate


def main():
    p = argparse.ArgumentParser()
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--snr", type=float)
    p.add_argument("--hum", type=float)
    p.add_argument("--band", type=float)
    p.add_argument("--ac", type=float)
    p.add_argument("--speed", type=float, default=0.0)
    p.add_argument("--wow", type=float, default=0.0)
    p.add_argument("--flutter", type=float, default=0.0)
    p.add_argument("--dropout", action="append", default=[])
    p.add_argument("--level", type=float)
    p.add_argument("--rate", type=int)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    x, rate = read_wav(a.input)
    dropouts = [tuple(float(v) for v in d.split(":")) for d in a.dropout]
    y, out_rate = wear(x, rate, a.snr, a.hum, a.band, a.ac, a.speed, a.wow, a.flutter, dropouts,
                       a.level, a.rate, a.seed)
    write_wav(a.output, y, out_rate)


if __name__ == "__main__":
    main()
