#!/usr/bin/env python3
"""Reads save-state blobs with nothing but struct and zlib, as an outside tool
would, so the writer is checked against the layout rather than against its
own loader.

usage: boot_state_reader.py <compressed blob> <raw blob>

Prints the compressed blob's header words, one line per section (id,
encoding, stated length, payload length) and the root-counter section's five
packed arrays; then checks that the raw blob holds the same sections, in the
same order, with the same bytes, and that every raw section is stored raw.
Exits 1 with a message on the first fault."""
import struct
import sys
import zlib


def fail(message):
    print("FAIL " + message)
    sys.exit(1)


def walk(path):
    with open(path, "rb") as f:
        blob = f.read()
    if len(blob) < 36:
        fail("%s: %d bytes" % (path, len(blob)))
    header = struct.unpack_from("<9I", blob, 0)
    count = header[7]
    at = 36
    sections = []
    for index in range(count):
        if at + 16 > len(blob):
            fail("%s: section %d header cut" % (path, index))
        sid, encoding, length = struct.unpack_from("<IIQ", blob, at)
        at += 16
        payload = blob[at:at + length]
        if len(payload) != length:
            fail("%s: section %d payload cut" % (path, sid))
        at += length
        if encoding == 1:
            (stated,) = struct.unpack_from("<I", payload, 0)
            data = zlib.decompress(payload[4:])
            if len(data) != stated:
                fail("%s: section %d inflates to %d, states %d" % (path, sid, len(data), stated))
        elif encoding == 0:
            data = payload
        else:
            fail("%s: section %d encoding %d" % (path, sid, encoding))
        sections.append((sid, encoding, data, length))
    if at != len(blob):
        fail("%s: %d bytes after the last section" % (path, len(blob) - at))
    return header, sections


def main():
    header, packed = walk(sys.argv[1])
    raw_header, raw = walk(sys.argv[2])
    print("header " + " ".join("%08x" % w for w in header))
    for sid, encoding, data, length in packed:
        print("section %d enc %d bytes %d stored %d" % (sid, encoding, len(data), length))
    timers = [s for s in packed if s[0] == 5]
    if len(timers) != 1 or len(timers[0][2]) != 48:
        fail("root counter section")
    t = timers[0][2]
    print("timers values %d %d %d" % struct.unpack_from("<3H", t, 0))
    print("timers modes %d %d %d" % struct.unpack_from("<3I", t, 6))
    print("timers targets %d %d %d" % struct.unpack_from("<3H", t, 18))
    print("timers states %d %d %d" % struct.unpack_from("<3I", t, 24))
    print("timers accumulators %d %d %d" % struct.unpack_from("<3I", t, 36))
    if raw_header != header:
        fail("raw header differs")
    if [s[0] for s in raw] != [s[0] for s in packed]:
        fail("raw section order differs")
    for (sid, encoding, data, _), (_, raw_encoding, raw_data, _) in zip(packed, raw):
        if raw_encoding != 0:
            fail("raw blob section %d encoding %d" % (sid, raw_encoding))
        if raw_data != data:
            fail("section %d differs between the blobs" % sid)
    print("raw blob equal")


main()
