"""Writes a small TrueType font for the launcher's font tests.

Usage: cjk_font_fixture.py <out.ttf> <code point (hex)>...
Each code point gets a plain square glyph: a system font that has those CJK
characters and nothing else of note.
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def square():
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 800))
    pen.lineTo((900, 800))
    pen.lineTo((900, 0))
    pen.closePath()
    return pen.glyph()


def main():
    out = sys.argv[1]
    points = [int(p, 16) for p in sys.argv[2:]]
    names = [".notdef"] + ["g%04X" % p for p in points]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({p: "g%04X" % p for p in points})
    fb.setupGlyf({n: square() for n in names})
    fb.setupHorizontalMetrics({n: (1000, 100) for n in names})
    fb.setupHorizontalHeader(ascent=880, descent=-120)
    fb.setupNameTable({"familyName": "Launcher Fixture CJK", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=880, sTypoDescender=-120, usWinAscent=880, usWinDescent=120)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    main()
