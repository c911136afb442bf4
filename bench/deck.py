#!/usr/bin/python3
"""A second wear generator, built apart from wear.py: a cassette deck and the copies made of it,
each stage a physical cause with its own parameters, all drawn by the caller.

  deck.py IN.wav OUT[.wav|.mp3|.ogg] KEY=VALUE...   (keys as in Wear below; seed=N)

The chain, in the order a recording meets it:
  transport  speed error (speed, %), wow (wow, % peak, at wow_hz, a fraction of a hertz to a
             few hertz, with its second harmonic) and flutter (flutter, % peak: capstan noise,
             band-limited to flutter_lo..flutter_hi Hz), applied as a time warp;
  head       the gap and azimuth loss as a 3rd-order Bessel low-pass at band Hz;
  coupling   the deck's two coupling capacitors: two first-order high-passes at ac Hz
             (ac_poles=1: one);
  dropouts   dips: (start s, length ms, depth dB) with raised-cosine edges of a quarter of
             the dip, at most 3 ms: oxide lost or the tape lifted off the head;
  agc        the recorder's level control pumping: the gain swings by +-agc dB at agc_hz;
  hum        mains at hum_hz (50 or 60) with its 2nd and 3rd harmonics, hum dB against the
             tape signal's RMS;
  hiss       white Gaussian noise over the whole band, snr dB under the tape signal's RMS;
  clicks     clicks per minute: 1 ms pulses (a half-cycle of random sign) at click_x times the
             tape signal's peak, at random times;
  output     resampled to rate Hz, peak scaled to level dBFS (never clipped), 16-bit mono, and
             optionally through a lossy codec: codec=mp3 at kbps kbit/s or codec=ogg at quality q
             (sox).
The tape signal's RMS is taken over its 10 ms frames whose RMS is at least a quarter of the
loudest frame's (silences and gaps left out), after the head and coupling, before dropouts
and AGC: the dips and the pumping then lower the SNR where they act, as they do on a tape.
"""
import os
import subprocess
import sys
import wave
from fractions import Fraction

import numpy as np
from scipy import signal as sp


def read(path):
    with wave.open(path) as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    if width == 1:
        x = (np.frombuffer(raw, np.uint8).astype(np.float64) - 128) / 128
    else:
        x = np.frombuffer(raw, "<i2").astype(np.float64) / 32768
    return x.reshape(-1, channels).mean(axis=1), rate


def write_wav(path, x, rate):
    pcm = np.clip(np.round(x * 32767), -32767, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(int(rate))
        w.writeframes(pcm.tobytes())


def tape_rms_and_peak(x, rate):
    frame = max(1, int(rate * 0.01))
    n = len(x) // frame
    if n == 0:
        return 0.0, 0.0
    frames = x[:n * frame].reshape(n, frame)
    rms = np.sqrt(np.mean(frames ** 2, axis=1))
    loud = rms >= 0.25 * rms.max()
    if not loud.any():
        return 0.0, 0.0
    return float(np.sqrt(np.mean(rms[loud] ** 2))), float(np.abs(frames[loud]).max())


def resample(x, up, down):
    """A resampler as good as an ADC's: its low-pass cuts at 0.9 of the lower Nyquist
    frequency, steeply, so that nothing near it rings around the steps of a digital
    playback."""
    if up == down:
        return x
    k = max(up, down)
    h = sp.firwin(40 * k + 1, 0.9 / k, window=("kaiser", 8.6)) * up
    return sp.resample_poly(x, up, down, window=h)


def transport(x, rate, c, rng):
    speed, wow, flutter = c.get("speed", 0) / 100, c.get("wow", 0) / 100, c.get("flutter", 0) / 100
    if not (speed or wow or flutter):
        return x
    n_out = int(len(x) / (1 + speed))
    t = np.arange(n_out) / rate
    deviation = np.zeros(n_out)
    if wow:
        f, phase = c.get("wow_hz", 0.5), rng.uniform(0, 2 * np.pi)
        # A slightly eccentric capstan or reel: the fundamental and a little of its harmonic.
        shape = np.sin(2 * np.pi * f * t + phase) + 0.3 * np.sin(4 * np.pi * f * t + 2 * phase)
        deviation += wow * shape / np.abs(shape).max()
    if flutter:
        lo, hi = c.get("flutter_lo", 6.0), c.get("flutter_hi", 25.0)
        control_rate = 200.0
        k = int(n_out / rate * control_rate) + 8
        noise = sp.sosfiltfilt(sp.butter(2, [lo, hi], "bandpass", fs=control_rate, output="sos"),
                               rng.standard_normal(k))
        noise /= np.abs(noise).max() or 1.0
        deviation += flutter * np.interp(t, np.arange(k) / control_rate, noise)
    position = np.cumsum(np.concatenate(([0.0], (1 + speed) * (1 + deviation[:-1]))))
    position = position[position < len(x) - 2]
    # Upsampled 3 times so that linear interpolation adds no audible image below 8 kHz.
    up = resample(x, 3, 1)
    return np.interp(position * 3, np.arange(len(up)), up)


def dips(x, rate, c):
    gain = np.ones(len(x))
    for start, ms, db in c.get("dips", ()):
        a, n = int(start * rate), int(ms / 1000 * rate)
        if n <= 0 or a >= len(x):
            continue
        floor = 10 ** (-abs(db) / 20)
        edge = max(1, min(n // 4, int(0.003 * rate)))
        shape = np.full(n, floor)
        ramp = floor + (1 - floor) * 0.5 * (1 + np.cos(np.linspace(0, np.pi, edge)))
        shape[:edge] = ramp
        shape[-edge:] = ramp[::-1]
        end = min(len(x), a + n)
        gain[a:end] = np.minimum(gain[a:end], shape[:end - a])
    return x * gain


def play(x, rate, c, seed):
    """The worn recording (float samples in -1..1) and its rate."""
    rng = np.random.default_rng(seed)
    x = transport(x, rate, c, rng)
    if c.get("band"):
        x = sp.sosfilt(sp.bessel(3, c["band"], "lowpass", norm="mag", fs=rate, output="sos"), x)
    if c.get("ac"):
        rc = sp.butter(1, c["ac"], "highpass", fs=rate, output="sos")
        for _ in range(int(c.get("ac_poles", 2))):
            x = sp.sosfilt(rc, x)
    rms, peak = tape_rms_and_peak(x, rate)
    x = dips(x, rate, c)
    t = np.arange(len(x)) / rate
    if c.get("agc"):
        x = x * 10 ** (c["agc"] * np.sin(2 * np.pi * c.get("agc_hz", 0.3) * t +
                                          rng.uniform(0, 2 * np.pi)) / 20)
    if c.get("hum") is not None:
        f = c.get("hum_hz", 50)
        h2, h3 = rng.uniform(0.05, 0.3), rng.uniform(0.1, 0.5)
        wave_ = (np.sin(2 * np.pi * f * t) + h2 * np.sin(4 * np.pi * f * t + rng.uniform(0, 6)) +
                 h3 * np.sin(6 * np.pi * f * t + rng.uniform(0, 6)))
        x = x + wave_ * rms * 10 ** (c["hum"] / 20) / np.sqrt(np.mean(wave_ ** 2))
    if c.get("snr") is not None:
        x = x + rng.normal(0, rms * 10 ** (-c["snr"] / 20), len(x))
    if c.get("clicks"):
        count = rng.poisson(c["clicks"] * len(x) / rate / 60)
        n = max(2, int(0.001 * rate))
        pulse = np.sin(np.pi * np.arange(n) / n)
        for at in rng.integers(0, max(1, len(x) - n), count):
            x[at:at + n] += rng.choice([-1, 1]) * c.get("click_x", 3.0) * peak * pulse
    out = int(c.get("rate", rate))
    if out != rate:
        f = Fraction(out, rate).limit_denominator(2000)
        x = resample(x, f.numerator, f.denominator)
        rate = out
    top = np.abs(x).max() or 1.0
    return x * (10 ** (c.get("level", -3.0) / 20) / top), rate


def make(source, target, c, seed):
    """Wears the recording at source into target (.wav, or the codec's file)."""
    x, rate = read(source)
    y, rate = play(x, rate, c, seed)
    codec = c.get("codec")
    if not codec:
        write_wav(target, y, rate)
        return target
    pcm = target + ".pcm.wav"
    write_wav(pcm, y, rate)
    option = str(c["kbps"]) if codec == "mp3" else str(c["q"])
    try:
        subprocess.run(["sox", "-R", "-V1", pcm, "-C", option, target], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    finally:
        os.remove(pcm)
    return target


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    import ast
    cond = {}
    for kv in sys.argv[3:]:
        key, value = kv.split("=", 1)
        try:
            cond[key] = ast.literal_eval(value)
        except (ValueError, SyntaxError):
            cond[key] = value
    make(sys.argv[1], sys.argv[2], cond, int(cond.pop("seed", 1)))
