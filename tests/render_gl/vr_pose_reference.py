#!/usr/bin/env python3
"""Reference evaluation of the VR pose maths with numpy.

Reads lines "qa(4) pa(3) qb(4) pb(3) scale" and writes, per line, the matrix
D.Rb^T.Ra.D (9 values) and the translation D.scale.Rb^T.(pa - pb) (3 values)
with 17 significant digits.
"""
import sys

import numpy as np

D = np.diag([1.0, -1.0, -1.0])


def rot(q):
    x, y, z, w = np.asarray(q, dtype=np.float64) / np.linalg.norm(q)
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            v = [float(t) for t in line.split()]
            if len(v) != 15:
                continue
            qa, pa, qb, pb, scale = v[0:4], v[4:7], v[7:11], v[11:14], v[14]
            ra, rb = rot(qa), rot(qb)
            m = D @ rb.T @ ra @ D
            t = D @ (scale * (rb.T @ (np.array(pa) - np.array(pb))))
            print(" ".join("%.17g" % c for c in list(m.flatten()) + list(t)))


if __name__ == "__main__":
    main()
