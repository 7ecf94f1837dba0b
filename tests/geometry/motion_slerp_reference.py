#!/usr/bin/env python3
"""Independent references for the motion-matrix tests.

slerp IN: each line of IN holds two Q12 rotation matrices (nine entries each,
row-major) and a fraction t; prints the Q12 matrix scipy's Slerp gives at t,
rounded to the nearest integer.
fnv A B C: prints FNV-1a 32 over the twelve little-endian bytes of A, B, C.
"""
import struct
import sys

import numpy as np


def slerp(path):
    from scipy.spatial.transform import Rotation, Slerp

    for line in open(path):
        v = [float(x) for x in line.split()]
        a = np.array(v[0:9]).reshape(3, 3) / 4096.0
        b = np.array(v[9:18]).reshape(3, 3) / 4096.0
        t = v[18]
        rots = Rotation.from_matrix(np.stack([a, b]))
        m = Slerp([0.0, 1.0], rots)([t]).as_matrix()[0] * 4096.0
        print(" ".join(str(int(round(x))) for x in m.reshape(9)))


def fnv(words):
    h = 0x811C9DC5
    for byte in struct.pack("<3I", *words):
        h = ((h ^ byte) * 0x01000193) & 0xFFFFFFFF
    print(h)


if __name__ == "__main__":
    if sys.argv[1] == "slerp":
        slerp(sys.argv[2])
    else:
        fnv([int(x, 0) for x in sys.argv[2:5]])
