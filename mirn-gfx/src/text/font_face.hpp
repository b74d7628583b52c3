// One face of a font file as FreeType and HarfBuzz see it: the parsed-face layer under both
// process-wide font caches (the registry's Font values and the fallback cache's LoadedFont
// values). It answers glyph queries, character coverage and shaping, and keeps what is costly
// to recompute. Private to the library.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <hb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "mirn/gfx/text/font.hpp"

namespace mirn::gfx::detail {

// An outline's control box in font units (y up).
struct OutlineBox {
  std::int64_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// One glyph's pixel box at one size for shaped rendering and, when it is small enough to keep,
// its full coverage.
struct GlyphCoverage {
  bool inked = false;                                       // false: no outline or an empty box
  std::int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // pixel bounds, y down
  std::vector<OutlineSegment> segments;  // kept only when `coverage` is not (large glyphs)
  std::vector<std::uint8_t> coverage;    // (max_x - min_x) x (max_y - min_y), or empty
  float k = 0;                           // font units to pixels

  // Glyphs up to this many pixels are kept rendered whole; larger ones are rendered per use,
  // only where they fall on the canvas.
  static constexpr std::int64_t kKeptPixels = 256 * 256;
  bool kept_whole() const { return inked && (max_x - min_x) * (max_y - min_y) <= kKeptPixels; }
};

// Immutable once opened and safe to share between threads: every use of the FreeType face takes
// the face's lock. Each face has a FreeType library of its own, so faces never share one across
// threads.
class FontFace {
 public:
  // Opens face `index` of `bytes` with FreeType; nullptr when FreeType cannot.
  static std::shared_ptr<FontFace> open(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                        std::uint32_t index);
  // The same over bytes that `owner` keeps alive.
  static std::shared_ptr<FontFace> open(std::shared_ptr<const void> owner,
                                        std::span<const std::uint8_t> bytes, std::uint32_t index);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint32_t index() const { return index_; }

  // The glyph of `c` in the face's selected character map; 0 when unmapped.
  std::uint32_t char_index(char32_t c) const;
  // The unscaled horizontal advance; nothing when FreeType cannot load it.
  std::optional<std::int64_t> advance(std::uint32_t glyph) const;
  // The glyph's unscaled outline, each contour closed by Close, and its control box; false (and
  // `out` empty) when the glyph has no outline.
  bool outline(std::uint32_t glyph, std::vector<OutlineSegment>& out, OutlineBox& box) const;

  // Whether a Unicode character map maps `c` to a glyph other than 0; answers for the Basic
  // Multilingual Plane are remembered.
  bool covers(char32_t c) const;
  // The same answer, looked up every time.
  bool lookup_coverage(char32_t c) const;

  // The HarfBuzz font over the same bytes at a scale of one unit per em unit, made on first use
  // and immutable after; nullptr when HarfBuzz cannot make it. `upem` gets the units per em.
  hb_font_t* harfbuzz(unsigned int& upem) const;

  // Glyph `id`'s box at `sf` pixels per em, kept per face. With `raster`, a glyph small enough
  // to keep is also rendered whole (once); callers ask for that only for glyphs that fall on
  // their canvas.
  std::shared_ptr<const GlyphCoverage> shaped_glyph(std::uint16_t id, float sf, bool raster) const;

 private:
  FontFace(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes,
           std::uint32_t index);

  std::shared_ptr<const void> owner_;  // keeps `bytes_` alive
  std::span<const std::uint8_t> bytes_;
  std::uint32_t index_ = 0;

  mutable std::mutex mutex_;  // guards the face and the glyph coverages
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  // Rendered glyphs by (glyph, size bits); emptied whole when it grows past its bounds.
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const GlyphCoverage>> coverages_;
  mutable std::size_t coverage_bytes_ = 0;

  // Coverage answers for the BMP: 0 not yet asked, 1 no, 2 yes. Looking a character up in the
  // character maps costs far more than remembering it; an answer never changes once known, so
  // it is read without the lock. Made on the first question.
  mutable std::atomic<std::atomic<std::uint8_t>*> answers_{nullptr};

  mutable std::once_flag hb_once_;
  mutable hb_font_t* hb_font_ = nullptr;
  mutable unsigned int hb_upem_ = 1;
};

// Appends an outline's contours in font units, each closed by Close; false when FreeType cannot
// walk it or it holds nothing. Coordinates saturate at the 32-bit limits.
bool decompose_outline(const FT_Outline* outline, std::vector<OutlineSegment>& out);

}  // namespace mirn::gfx::detail
