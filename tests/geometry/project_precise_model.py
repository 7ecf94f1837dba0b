#!/usr/bin/env python3
"""Reference model of the precise projection, standard library only.

Prints one line per seeded input: the arguments, then the x and y the
double-precision formula gives (floor, clamped to -2**28 .. 2**28 - 1).
Usage: project_precise_model.py SEED COUNT
"""
import math
import random
import sys

LO, HI = -(1 << 28), (1 << 28) - 1


def clamp(v):
    return max(LO, min(HI, v))


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    ratios = [(1, 1), (3, 4), (4, 3), (9, 16), (1000, 1333), (7, 5)]
    for _ in range(count):
        mac3 = rng.randint(4096, 0x0FFFFFFF)
        sz3 = mac3 >> 12
        h = rng.randint(1, min(0xFFFF, 2 * sz3 - 1))
        mac1 = rng.randint(-(1 << 40), 1 << 40)
        mac2 = rng.randint(-(1 << 40), 1 << 40)
        ofx = rng.randint(-(1 << 31), (1 << 31) - 1)
        ofy = rng.randint(-(1 << 31), (1 << 31) - 1)
        num, den = rng.choice(ratios)
        # The formula, evaluated left to right in double precision.
        x = math.floor(float(h) * 65536.0 / float(mac3) * float(mac1) * float(num) / float(den) + float(ofx))
        y = math.floor(float(mac2) * float(h) * 65536.0 / float(mac3) + float(ofy))
        print(mac1, mac2, mac3, mac1 >> 12, mac2 >> 12, sz3, h, ofx, ofy, num, den, clamp(x), clamp(y))


if __name__ == "__main__":
    main()
