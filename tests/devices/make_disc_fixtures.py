#!/usr/bin/env python3
"""Builds the small disc images the disc reader tests and benchmark read.

An ISO 9660 image is authored with genisoimage, wrapped into raw 2352-byte
sectors (Mode 2 Form 1, and Mode 1 for the parity-rebuild path), joined with
CD audio tracks made by sox, described by cue sheets, and turned into CHD
images with chdman for every CD and generic codec this chdman offers.

usage: make_disc_fixtures.py OUT_DIR [--data-kib N]
"""
import argparse
import os
import shutil
import subprocess
import sys

SECTOR = 2352
USER = 2048
SYNC = bytes([0x00] + [0xFF] * 10 + [0x00])
# CD codecs, then the generic ones chdman also applies to CD hunks.
CODECS = ["none", "cdlz", "cdzl", "cdfl", "cdzs", "zlib", "lzma", "huff", "flac"]
# Every chdman that writes version 5 images offers these.
REQUIRED = ["none", "cdzl", "cdlz", "cdfl", "zlib", "lzma", "huff", "flac"]


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)


# ---- EDC and ECC of data sectors (ECMA-130) ----

def _edc_table():
    t = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ (0xD8018001 if c & 1 else 0)
        t.append(c)
    return t


EDC_TABLE = _edc_table()


def edc(data):
    c = 0
    for b in data:
        c = (c >> 8) ^ EDC_TABLE[(c ^ b) & 0xFF]
    return c.to_bytes(4, "little")


def _gf_tables():
    f = [0] * 256
    b = [0] * 256
    for i in range(256):
        j = (i << 1) ^ (0x11D if i & 0x80 else 0)
        f[i] = j & 0xFF
        b[i ^ (j & 0xFF)] = i
    return f, b


GF_F, GF_B = _gf_tables()


def _parity(src, majors, minors, mult, inc):
    out = bytearray(2 * majors)
    size = majors * minors
    for major in range(majors):
        index = (major >> 1) * mult + (major & 1)
        a = 0
        bb = 0
        for _ in range(minors):
            v = src[index]
            index += inc
            if index >= size:
                index -= size
            a ^= v
            bb ^= v
            a = GF_F[a]
        a = GF_B[GF_F[a] ^ bb]
        out[major] = a
        out[major + majors] = a ^ bb
    return out


def add_ecc(sector):
    """Fills P (0x81C) then Q (0x8C8) parity from bytes 12 onward."""
    sector[0x81C:0x8C8] = _parity(sector[12:0x81C], 86, 24, 2, 86)
    sector[0x8C8:0x930] = _parity(sector[12:0x8C8], 52, 43, 86, 88)


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def msf_header(lba, mode):
    a = lba + 150
    return bytes([bcd(a // 4500), bcd((a // 75) % 60), bcd(a % 75), mode])


def mode2_form1(lba, data):
    s = bytearray(SECTOR)
    s[0:12] = SYNC
    s[12:16] = msf_header(lba, 2)
    s[16:24] = bytes([0, 0, 0x08, 0, 0, 0, 0x08, 0])
    s[24:24 + USER] = data
    s[2072:2076] = edc(s[16:2072])
    header = bytes(s[12:16])
    s[12:16] = bytes(4)  # Mode 2 parity leaves the header out
    add_ecc(s)
    s[12:16] = header
    return bytes(s)


def mode1(lba, data):
    s = bytearray(SECTOR)
    s[0:12] = SYNC
    s[12:16] = msf_header(lba, 1)
    s[16:16 + USER] = data
    s[2064:2068] = edc(s[0:2064])
    add_ecc(s)
    return bytes(s)


def wrap_iso(iso_path, out_path, maker):
    data = open(iso_path, "rb").read()
    assert len(data) % USER == 0
    with open(out_path, "wb") as out:
        for lba in range(len(data) // USER):
            out.write(maker(lba, data[lba * USER:(lba + 1) * USER]))
    return len(data) // USER


def msf_text(sectors):
    return "%02d:%02d:%02d" % (sectors // 4500, (sectors // 75) % 60, sectors % 75)


def write_cue(path, lines, crlf):
    end = "\r\n" if crlf else "\n"
    with open(path, "w", newline="") as f:
        f.write(end.join(lines) + end)


def make_tree(root, data_kib):
    os.makedirs(os.path.join(root, "DATA"))
    with open(os.path.join(root, "SYSTEM.CNF"), "wb") as f:
        f.write(b"BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n")
    with open(os.path.join(root, "SLUS_123.45"), "wb") as f:
        f.write(b"PS-X EXE" + bytes(2040) + bytes((i * 7) & 0xFF for i in range(6000)))
    with open(os.path.join(root, "README"), "wb") as f:
        f.write(b"a file without an extension\n")
    with open(os.path.join(root, "DATA", "BIG.DAT"), "wb") as f:
        f.write(bytes(((i * 131) ^ (i >> 9)) & 0xFF for i in range(data_kib * 1024 + 123)))
    with open(os.path.join(root, "DATA", "NOTE.TXT"), "wb") as f:
        f.write(b"note\n")


def audio_sectors(path, seconds, freq, silence_sectors=0):
    """Raw s16le stereo tone from sox, preceded by silent sectors."""
    tmp = path + ".raw"
    run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-t", "raw", tmp,
         "synth", str(seconds), "sine", str(freq), "vol", "0.5"])
    tone = open(tmp, "rb").read()
    os.remove(tmp)
    tone = tone[: len(tone) // SECTOR * SECTOR]
    with open(path, "wb") as f:
        f.write(bytes(silence_sectors * SECTOR) + tone)
    return silence_sectors + len(tone) // SECTOR


def make_chd(cue, chd, codec):
    """True when this chdman offers the codec and made the image."""
    r = subprocess.run(["chdman", "createcd", "-f", "-i", cue, "-o", chd, "-c", codec],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        if os.path.exists(chd):
            os.remove(chd)
        return False
    with open(chd + ".info.txt", "w") as f:
        subprocess.run(["chdman", "info", "-v", "-i", chd], check=True, stdout=f)
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--data-kib", type=int, default=96)
    args = ap.parse_args()
    out = args.out
    os.makedirs(out, exist_ok=True)

    tree = os.path.join(out, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    make_tree(tree, args.data_kib)
    iso = os.path.join(out, "game.iso")
    run(["genisoimage", "-quiet", "-no-pad", "-V", "SKARVEL TEST DISC", "-o", iso, tree])
    shutil.rmtree(tree)

    data_sectors = wrap_iso(iso, os.path.join(out, "data.bin"), mode2_form1)
    wrap_iso(iso, os.path.join(out, "mode1.bin"), mode1)
    # Track 2: one second of silence stored as INDEX 00, then a tone.
    a2 = audio_sectors(os.path.join(out, "audio2.bin"), 2, 440, silence_sectors=75)
    # Track 3: a tone behind a two-second pregap the image does not store.
    audio_sectors(os.path.join(out, "audio3.bin"), 1, 660)

    write_cue(os.path.join(out, "game.cue"), [
        'FILE "data.bin" BINARY', "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00",
        'FILE "audio2.bin" BINARY', "  TRACK 02 AUDIO", "    INDEX 00 00:00:00", "    INDEX 01 00:01:00",
        'FILE "audio3.bin" BINARY', "  TRACK 03 AUDIO", "    PREGAP 00:02:00", "    INDEX 01 00:00:00",
    ], crlf=True)
    write_cue(os.path.join(out, "single.cue"), [
        'FILE "data.bin" BINARY', "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00",
    ], crlf=False)
    write_cue(os.path.join(out, "mode1.cue"), [
        'FILE "mode1.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00",
        'FILE "audio2.bin" BINARY', "  TRACK 02 AUDIO", "    INDEX 00 00:00:00", "    INDEX 01 00:01:00",
    ], crlf=False)
    # Data and audio in one file: the audio track's INDEX 00/01 sit inside it.
    with open(os.path.join(out, "onebin.bin"), "wb") as f:
        f.write(open(os.path.join(out, "data.bin"), "rb").read())
        f.write(open(os.path.join(out, "audio2.bin"), "rb").read())
    write_cue(os.path.join(out, "onebin.cue"), [
        'FILE "onebin.bin" BINARY', "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00",
        "  TRACK 02 AUDIO", "    INDEX 00 " + msf_text(data_sectors), "    INDEX 01 " + msf_text(data_sectors + 75),
    ], crlf=False)

    offered = []
    for codec in CODECS:
        ok = True
        for stem in ("game", "mode1"):
            cue = os.path.join(out, stem + ".cue")
            ok = make_chd(cue, os.path.join(out, "%s_%s.chd" % (stem, codec)), codec) and ok
        if ok:
            offered.append(codec)
    if any(c not in offered for c in REQUIRED):
        sys.stderr.write("chdman could not make the CD images for %s\n" % " ".join(c for c in REQUIRED if c not in offered))
        return 1

    with open(os.path.join(out, "fixture.txt"), "w") as f:
        f.write("data_sectors %d\naudio2_sectors %d\ncodecs %s\n" % (data_sectors, a2, " ".join(offered)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
