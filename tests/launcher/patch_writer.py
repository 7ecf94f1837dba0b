#!/usr/bin/env python3
"""Writes one IPS, IPS32 or BPS patch, described by the JSON text in argv[1],
to standard output. CRCs come from zlib.

IPS/IPS32: {"format": "ips" | "ips32", "records": [{"offset": n, "data": hex}
  | {"offset": n, "run": count, "fill": byte}], "terminator": true,
  "cut": bytes dropped from the end}
BPS: {"format": "bps", "source": hex, "target": hex, "actions": [
  ["source_read", len] | ["target_read", hex] | ["source_copy", len, rel]
  | ["target_copy", len, rel]], optional "source_size", "target_size",
  "metadata" (hex),
  "metadata_size", "target_size_raw" (hex bytes in place of the number),
  "trailing" (hex before the footer), "target_crc_xor"}
"""
import json
import struct
import sys
import zlib


def ips(d):
    wide = d["format"] == "ips32"
    out = bytearray(b"IPS32" if wide else b"PATCH")
    for r in d.get("records", []):
        out += r["offset"].to_bytes(4 if wide else 3, "big")
        if "run" in r:
            out += b"\x00\x00" + r["run"].to_bytes(2, "big") + bytes([r["fill"]])
        else:
            data = bytes.fromhex(r["data"])
            out += len(data).to_bytes(2, "big") + data
    if d.get("terminator", True):
        out += b"EEOF" if wide else b"EOF"
    return bytes(out[: len(out) - d.get("cut", 0)])


def number(n):
    out = bytearray()
    while True:
        x = n & 0x7F
        n >>= 7
        if n == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        n -= 1


KINDS = {"source_read": 0, "target_read": 1, "source_copy": 2, "target_copy": 3}


def bps(d):
    source = bytes.fromhex(d["source"])
    target = bytes.fromhex(d["target"])
    meta = bytes.fromhex(d.get("metadata", ""))
    out = bytearray(b"BPS1")
    out += number(d.get("source_size", len(source)))
    if "target_size_raw" in d:
        out += bytes.fromhex(d["target_size_raw"])
    else:
        out += number(d.get("target_size", len(target)))
    out += number(d.get("metadata_size", len(meta))) + meta
    for a in d.get("actions", []):
        kind = a[0]
        if kind == "target_read":
            data = bytes.fromhex(a[1])
            out += number(((len(data) - 1) << 2) | 1) + data
            continue
        out += number(((a[1] - 1) << 2) | KINDS[kind])
        if kind in ("source_copy", "target_copy"):
            rel = a[2]
            out += number((abs(rel) << 1) | (1 if rel < 0 else 0))
    out += bytes.fromhex(d.get("trailing", ""))
    out += struct.pack("<II", zlib.crc32(source), zlib.crc32(target) ^ d.get("target_crc_xor", 0))
    out += struct.pack("<I", zlib.crc32(out))
    return bytes(out)


def main():
    d = json.loads(sys.argv[1])
    sys.stdout.buffer.write(bps(d) if d["format"] == "bps" else ips(d))


if __name__ == "__main__":
    main()
