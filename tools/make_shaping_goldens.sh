#!/bin/sh
# Golden shaping output for the shaping tests, made with HarfBuzz's own hb-shape (Debian's
# libharfbuzz-bin, the same HarfBuzz as the library links). Each fixture holds four lines: the
# font file, the direction, the text, and hb-shape's glyphs with positions in font units
# (font size = units per em): [glyph=cluster@x_offset,y_offset+x_advance|...].
set -eu
out="$(dirname "$0")/../mirn-gfx/tests/fixtures/shaping"
noto=/usr/share/fonts/truetype/noto
mkdir -p "$out"

golden() {  # name font direction text
  {
    printf '%s\n%s\n%s\n' "$2" "$3" "$4"
    hb-shape --font-size=upem --direction="$3" --no-glyph-names "$2" "$4"
  } >"$out/$1.txt"
}

golden arabic "$noto/NotoNaskhArabic-Regular.ttf" rtl "مرحبا بالعالم"
golden arabic_marks "$noto/NotoNaskhArabic-Regular.ttf" rtl "بِسْمِ اللَّهِ"
golden hebrew "$noto/NotoSansHebrew-Regular.ttf" rtl "שָׁלוֹם עוֹלָם"
golden devanagari "$noto/NotoSansDevanagari-Regular.ttf" ltr "नमस्ते दुनिया"
golden thai "$noto/NotoSansThai-Regular.ttf" ltr "สวัสดีครับ"
# The two sub-runs of a right-to-left line that needs two fonts.
golden subrun_hebrew "$noto/NotoSansHebrew-Regular.ttf" rtl "שלום "
golden subrun_arabic "$noto/NotoNaskhArabic-Regular.ttf" rtl "مرحبا"
