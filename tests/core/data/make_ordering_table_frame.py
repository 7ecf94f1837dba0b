#!/usr/bin/env python3
"""Writes ordering_table_frame.png: the 320x240 picture the ordering-table
frame test expects, drawn here from the primitives' plain definitions
(rectangles cover [x, x+w) x [y, y+h); an axis-aligned flat quad leaves out
its right and bottom edges; colours pass through 15 bits and are widened by
bit replication). Standard library only."""
import struct
import sys
import zlib

W, H = 320, 240


def to15(c):
    return [(v >> 3) for v in c]


def widen(c5):
    return tuple((v << 3) | (v >> 2) for v in c5)


def colour(rgb24):
    r, g, b = rgb24 & 0xFF, (rgb24 >> 8) & 0xFF, (rgb24 >> 16) & 0xFF
    return widen(to15((r, g, b)))


def main(path):
    img = [[colour(0x402010)] * W for _ in range(H)]  # the fill

    def rect(x, y, w, h, c):
        for yy in range(max(0, y), min(H, y + h)):
            for xx in range(max(0, x), min(W, x + w)):
                img[yy][xx] = c

    # Drawing order of the list: fill, quad, rectangle, 16x16 tile.
    rect(100, 80, 100, 80, colour(0x00FF00))  # flat quad (100,80)-(200,160)
    rect(40, 30, 100, 60, colour(0x0000FF))   # red rectangle
    rect(10, 200, 16, 16, colour(0x00FFFF))   # yellow 16x16 tile

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in img)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "ordering_table_frame.png")
