#!/usr/bin/python3
"""Makes the tiny test fonts in mirn-gfx/tests/fixtures/fonts with fontTools (python3-fonttools).

glyph0.ttf: a TrueType font whose character maps (format 4 and format 12) send 'A' to glyph 0
(.notdef) and 'B' to glyph 1, so a coverage check can be shown never to count glyph 0.
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mirn-gfx", "tests",
                       "fixtures", "fonts")
os.makedirs(out_dir, exist_ok=True)


def box_glyph():
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 700))
    pen.lineTo((500, 700))
    pen.lineTo((500, 0))
    pen.closePath()
    return pen.glyph()


fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder([".notdef", "B"])
fb.setupCharacterMap({0x41: ".notdef", 0x42: "B"})
fb.setupGlyf({".notdef": box_glyph(), "B": box_glyph()})
fb.setupHorizontalMetrics({".notdef": (600, 100), "B": (600, 100)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "GlyphZero", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
# Add a format 12 subtable (platform 3, encoding 10) beside the format 4 one.
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
cmap = fb.font["cmap"]
sub = CmapSubtable.newSubtable(12)
sub.platformID, sub.platEncID, sub.language = 3, 10, 0
sub.cmap = {0x41: ".notdef", 0x42: "B"}
cmap.tables.append(sub)
fb.save(os.path.join(out_dir, "glyph0.ttf"))
print("wrote", os.path.join(out_dir, "glyph0.ttf"), file=sys.stderr)
