#!/usr/bin/env python3
"""Judges a PNG file with decoders other than the program's own.

usage: png_check.py FILE.png RAW.rgb WIDTH HEIGHT

Checks that Pillow decodes FILE.png to exactly the RGB bytes of RAW.rgb, and
that zlib accepts the IDAT stream (stored blocks and Adler-32) and returns the
filtered rows. Prints "ok blocks=N" (N stored deflate blocks) or the problem.
"""
import struct
import sys
import zlib

from PIL import Image


def main():
    png, raw, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rgb = open(raw, "rb").read()
    data = open(png, "rb").read()
    img = Image.open(png)
    if img.mode != "RGB" or img.size != (width, height):
        print("bad mode/size", img.mode, img.size)
        return 1
    if img.tobytes() != rgb:
        print("bad pixels")
        return 1
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    filtered = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    if zlib.decompress(idat) != filtered:
        print("bad zlib stream")
        return 1
    # Walk the stored blocks: header byte, LEN, NLEN, data.
    at, blocks, final = 2, 0, False
    while not final:
        head = idat[at]
        length, nlength = struct.unpack("<HH", idat[at + 1:at + 5])
        if head & 0x06 or length ^ nlength != 0xFFFF:
            print("bad block", blocks)
            return 1
        final = bool(head & 1)
        at += 5 + length
        blocks += 1
    if at + 4 != len(idat):
        print("bad stream end")
        return 1
    print("ok blocks=%d" % blocks)
    return 0


if __name__ == "__main__":
    sys.exit(main())
