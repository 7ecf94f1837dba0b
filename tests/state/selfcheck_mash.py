#!/usr/bin/env python3
"""Reference model of the self-check's pad mashing: prints the button word of
each of the first COUNT frames, one hexadecimal word a line.

usage: selfcheck_mash.py SEED RATE COUNT
"""
import sys

BUTTONS = [0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
           0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200]
START = 0x0008


def main():
    state, rate, count = (int(a) for a in sys.argv[1:4])

    def draw():
        nonlocal state
        x = state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        state = x or 0xA5A5A5A5
        return state

    word, hold = 0xFFFF, 0
    for _ in range(count):
        if hold > 0:
            hold -= 1
        elif draw() % 100 < rate:
            bits = 0
            for _ in range(draw() % 3 + 1):
                bits |= BUTTONS[draw() % 12]
            if draw() % 100 < 8:
                bits |= START
            word = ~bits & 0xFFFF
            hold = draw() % 3 + 1
        else:
            word = 0xFFFF
            hold = draw() % 3
        print("%04x" % word)


if __name__ == "__main__":
    main()
