#!/usr/bin/env python3
"""Reference evaluation of the shadow mix's Catmull-Rom formula in float64.

Input (argv[1]): per frame one line "F main_left_half main_right_half enabled gain"
followed by voice lines "V p0 p1 p2 p3 phase env vol_left_half vol_right_half valid".
Output (stdout): one line "left right" per frame.
"""
import sys

import numpy as np


def main():
    frames = []
    for line in open(sys.argv[1]):
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "F":
            frames.append((np.array([float(x) for x in parts[1:]]), []))
        else:
            frames[-1][1].append([float(x) for x in parts[1:]])
    for head, voices in frames:
        main_l, main_r, enabled, gain = head
        if not enabled:
            print("0 0")
            continue
        v = np.array(voices, dtype=np.float64).reshape(-1, 9)
        v = v[v[:, 8] != 0]
        p0, p1, p2, p3 = (v[:, k] / 32768.0 for k in range(4))
        t = v[:, 4]
        y = p1 + t * (0.5 * (p2 - p0) + t * ((p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3)
                                             + t * (1.5 * p1 - 0.5 * p0 - 1.5 * p2 + 0.5 * p3)))
        s = y * v[:, 5] / 32768.0
        left = np.sum(s * v[:, 6] / 16384.0)
        right = np.sum(s * v[:, 7] / 16384.0)
        print("%.12g %.12g" % (gain * left * main_l / 16384.0, gain * right * main_r / 16384.0))


if __name__ == "__main__":
    main()
