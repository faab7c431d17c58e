#!/usr/bin/env python3
# Compares the scene renders (workload.h's scenes) of several SFZ players and
# prints one Markdown table: levels, the filters' response at a few
# frequencies, the filter envelope's cutoff over time, and both LFOs' rate and
# depth, each beside the value the SFZ format implies.
#
#   compare.py SCENES_DIR PLAYER...
#
# SCENES_DIR/PLAYER/NAME.wav are 32-bit float stereo WAVs at 48 kHz, the note
# starting at frame 0. Needs numpy.
import math
import struct
import sys

import numpy as np

RATE = 48000


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    code, channels, rate, _, _, bits = fmt
    if code not in (3, 0xFFFE) or bits != 32 or rate != RATE:
        raise SystemExit(f"{path}: expected 32-bit float at {RATE} Hz")
    x = np.frombuffer(samples, dtype="<f4").astype(np.float64)
    return x.reshape(-1, channels)


def span(x, t0, t1):
    return x[int(t0 * RATE):int(t1 * RATE)]


def db(v):
    return 20 * math.log10(max(v, 1e-12))


def rms_db(x):
    return db(math.sqrt(np.mean(x ** 2)))


def transfer(dry, wet, t0, t1, n=4096, smooth=1):
    """|H(f)| of wet against dry (the same noise from the same frame), a
    cross-spectral estimate over Hann windows with 75 % overlap, the spectra
    averaged over `smooth` neighbouring bins."""
    d, w = span(dry[:, 0], t0, t1), span(wet[:, 0], t0, t1)
    win = np.hanning(n)
    sxy = np.zeros(n // 2 + 1, complex)
    sxx = np.zeros(n // 2 + 1)
    for i in range(0, len(d) - n + 1, n // 4):
        X, Y = np.fft.rfft(d[i:i + n] * win), np.fft.rfft(w[i:i + n] * win)
        sxy += Y * np.conj(X)
        sxx += np.abs(X) ** 2
    k = np.ones(smooth)
    sxy = np.convolve(sxy, k, mode="same")
    sxx = np.convolve(sxx, k, mode="same")
    return np.fft.rfftfreq(n, 1 / RATE), np.abs(sxy) / np.maximum(sxx, 1e-30)


def gain_at(freqs, h, f):
    band = (freqs >= f * 0.97) & (freqs <= f * 1.03)
    return db(np.sqrt(np.mean(h[band] ** 2)))


def crossing(freqs, h, gain_db=-3.0, lo=150):
    """The first frequency above `lo` where the response falls `gain_db` under
    its level at 50-150 Hz (linearly interpolated between bins)."""
    ref = np.sqrt(np.mean(h[(freqs >= 50) & (freqs <= 150)] ** 2))
    level = ref * 10 ** (gain_db / 20)
    below = np.nonzero((freqs > lo) & (h < level))[0]
    if not len(below) or below[0] == 0:
        return float("nan")
    i = below[0]
    a, b = db(h[i - 1]), db(h[i])
    if a == b:
        return freqs[i]
    return freqs[i - 1] + (freqs[i] - freqs[i - 1]) * (a - db(level)) / (a - b)


def rbj_lowpass(f, fc, q):
    """|H| of the textbook (RBJ cookbook) 2-pole low-pass at RATE."""
    w0 = 2 * math.pi * fc / RATE
    alpha = math.sin(w0) / (2 * q)
    c = math.cos(w0)
    b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
    a = [1 + alpha, -2 * c, 1 - alpha]
    z = np.exp(-1j * 2 * math.pi * f / RATE)
    return abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z))


def fit_sine(curve, hop_rate, lo=0.5, hi=20.0):
    """Frequency, amplitude and phase (at the first point) of the sinusoid that
    best fits `curve`."""
    t = np.arange(len(curve)) / hop_rate
    y = curve - np.mean(curve)
    if not np.any(np.abs(y) > 1e-6):
        return (float("nan"), 0.0, 0.0, 0.0)
    best = (0.0, 0.0, 0.0, -1.0)
    for f in np.arange(lo, hi, 0.005):
        s, c = np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t)
        A = np.stack([s, c], 1)
        coef, *_ = np.linalg.lstsq(A, y, rcond=None)
        fit = 1 - np.sum((y - A @ coef) ** 2) / np.sum(y ** 2)
        if fit == fit and fit > best[3]:
            best = (f, math.hypot(*coef), math.atan2(coef[1], coef[0]), fit)
    return best


def level_curve_db(x, hop=240, win=480):
    m = x[:, 0]
    return np.array([rms_db(m[i:i + win]) for i in range(0, len(m) - win, hop)]), RATE / hop


def cents_curve(x, hop=240, f_ref=1000.0):
    m = x[:, 0]
    spec = np.fft.fft(m)
    h = np.zeros(len(m))
    h[0] = 1
    h[1:(len(m) + 1) // 2] = 2
    if len(m) % 2 == 0:
        h[len(m) // 2] = 1
    phase = np.unwrap(np.angle(np.fft.ifft(spec * h)))
    inst = np.diff(phase) * RATE / (2 * math.pi)
    k = np.ones(hop) / hop
    smooth = np.convolve(inst, k, mode="valid")[::hop]
    return 1200 * np.log2(smooth / f_ref), RATE / hop


def analyse(folder):
    w = {}
    for name in ["plain-v100", "plain-v50", "modulated-v100", "noise-dry", "noise-lpf400",
                 "noise-lpf2000-res3", "noise-fileg", "sine-amplfo", "sine-pitchlfo"]:
        w[name] = read_wav(f"{folder}/{name}.wav")
    r = {}
    r["level plain, key 60 vel 100 (dBFS RMS, 0.5-1.4 s)"] = rms_db(span(w["plain-v100"], 0.5, 1.4))
    r["level plain, vel 50 against vel 100 (dB)"] = (
        rms_db(span(w["plain-v50"], 0.5, 1.4)) - rms_db(span(w["plain-v100"], 0.5, 1.4)))
    r["level modulated against plain, vel 100 (dB)"] = (
        rms_db(span(w["modulated-v100"], 0.5, 1.4)) - rms_db(span(w["plain-v100"], 0.5, 1.4)))
    r["noise dry level (dBFS RMS)"] = rms_db(span(w["noise-dry"], 0.2, 1.4))
    f, h = transfer(w["noise-dry"], w["noise-lpf400"], 0.2, 1.4)
    for hz in (200, 400, 800, 1600, 3200):
        r[f"lpf_2p 400 Hz, res 0: gain at {hz} Hz (dB)"] = gain_at(f, h, hz)
    r["lpf_2p 400 Hz, res 0: -3 dB point (Hz)"] = crossing(f, h)
    # The response at the cutoff in this player's own filter, to find the
    # cutoff of the sweep below.
    at_cutoff = gain_at(f, h, 400) - db(np.sqrt(np.mean(h[(f >= 50) & (f <= 150)] ** 2)))
    filtered = gain_at(f, h, 1600) < -6
    f, h = transfer(w["noise-dry"], w["noise-lpf2000-res3"], 0.2, 1.4)
    for hz in (1000, 2000, 4000, 8000):
        r[f"lpf_2p 2000 Hz, res 3: gain at {hz} Hz (dB)"] = gain_at(f, h, hz)
    for t in (0.02, 0.05, 0.1, 0.2, 0.35, 0.6, 1.0, 1.4):
        ft, ht = transfer(w["noise-dry"], w["noise-fileg"], t - 0.016, t + 0.016, n=1024,
                          smooth=5)
        r[f"fileg sweep: cutoff at {t:.2f} s (Hz)"] = (
            crossing(ft, ht, at_cutoff) if filtered else float("nan"))
    curve, hop_rate = level_curve_db(span(w["sine-amplfo"], 0.3, 1.45))
    freq, amp, _, fit = fit_sine(curve, hop_rate)
    r["amplfo: rate (Hz)"] = freq
    r["amplfo: depth (dB, half peak-to-peak)"] = (np.max(curve) - np.min(curve)) / 2
    curve, hop_rate = level_curve_db(span(w["sine-amplfo"], 0.0, 1.45))
    r["amplfo: level at 0.3-1.45 s against the sine's 0.5 (dB)"] = float(np.mean(curve[60:])) - db(
        0.5 / math.sqrt(2))
    curve, hop_rate = cents_curve(span(w["sine-pitchlfo"], 0.3, 1.45))
    curve = curve[5:-5]
    freq, amp, _, fit = fit_sine(curve, hop_rate)
    r["pitchlfo: rate (Hz)"] = freq
    r["pitchlfo: depth (cents, half peak-to-peak)"] = (np.max(curve) - np.min(curve)) / 2
    early, hop_rate = cents_curve(span(w["sine-pitchlfo"], 0.0, 0.1))
    r["pitchlfo: mean offset, 10-40 ms (cents)"] = float(np.mean(early[2:8]))
    return r


def expected():
    q_butter, q_res3 = 1 / math.sqrt(2), 10 ** (3 / 20)
    e = {
        "level plain, vel 50 against vel 100 (dB)": "-6 - veltrack",
        "level modulated against plain, vel 100 (dB)": "about 0 (cutoff 4-8 kHz)",

        "amplfo: rate (Hz)": "5",
        "amplfo: depth (dB, half peak-to-peak)": "2",
        "pitchlfo: rate (Hz)": "6",
        "pitchlfo: depth (cents, half peak-to-peak)": "15",
        "fileg sweep: cutoff at 0.02 s (Hz)": "660 (attack, linear)",
        "fileg sweep: cutoff at 0.05 s (Hz)": "1000 (attack, linear)",
        "fileg sweep: cutoff at 0.10 s (Hz)": "2000 (peak)",
        "fileg sweep: cutoff at 0.20 s (Hz)": "1741 (decay, if linear)",
        "fileg sweep: cutoff at 0.35 s (Hz)": "1414 (decay, if linear)",
        "fileg sweep: cutoff at 0.60 s (Hz)": "1000 (sustain)",
        "fileg sweep: cutoff at 1.00 s (Hz)": "1000 (sustain)",
        "fileg sweep: cutoff at 1.40 s (Hz)": "1000 (sustain)",
    }
    # Velocity 50 plays the layer 6 dB down, and amp_veltrack=80 with the
    # format's default curve (velocity squared) takes a further
    # 20 log10(1 - 0.8 (1 - (50/127)^2)).
    e["level plain, vel 50 against vel 100 (dB)"] = "%.1f" % (
        -6 + db(1 - 0.8 * (1 - (50 / 127) ** 2)) - db(1 - 0.8 * (1 - (100 / 127) ** 2)))
    # A 15-cent sine at 6 Hz from phase 0, averaged over 10-40 ms.
    w = 2 * math.pi * 6
    e["pitchlfo: mean offset, 10-40 ms (cents)"] = "%+.1f (from phase 0)" % (
        15 * (math.cos(w * 0.01) - math.cos(w * 0.04)) / (w * 0.03))
    grid = np.arange(100.0, 2000.0, 0.5)
    e["lpf_2p 400 Hz, res 0: -3 dB point (Hz)"] = "%.0f (Q 0.707) / %.0f (Q 1)" % tuple(
        grid[np.argmax([db(rbj_lowpass(f, 400, q)) < -3 for f in grid])] for q in (q_butter, 1.0))
    for hz in (200, 400, 800, 1600, 3200):
        e[f"lpf_2p 400 Hz, res 0: gain at {hz} Hz (dB)"] = "%.1f (Q 0.707) / %.1f (Q 1)" % (
            db(rbj_lowpass(hz, 400, q_butter)), db(rbj_lowpass(hz, 400, 1.0)))
    for hz in (1000, 2000, 4000, 8000):
        e[f"lpf_2p 2000 Hz, res 3: gain at {hz} Hz (dB)"] = "%.1f (Q %.2f)" % (
            db(rbj_lowpass(hz, 2000, q_res3)), q_res3)
    return e


def main():
    folder, players = sys.argv[1], sys.argv[2:]
    results = {p: analyse(f"{folder}/{p}") for p in players}
    exp = expected()
    print("| scene and measure | format implies | " + " | ".join(players) + " |")
    print("|---|---|" + "---|" * len(players))
    for key in results[players[0]]:
        cells = []
        for p in players:
            v = results[p][key]
            cells.append("—" if v != v else f"{v:.1f}" if abs(v) >= 10 else f"{v:.2f}")
        print(f"| {key} | {exp.get(key, '')} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
