#!/usr/bin/env python3
"""Builds the discs and resources the mod disc tests read, into OUT_DIR.

An ISO 9660 tree with nested folders is authored with genisoimage (upper-case
names with ";1" versions) and wrapped into raw Mode 2 Form 1 and Mode 1 BINs
by the disc reader fixtures' own sector writers. Extent resources are cut
from the Mode 2 BIN: each sector without its 12-byte sync and 4-byte header,
2336 bytes. CD audio comes from sox as raw signed 16-bit stereo at 44100 Hz
cut to whole 2352-byte sectors.

usage: make_mod_disc_fixtures.py DEVICES_TEST_DIR OUT_DIR
"""
import os
import subprocess
import sys

SECTOR = 2352
STORED = 2336


def main():
    sys.path.insert(0, sys.argv[1])
    import make_disc_fixtures as disc

    out = sys.argv[2]
    tree = os.path.join(out, "tree")
    deep = os.path.join(tree, "DATA", "LEVEL2", "LEVEL3")
    os.makedirs(deep)
    os.makedirs(os.path.join(tree, "EMPTYDIR"))
    with open(os.path.join(tree, "SYSTEM.CNF"), "wb") as f:
        f.write(b"BOOT = cdrom:\\SLUS_999.99;1\r\nTCB = 4\r\n")
    # Sizes at the sector edges: one byte, one whole sector, one past it.
    with open(os.path.join(tree, "DATA", "ONE.BIN"), "wb") as f:
        f.write(b"\x5a")
    with open(os.path.join(tree, "DATA", "SECTOR.BIN"), "wb") as f:
        f.write(bytes((i * 3 + 1) & 0xFF for i in range(2048)))
    with open(os.path.join(tree, "DATA", "LEVEL2", "SPAN.BIN"), "wb") as f:
        f.write(bytes((i * 7 + (i >> 8)) & 0xFF for i in range(2049)))
    with open(os.path.join(tree, "DATA", "LEVEL2", "LEVEL3", "DEEP.TXT"), "wb") as f:
        f.write(b"deep file\n" * 700)
    # Enough sectors for the extent resources (110 sectors and more).
    with open(os.path.join(tree, "DATA", "BULK.DAT"), "wb") as f:
        f.write(bytes(((i * 131) ^ (i >> 9)) & 0xFF for i in range(300 * 1024 + 17)))
    open(os.path.join(tree, "DATA", "EMPTY.DAT"), "wb").close()

    iso = os.path.join(out, "game.iso")
    disc.run(["genisoimage", "-quiet", "-no-pad", "-V", "MOD DISC TEST", "-o", iso, tree])
    sectors = disc.wrap_iso(iso, os.path.join(out, "game.bin"), disc.mode2_form1)
    disc.wrap_iso(iso, os.path.join(out, "mode1.bin"), disc.mode1)
    disc.write_cue(os.path.join(out, "game.cue"), [
        'FILE "game.bin" BINARY', "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00"], crlf=False)
    disc.write_cue(os.path.join(out, "mode1.cue"), [
        'FILE "mode1.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00"], crlf=False)

    # A disc with two stock audio tracks behind its data track.
    a2 = disc.audio_sectors(os.path.join(out, "audio2.bin"), 1, 440, silence_sectors=75)
    a3 = disc.audio_sectors(os.path.join(out, "audio3.bin"), 1, 660)
    disc.write_cue(os.path.join(out, "audio.cue"), [
        'FILE "game.bin" BINARY', "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00",
        'FILE "audio2.bin" BINARY', "  TRACK 02 AUDIO", "    INDEX 00 00:00:00", "    INDEX 01 00:01:00",
        'FILE "audio3.bin" BINARY', "  TRACK 03 AUDIO", "    INDEX 01 00:00:00"], crlf=False)

    # Extent resource: every stored sector of the Mode 2 BIN, behind a
    # 100-byte lead that the plugin skips by offset.
    raw = open(os.path.join(out, "game.bin"), "rb").read()
    with open(os.path.join(out, "extent.res"), "wb") as f:
        f.write(bytes(range(100)))
        for lba in range(sectors):
            f.write(raw[lba * SECTOR + 16:(lba + 1) * SECTOR])

    # CD audio resource: three tones of 2, 3 and 1 seconds, back to back.
    cdda = bytearray()
    lengths = []
    for seconds, freq in ((2, 330), (3, 550), (1, 770)):
        tmp = os.path.join(out, "tone.raw")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-t", "raw",
                        tmp, "synth", str(seconds), "sine", str(freq), "vol", "0.5"],
                       check=True, stdout=subprocess.DEVNULL)
        tone = open(tmp, "rb").read()
        os.remove(tmp)
        tone = tone[:len(tone) // SECTOR * SECTOR]
        lengths.append(len(tone) // SECTOR)
        cdda += tone
    with open(os.path.join(out, "cdda.res"), "wb") as f:
        f.write(cdda)

    with open(os.path.join(out, "fixture.txt"), "w") as f:
        f.write("sectors %d\naudio2 %d\naudio3 %d\ntones %s\n" % (sectors, a2, a3, " ".join(map(str, lengths))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
