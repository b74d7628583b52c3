#!/usr/bin/python3
"""Makes the small font fixtures of mirn-gfx's tests, and prints the facts of the Debian fonts
the tests compare against. Needs Debian's python3-fonttools (run with /usr/bin/python3).

    /usr/bin/python3 tools/gfx_make_font_fixtures.py mirn-gfx/tests/fixtures
"""
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont


def tiny_ttf(path):
    """A TrueType font under 64 KiB: .notdef and a square 'A' (advance 600, box 100..500)."""
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder([".notdef", "A"])
    fb.setupCharacterMap({ord("A"): "A"})
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 500))
    pen.lineTo((500, 500))
    pen.lineTo((500, 0))
    pen.closePath()
    square = pen.glyph()
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "A": square})
    fb.setupHorizontalMetrics({".notdef": (500, 0), "A": (600, 100)})
    fb.setupHorizontalHeader(ascent=800, descent=-200, lineGap=50)
    fb.setupNameTable({"familyName": "MirnTiny", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(path)


def facts():
    for path, n, ch in [
        ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, "A"),
        ("/usr/share/fonts/opentype/freefont/FreeSans.otf", 0, "A"),
        ("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, "\u4e00"),
    ]:
        f = TTFont(path, fontNumber=n)
        g = f.getBestCmap()[ord(ch)]
        gs = f.getGlyphSet()
        bp = BoundsPen(gs)
        gs[g].draw(bp)
        print(path, "upem", f["head"].unitsPerEm, "hhea", f["hhea"].ascent, f["hhea"].descent,
              f["hhea"].lineGap, "glyphs", f["maxp"].numGlyphs, repr(ch), "gid", f.getGlyphID(g),
              "advance", f["hmtx"][g][0], "bounds", bp.bounds)


if __name__ == "__main__":
    tiny_ttf(sys.argv[1] + "/tiny.ttf")
    facts()
