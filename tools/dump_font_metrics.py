#!/usr/bin/python3
"""Dumps, with fontTools (python3-fonttools), the tables of DejaVu Sans that the glyph tests
check against: unitsPerEm, the hhea ascent/descent/lineGap, and for a set of characters the
glyph id, advance width and the glyf bounding box. Output: mirn-gfx/tests/fixtures/fonts/
dejavu_sans_metrics.txt, one "key value..." line each.
"""
import os

from fontTools.ttLib import TTFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CHARS = "AgW.,Hjy0@é%~\u00c5\u2014"

font = TTFont(FONT)
here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "mirn-gfx", "tests", "fixtures", "fonts", "dejavu_sans_metrics.txt")
cmap = font.getBestCmap()
glyf = font["glyf"]
hmtx = font["hmtx"]
order = font.getGlyphOrder()
with open(out, "w") as f:
    f.write("units_per_em %d\n" % font["head"].unitsPerEm)
    hhea = font["hhea"]
    f.write("hhea %d %d %d\n" % (hhea.ascent, hhea.descent, hhea.lineGap))
    f.write("glyph_count %d\n" % len(order))
    # Characters whose advance makes an exact half pixel at some size (advance a multiple of 8
    # but not of 2048), so rounding away from zero is exercised.
    extra = [c for c in sorted(cmap) if hmtx[cmap[c]][0] % 8 == 0 and hmtx[cmap[c]][0] % 2048][:4]
    for ch in CHARS + "".join(chr(c) for c in extra):
        name = cmap[ord(ch)]
        g = glyf[name]
        adv = hmtx[name][0]
        box = (g.xMin, g.yMin, g.xMax, g.yMax) if hasattr(g, "xMin") else (0, 0, 0, 0)
        f.write("char %d %d %d %d %d %d %d\n" % ((ord(ch), order.index(name), adv) + box))
    # Glyph 0, the missing-glyph shape.
    g = glyf[order[0]]
    f.write("notdef %d %d %d %d %d\n" % (hmtx[order[0]][0], g.xMin, g.yMin, g.xMax, g.yMax))
