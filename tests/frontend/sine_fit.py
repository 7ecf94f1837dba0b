#!/usr/bin/env python3
"""Least-squares sine fit of a raw s16le stereo file's left channel.

Prints the fitted frequency and how far the residual lies below the tone, in
dB. Usage: sine_fit.py file.raw rate"""
import sys

import numpy as np


def residual(x, t, f):
    w = 2 * np.pi * f * t
    a = np.column_stack([np.cos(w), np.sin(w), np.ones_like(t)])
    coef = np.linalg.solve(a.T @ a, a.T @ x)
    fit = a @ coef
    return x - fit, fit - coef[2]


def main():
    data = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float64)
    rate = float(sys.argv[2])
    x = data[0::2]
    t = np.arange(len(x)) / rate
    spec = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    k = int(np.argmax(spec[1:])) + 1
    lo, hi = (k - 1) * rate / len(x), (k + 1) * rate / len(x)
    # Golden-section search of the frequency that leaves the least residual.
    g = (np.sqrt(5) - 1) / 2
    for _ in range(50):
        m1, m2 = hi - g * (hi - lo), lo + g * (hi - lo)
        r1 = np.sum(residual(x, t, m1)[0] ** 2)
        r2 = np.sum(residual(x, t, m2)[0] ** 2)
        if r1 < r2:
            hi = m2
        else:
            lo = m1
    f = (lo + hi) / 2
    res, tone = residual(x, t, f)
    db = 10 * np.log10(np.sum(tone ** 2) / max(np.sum(res ** 2), 1e-30))
    print(f"{f:.4f} {db:.2f}")


if __name__ == "__main__":
    main()
