#!/usr/bin/env python3
"""Float reference for the movie decoder tests.

Writes, into the folder given as the only argument:
  tables.words     command 2 (JPEG luminance table) and command 3 (the DCT
                   scale table games upload), as little-endian u32 words
  random.words     command 1, depth 2: random coefficient blocks
  random.rgb       their decode: 24-bit pixels, macroblock after macroblock
  rose.words       command 1, depth 2: the 64x32 corner of ImageMagick's rose:
                   encoded into eight macroblocks (row by row)
  rose.rgb         the float decode of that stream
  rose_mono.words  command 1, depth 1 (8-bit): the picture's 32 luminance blocks
  rose_mono.y      their float decode, 64 bytes a block
  rose.src         the source picture (64x32 RGB) for review

The decode dequantises exactly as the hardware does (integers), then runs a
float IDCT with the same matrix and float colour conversion.
"""
import math
import os
import struct
import subprocess
import sys

import numpy as np

ZIGZAG_TO_LINEAR = [
    0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 26, 19, 12, 5, 6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63]

# JPEG luminance quantisation table (Annex K), natural row-major order.
JPEG_LUMA = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
# Standard zig-zag (natural position of each run index).
STD_ZIGZAG = [(l % 8) * 8 + l // 8 for l in ZIGZAG_TO_LINEAR]
QUANT = [JPEG_LUMA[STD_ZIGZAG[k]] for k in range(64)]

PAD = 0xFE00


def scale_table():
    """C[u][x] = round(32768 c(u) cos((2x+1) u pi / 16)), c(0) = 1/sqrt(2)."""
    c = []
    for u in range(8):
        cu = 1 / math.sqrt(2) if u == 0 else 1.0
        for x in range(8):
            c.append(int(round(32768 * cu * math.cos((2 * x + 1) * u * math.pi / 16))))
    return c


C_INT = scale_table()
assert C_INT[0] == 0x5A82
# Decoder matrix S[x][u] = C[u][x] >> 3 (what command 3 leaves behind).
S = np.zeros((8, 8))
for u in range(8):
    for x in range(8):
        S[x][u] = C_INT[u * 8 + x] >> 3


def sext10(h):
    v = h & 0x3FF
    return v - 0x400 if v & 0x200 else v


def rounding(v):
    return 0 if v == 0 else (8 if v < 0 else -8)


def limit(v):
    return max(-0x4000, min(0x3FFF, v))


def wrap9(v):
    v = int(v) & 0x1FF
    if v & 0x100:
        v -= 0x200
    return max(-128, min(127, v))


def parse_block(hw, pos, q):
    """Run-length halfwords to the dequantised coefficient matrix F[l][k]."""
    f = np.zeros(64)
    while hw[pos] == PAD and pos + 1 < len(hw):
        pos += 1
    dc = hw[pos]
    pos += 1
    scale = dc >> 10
    v = sext10(dc)
    f[0] = limit(v * 32 if q[0] == 0 else v * q[0] * 16 + rounding(v))
    k = 0
    while pos < len(hw):
        h = hw[pos]
        pos += 1
        if h == PAD:
            break
        k += (h >> 10) + 1
        if k > 63:
            break
        v = sext10(h)
        fk = q[k] * scale
        f[ZIGZAG_TO_LINEAR[k]] = limit(v * 32 if fk == 0 else ((v * fk) >> 3) * 16 + rounding(v))
        if k == 63:
            break
    return f.reshape(8, 8), pos


def float_idct(f):
    return S @ f.T @ S.T / float(1 << 30)


def block_values(f):
    return np.vectorize(wrap9)(np.rint(float_idct(f)))


def colour_macroblock(blocks):
    cr, cb, y1, y2, y3, y4 = [float_idct(b) for b in blocks]
    # The float values go into the colour formulas unrounded; the byte range
    # clamps them as the hardware does.
    y = np.clip(np.block([[y1, y2], [y3, y4]]), -128, 127)
    cr = np.clip(cr, -128, 127).repeat(2, 0).repeat(2, 1)
    cb = np.clip(cb, -128, 127).repeat(2, 0).repeat(2, 1)
    r = y + cr * 359 / 256
    g = y - cb * 88 / 256 - cr * 183 / 256
    b = y + cb * 454 / 256
    out = np.stack([r, g, b], axis=-1)
    out = np.vectorize(wrap9)(np.rint(out)) + 128
    return out.astype(np.uint8).tobytes()


def decode_colour(hw):
    out = b""
    pos = 0
    while pos < len(hw):
        blocks = []
        for _ in range(6):
            f, pos = parse_block(hw, pos, QUANT)
            blocks.append(f)
        out += colour_macroblock(blocks)
    return out


def decode_mono(hw):
    out = b""
    pos = 0
    while pos < len(hw):
        f, pos = parse_block(hw, pos, QUANT)
        out += (block_values(f) + 128).astype(np.uint8).tobytes()
    return out


def words(ws):
    return b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in ws)


def halfwords_to_words(hw):
    assert len(hw) % 2 == 0
    return [hw[i] | hw[i + 1] << 16 for i in range(0, len(hw), 2)]


def decode_command(hw, depth):
    return [(1 << 29) | (depth << 27) | (len(hw) // 2)] + halfwords_to_words(hw)


def even(hw_blocks):
    """Joins blocks; an odd total gets one padding halfword before the first DC."""
    hw = [h for b in hw_blocks for h in b]
    return [PAD] + hw if len(hw) % 2 else hw


def random_block(rng, chroma):
    """Random run-length block whose decode stays well inside the byte range."""
    while True:
        qscale = int(rng.integers(1, 4))
        hw = [(qscale << 10) | (int(rng.integers(-50, 51)) & 0x3FF)]
        k = 0
        for _ in range(int(rng.integers(0, 14))):
            run = int(rng.integers(0, 6))
            if k + run + 1 > 63:
                break
            k += run + 1
            hw.append((run << 10) | (int(rng.integers(-12, 13)) & 0x3FF))
        hw.append(PAD)
        f, _ = parse_block(hw, 0, QUANT)
        if np.abs(float_idct(f)).max() < (60 if chroma else 80):
            return hw


def forward(block):
    """Block values to coefficients F = 16 G^T with G the orthonormal DCT."""
    d = np.array([[0.5 * (1 / math.sqrt(2) if u == 0 else 1) * math.cos((2 * x + 1) * u * math.pi / 16)
                   for x in range(8)] for u in range(8)])
    g = d @ block @ d.T
    return 16 * g.T


def encode_block(block, qscale):
    f = forward(block).reshape(64)
    v0 = int(np.clip(np.rint(f[0] / (16 * QUANT[0])), -512, 511))
    hw = [(qscale << 10) | (v0 & 0x3FF)]
    run = 0
    for k in range(1, 64):
        v = int(np.clip(np.rint(f[ZIGZAG_TO_LINEAR[k]] / (2 * QUANT[k] * qscale)), -512, 511))
        if v == 0:
            run += 1
            continue
        hw.append((run << 10) | (v & 0x3FF))
        run = 0
    # A coefficient at index 63 ends the block by itself.
    if run or len(hw) == 1:
        hw.append(PAD)
    return hw


def rose_picture(folder):
    raw = os.path.join(folder, "rose.src")
    convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
    subprocess.run([convert, "rose:", "-crop", "64x32+0+0", "-depth", "8", "rgb:" + raw], check=True)
    with open(raw, "rb") as fh:
        data = fh.read()
    assert len(data) == 64 * 32 * 3
    return np.frombuffer(data, dtype=np.uint8).reshape(32, 64, 3).astype(float)


def main():
    folder = sys.argv[1]
    rng = np.random.default_rng(20261214)

    qbytes = QUANT
    table_words = [2 << 29] + [qbytes[i] | qbytes[i + 1] << 8 | qbytes[i + 2] << 16 | qbytes[i + 3] << 24
                               for i in range(0, 64, 4)]
    table_words += [3 << 29] + halfwords_to_words([c & 0xFFFF for c in C_INT])

    blocks = [random_block(rng, i % 6 < 2) for i in range(6 * 12)]
    hw = even(blocks)
    out = {"tables.words": words(table_words), "random.words": words(decode_command(hw, 2)),
           "random.rgb": decode_colour(hw)}

    pic = rose_picture(folder)
    r, g, b = pic[..., 0], pic[..., 1], pic[..., 2]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    cr = (r - y) / (359 / 256)
    cb = (b - y) / (454 / 256)
    y -= 128
    sub = lambda c: c.reshape(16, 2, 32, 2).mean(axis=(1, 3))
    cr, cb = sub(cr), sub(cb)
    colour, mono = [], []
    for my in range(2):
        for mx in range(4):
            colour.append(encode_block(cr[my * 8:my * 8 + 8, mx * 8:mx * 8 + 8], 2))
            colour.append(encode_block(cb[my * 8:my * 8 + 8, mx * 8:mx * 8 + 8], 2))
            for by, bx in ((0, 0), (0, 8), (8, 0), (8, 8)):
                yy = y[my * 16 + by:my * 16 + by + 8, mx * 16 + bx:mx * 16 + bx + 8]
                colour.append(encode_block(yy, 1))
                mono.append(colour[-1])
    hw = even(colour)
    out["rose.words"] = words(decode_command(hw, 2))
    out["rose.rgb"] = decode_colour(hw)
    hw = even(mono)
    out["rose_mono.words"] = words(decode_command(hw, 1))
    out["rose_mono.y"] = decode_mono(hw)
    for name, data in out.items():
        with open(os.path.join(folder, name), "wb") as fh:
            fh.write(data)


if __name__ == "__main__":
    main()
