// Rasterised glyphs from a FontSet's cache, and the metrics every text layout is built on: line
// height, ascent and text width. Sizes are pixels per em; size 0 means 10 everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "mirn/gfx/text/font_set.hpp"

namespace mirn::gfx {

// A rasterised glyph. Pixel y grows downwards; the pen sits on the baseline. The coverage's
// top-left pixel goes at x = pen + left, y = baseline - (bottom + height).
struct Glyph {
  std::vector<std::uint8_t> coverage;  // width x height, row-major; empty without ink
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t bottom = 0;
  std::int32_t advance = 0;
};

using GlyphRef = std::shared_ptr<const Glyph>;

// Glyphs are rasterised over at most this many pixels per side; the rest is clipped.
inline constexpr std::uint32_t kMaxGlyphSide = 1024;

// The cached glyph of `c` at `size`: from the first entry whose font maps `c` (else entry 0's
// missing-glyph shape), or the built-in bitmap font when the set has no usable font.
GlyphRef get_glyph(FontSet& set, char32_t c, std::uint8_t size);

// The same glyph by reference, valid until the set's glyph cache next changes; for the
// measuring loops that need no ownership.
const Glyph& glyph_for(FontSet& set, char32_t c, std::uint8_t size);

// Makes the memory of the index glyph_for looks glyphs up in, left empty: the first glyph drawn
// with `set` then writes to pages the process already has.
void ready_glyph_index(FontSet& set);

// From the first entry's font only: max(size, ascent - descent + line gap); size + 2 without a
// usable first font.
std::uint32_t measure_line_height(const FontSet& set, std::uint8_t size);
// From the first entry's font only: at least 1; the size without a usable first font.
std::uint32_t measure_ascent(const FontSet& set, std::uint8_t size);
// Sum of the characters' advances, markup skipped; TAB is four spaces, CR and LF nothing. A
// text holding a character of a script drawn shaped (Indic scripts, Thai, Lao, Khmer, Myanmar,
// Tibetan) measures as draw_text_line draws it: its shaped width.
std::uint32_t measure_text_width(FontSet& set, std::string_view text, std::uint8_t size);

// The 8x8 bitmap of a character of the built-in font (rows top to bottom, MSB leftmost).
const std::uint8_t* builtin_bitmap(char32_t c);

}  // namespace mirn::gfx
