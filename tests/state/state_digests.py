# Computes the machine digests from the parts a test dumped, with zlib's
# CRC-32, as an outside check of the program's own CRC and composition.
# Usage: state_digests.py <folder>; prints "name value" lines (hex).
import struct
import sys
import zlib

d = sys.argv[1]


def part(name):
    with open(f"{d}/{name}.bin", "rb") as f:
        return f.read()


def crc(b):
    return zlib.crc32(b) & 0xFFFFFFFF


def words(*vals):
    return b"".join(struct.pack("<I", v) for v in vals)


cpu, clk, tim, ram, dirty = (crc(part(n)) for n in ("cpu", "clk", "tim", "ram", "dirty"))
core = crc(words(cpu, clk, tim, ram, dirty))
av = crc(part("gpu") + part("vram"))
spu_sec = crc(part("spu"))
spu = crc(words(spu_sec) + part("spuram"))
mdec = crc(part("mdec"))
aux = crc(words(spu, mdec))
cdrom = crc(part("cdrom"))
spad = crc(part("spad"))
dma = crc(part("dma"))
sio_bytes = part("sio")
ends = struct.unpack("<5I", part("sio_ends"))
sio = crc(sio_bytes[: ends[3]])
sio_parts = []
start = 0
for e in ends:
    sio_parts.append(crc(sio_bytes[start:e]))
    start = e
ext = crc(words(aux, cdrom, spad, dma, sio))
master = crc(words(core, cdrom))
for name, v in [("cpu", cpu), ("clk", clk), ("tim", tim), ("ram", ram), ("dirty", dirty), ("core", core),
                ("av", av), ("spu_regs", spu_sec), ("spu", spu), ("mdec", mdec), ("aux", aux), ("cdrom", cdrom),
                ("spad", spad), ("dma", dma), ("sio", sio), ("ext", ext), ("master", master)] + \
        [(f"sio{i}", v) for i, v in enumerate(sio_parts)]:
    print(f"{name} {v:08x}")
