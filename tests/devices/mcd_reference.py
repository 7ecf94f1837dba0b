#!/usr/bin/env python3
"""Reference model of the public PS1 memory-card image format, used by the
card tests as an oracle (no packaged tool reads .mcd images).

  mcd_reference.py blank OUT      write a freshly formatted 131072-byte card
  mcd_reference.py summary IN     print "valid in_use" for a card file
"""
import sys
from functools import reduce

SECTOR = 128
SECTORS = 1024
IMAGE = SECTOR * SECTORS
DIR_SECTORS = range(1, 16)
BROKEN_LIST = range(16, 36)
HEADER_COPY = 63
FIRST_BLOCK = 64


def sealed(sector):
    """Byte 127 of a header, directory or broken-list sector is the XOR of bytes 0..126."""
    s = bytearray(sector)
    s[127] = reduce(lambda a, b: a ^ b, s[:127], 0)
    return bytes(s)


def blank():
    header = bytearray(SECTOR)
    header[0:2] = b"MC"
    header = sealed(header)
    img = bytearray(IMAGE)
    img[0:SECTOR] = header
    for n in DIR_SECTORS:
        d = bytearray(SECTOR)
        d[0] = 0xA0          # free block
        d[8:10] = b"\xff\xff"  # no next block
        img[n * SECTOR:(n + 1) * SECTOR] = sealed(d)
    for n in BROKEN_LIST:
        d = bytearray(SECTOR)
        d[0:4] = b"\xff" * 4   # no broken sector
        d[8:10] = b"\xff\xff"
        img[n * SECTOR:(n + 1) * SECTOR] = sealed(d)
    img[HEADER_COPY * SECTOR:(HEADER_COPY + 1) * SECTOR] = header
    img[FIRST_BLOCK * SECTOR:] = b"\xff" * (IMAGE - FIRST_BLOCK * SECTOR)
    return bytes(img)


def summary(data):
    valid = len(data) == IMAGE and data[0:2] == b"MC"
    in_use = sum(1 for n in DIR_SECTORS if n * SECTOR < len(data) and data[n * SECTOR] & 0xF0 == 0x50)
    return int(valid), in_use


def main(argv):
    if len(argv) == 3 and argv[1] == "blank":
        with open(argv[2], "wb") as f:
            f.write(blank())
        return 0
    if len(argv) == 3 and argv[1] == "summary":
        with open(argv[2], "rb") as f:
            print(*summary(f.read()))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
