#!/usr/bin/python3
"""How alike two renders of one song sound: the correlation of their band
energies.

    band_similarity.py OURS.wav THEIRS.wav

Each file is summed to mono and cut into 50 ms frames; each frame's energy is
taken in 32 bands spaced evenly in log frequency from 60 Hz to 12 kHz, in dB.
The second file's start is found against the first's (within 0.2 s), the
first's level is moved onto the second's (the median difference where both
sound), and both are floored 60 dB below the second's loudest band, so that
silence counts as silence whatever its noise. The figure is the correlation of
the two grids of dB values over the frames both files have: 1 is the same
spectrum moving the same way, 0 nothing in common. Prints it, the lag and the
level difference (or that both are silent). Needs numpy (python3-numpy).
"""
import sys
import wave

import numpy as np

FRAME_SECONDS = 0.05
BANDS = 32
LOW_HZ, HIGH_HZ = 60.0, 12000.0
FLOOR_DB = 60.0
MAX_LAG_SECONDS = 0.2
# Below this a band's energy (dB of a full-scale frame's) is digital silence.
SILENCE_DB = -150.0


def read_mono(path):
    with wave.open(path) as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    if width == 3:
        b = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        x = (b[:, 0] | b[:, 1] << 8 | b[:, 2] << 16)
        x = np.where(x >= 1 << 23, x - (1 << 24), x) / float(1 << 23)
    elif width == 2:
        x = np.frombuffer(raw, dtype="<i2") / 32768.0
    elif width == 4:
        x = np.frombuffer(raw, dtype="<i4") / float(1 << 31)
    else:
        sys.exit(f"{path}: {8 * width}-bit samples are not read here")
    return x.reshape(-1, channels).mean(axis=1), rate


def band_db(x, rate):
    n = int(round(FRAME_SECONDS * rate))
    frames = len(x) // n
    if frames == 0:
        return np.zeros((0, BANDS))
    window = np.hanning(n)
    spectra = np.abs(np.fft.rfft(x[: frames * n].reshape(frames, n) * window, axis=1)) ** 2
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    edges = np.geomspace(LOW_HZ, HIGH_HZ, BANDS + 1)
    out = np.empty((frames, BANDS))
    for b in range(BANDS):
        bins = (freqs >= edges[b]) & (freqs < edges[b + 1])
        if not bins.any():  # a band narrower than a bin takes the nearest bin
            bins = np.abs(freqs - np.sqrt(edges[b] * edges[b + 1])) == np.min(
                np.abs(freqs - np.sqrt(edges[b] * edges[b + 1])))
        out[:, b] = spectra[:, bins].sum(axis=1)
    return 10.0 * np.log10(out + 1e-20)


def lag_of(a, b, rate):
    """Samples by which b starts later than a, from their 1 ms envelopes."""
    hop = max(1, rate // 1000)
    env = lambda x: np.sqrt(np.add.reduceat(x ** 2, np.arange(0, len(x) - hop + 1, hop)) + 1e-12)
    if min(len(a), len(b)) < 2 * hop:
        return 0
    ea, eb = np.log(env(a)), np.log(env(b))
    m = min(len(ea), len(eb))
    ea, eb = ea[:m] - ea[:m].mean(), eb[:m] - eb[:m].mean()
    best, best_lag = -np.inf, 0
    reach = min(int(MAX_LAG_SECONDS * 1000), m - 1)
    for lag in range(-reach, reach + 1):
        x, y = (ea[: m - lag], eb[lag:]) if lag >= 0 else (ea[-lag:], eb[: m + lag])
        c = float(np.dot(x, y))
        if c > best:
            best, best_lag = c, lag
    return best_lag * hop


def similarity(ours_path, theirs_path):
    ours, rate = read_mono(ours_path)
    theirs, rate2 = read_mono(theirs_path)
    if rate != rate2:
        sys.exit(f"the files' rates differ: {rate} and {rate2} Hz")
    lag = lag_of(ours, theirs, rate)
    if lag > 0:
        theirs = theirs[lag:]
    elif lag < 0:
        ours = ours[-lag:]
    a, b = band_db(ours, rate), band_db(theirs, rate)
    frames = min(len(a), len(b))
    a, b = a[:frames], b[:frames]
    if frames == 0:
        return float("nan"), lag / rate, 0.0
    top = b.max()
    if top < SILENCE_DB and a.max() < SILENCE_DB:
        return None, lag / rate, 0.0
    both = (a > top - FLOOR_DB) & (b > top - FLOOR_DB)
    shift = float(np.median(b[both] - a[both])) if both.any() else 0.0
    a = np.maximum(a + shift, top - FLOOR_DB)
    b = np.maximum(b, top - FLOOR_DB)
    if a.std() == 0 or b.std() == 0:
        return (1.0 if np.allclose(a, b) else 0.0), lag / rate, shift
    return float(np.corrcoef(a.ravel(), b.ravel())[0, 1]), lag / rate, shift


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    r, lag, shift = similarity(sys.argv[1], sys.argv[2])
    if r is None:
        print("silent: both files hold nothing to compare")
    else:
        print(f"{r:.3f} lag {lag * 1000:+.1f} ms level {shift:+.1f} dB")
