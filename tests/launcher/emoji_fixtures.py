#!/usr/bin/env python3
"""Fixtures and outside references for the colour-emoji checks.

  facts FONT CODEPOINT_HEX OUT_RGBA
      Reads the font's CBLC/CBDT tables with fontTools and prints
        tallest <strike height> <index of that strike> <ascender>
        glyph <width> <height> <bearing x> <bearing y>
      for the code point's glyph in that strike, whose embedded PNG is
      decoded by Pillow and written to OUT_RGBA as straight RGBA rows.
  subset FONT OUT CODEPOINT_HEX ADVANCE_UNITS
      Writes a font holding only that code point's glyph, with every advance
      set to ADVANCE_UNITS ('-' keeps the font's own).
  sheet OUT WIDTH HEIGHT [rect:X0:Y0:X1:Y1:R:G:B:A ...]
      Writes a transparent RGBA picture with the rectangles filled (X1, Y1
      exclusive); the format follows OUT's extension.
"""
import io
import sys


def facts(font_path, code_hex, out_rgba):
    from fontTools.ttLib import TTFont
    from PIL import Image

    font = TTFont(font_path)
    strikes = font["CBLC"].strikes
    # A strike's height is its line: ascender minus descender (as FreeType
    # reports it); the first of equal ones wins.
    best = 0
    heights = [s.bitmapSizeTable.hori.ascender - s.bitmapSizeTable.hori.descender for s in strikes]
    for i, h in enumerate(heights):
        if h > heights[best]:
            best = i
    ascender = strikes[best].bitmapSizeTable.hori.ascender
    print("tallest", heights[best], best, ascender)
    name = font.getBestCmap()[int(code_hex, 16)]
    bitmap = font["CBDT"].strikeData[best][name]
    bitmap.ensureDecompiled()
    metrics = bitmap.metrics
    image = Image.open(io.BytesIO(bitmap.imageData)).convert("RGBA")
    print("glyph", image.width, image.height, metrics.BearingX, metrics.BearingY)
    with open(out_rgba, "wb") as f:
        f.write(image.tobytes())


def subset(font_path, out_path, code_hex, advance):
    from fontTools import subset as fs
    from fontTools.ttLib import TTFont

    font = TTFont(font_path)
    options = fs.Options()
    options.notdef_outline = False
    subsetter = fs.Subsetter(options)
    subsetter.populate(unicodes=[int(code_hex, 16)])
    subsetter.subset(font)
    if advance != "-":
        hmtx = font["hmtx"]
        for name in font.getGlyphOrder():
            hmtx[name] = (int(advance), hmtx[name][1])
    font.save(out_path)


def sheet(out_path, width, height, ops):
    from PIL import Image

    image = Image.new("RGBA", (int(width), int(height)), (0, 0, 0, 0))
    for op in ops:
        kind, *values = op.split(":")
        if kind != "rect" or len(values) != 8:
            raise SystemExit("unknown operation " + op)
        x0, y0, x1, y1, r, g, b, a = (int(v) for v in values)
        image.paste((r, g, b, a), (x0, y0, x1, y1))
    image.save(out_path)


def main(argv):
    if len(argv) >= 4 and argv[0] == "facts":
        facts(argv[1], argv[2], argv[3])
    elif len(argv) == 5 and argv[0] == "subset":
        subset(argv[1], argv[2], argv[3], argv[4])
    elif len(argv) >= 4 and argv[0] == "sheet":
        sheet(argv[1], argv[2], argv[3], argv[4:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
