// The parsed face behind a LoadedFont. Private to the library.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <hb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mirn/gfx/fallback.hpp"
#include "mirn/gfx/font.hpp"

namespace mirn::gfx {

// One glyph's pixel box at one size and, when it is small enough to keep, its full coverage.
struct GlyphCoverage {
  bool inked = false;                                       // false: no outline or an empty box
  std::int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // pixel bounds, y down
  std::vector<OutlineSegment> segments;  // kept only when `coverage` is not (large glyphs)
  std::vector<std::uint8_t> coverage;    // (max_x - min_x) x (max_y - min_y), or empty
  float k = 0;                           // font units to pixels
};

// One FreeType library and face per loaded font, so faces never share a library across
// threads; the mutex guards every use of the face and the members below it.
struct LoadedFont::Face {
  std::mutex mutex;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // Answers of `covers` for the Basic Multilingual Plane: 0 not yet asked, 1 no, 2 yes.
  // Looking a character up in the character maps costs far more than remembering it. An answer
  // never changes once known, so it is read without the lock.
  std::unique_ptr<std::atomic<std::uint8_t>[]> covered =
      std::make_unique<std::atomic<std::uint8_t>[]>(0x10000);
  // The HarfBuzz font over the same bytes, made on the first shaping and immutable after, so
  // shaping needs the lock only to fetch it.
  hb_font_t* hb_font = nullptr;
  unsigned int hb_upem = 1;
  bool hb_made = false;
  // Rendered glyphs by (glyph, size bits); emptied whole when it grows past its bounds.
  std::unordered_map<std::uint64_t, std::shared_ptr<const GlyphCoverage>> coverage;
  std::size_t coverage_bytes = 0;
  ~Face();
};

}  // namespace mirn::gfx
