// The fonts one text context draws with (in fallback order), their cache of rasterised glyphs,
// and the metrics every text layout is built on: line height, ascent and text width.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mirn/gfx/font.hpp"
#include "mirn/gfx/surface.hpp"
#include "mirn/gfx/utf8.hpp"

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

struct GlyphKey {
  std::uint64_t font_index = 0;  // UINT64_MAX when the set has no entries
  std::uint32_t code_point = 0;
  std::uint16_t size_x10 = 0;
  bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const noexcept {
    std::uint64_t h = k.font_index * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t{k.code_point} << 16 | k.size_x10) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

// Glyphs are rasterised over at most this many pixels per side; the rest is clipped.
inline constexpr std::uint32_t kMaxGlyphSide = 1024;

class FontSet {
 public:
  FontSet();
  ~FontSet();
  FontSet(FontSet&&) noexcept;
  FontSet& operator=(FontSet&&) noexcept;

  // Appends a font file loaded through the registry on its first use.
  void add_font_file(std::string path);
  // Returns every file entry to its not-yet-loaded state, dropping its font.
  void reset_lazy_entries();
  // Empties the glyph cache (glyphs already handed out stay valid).
  void clear_glyph_cache();

  std::size_t entry_count() const;
  std::size_t glyph_cache_size() const { return glyphs_.size(); }
  std::uint64_t glyph_cache_limit = 4096;
  // The custom font's path when that file became the first entry.
  std::optional<std::string> explicit_font_path;

  // The font of entry `index`, loading a file entry on first use; nothing when unusable.
  FontRef entry_font(std::size_t index) const;

 private:
  struct FontEntry;
  std::vector<std::unique_ptr<FontEntry>> entries_;
  std::unordered_map<GlyphKey, GlyphRef, GlyphKeyHash> glyphs_;
  // The entry chosen for each code point, so a cache hit needs no font lookup. Forgotten
  // whenever the entries or their loaded state change.
  std::unordered_map<char32_t, std::uint64_t> choice_;
  // A flat index of (code point, size) to the cached glyph: the hit path without hashing
  // twice or touching reference counts. Mirrors `glyphs_`; cleared with it.
  struct FastSlot {
    std::uint64_t key = 0;  // 0: empty (code point and size are never both 0 with size_x10 > 0)
    const Glyph* glyph = nullptr;
  };
  std::vector<FastSlot> fast_;
  void forget_glyphs();
  void forget_choices();
  friend const Glyph& glyph_for(FontSet&, char32_t, std::uint8_t);

  friend GlyphRef get_glyph(FontSet&, char32_t, std::uint8_t);
  friend GfxResult<void> add_font_bytes(FontSet&, std::span<const std::uint8_t>);
};

// The cached glyph of `c` at `size` (0 means 10).
GlyphRef get_glyph(FontSet& set, char32_t c, std::uint8_t size);

// The same glyph by reference, valid until the set's glyph cache next changes; for the
// measuring loops that need no ownership.
const Glyph& glyph_for(FontSet& set, char32_t c, std::uint8_t size);

// Parses the bytes and appends them as a font; the set is unchanged on failure.
GfxResult<void> add_font_bytes(FontSet& set, std::span<const std::uint8_t> bytes);

std::uint32_t measure_line_height(const FontSet& set, std::uint8_t size);
std::uint32_t measure_ascent(const FontSet& set, std::uint8_t size);
// Sum of the characters' advances, markup skipped; TAB is four spaces, CR and LF nothing.
std::uint32_t measure_text_width(FontSet& set, std::string_view text, std::uint8_t size);

// The 8x8 bitmap of a character of the built-in font (rows top to bottom, MSB leftmost).
const std::uint8_t* builtin_bitmap(char32_t c);


// Rasterises an outline already scaled to pixels into width x height coverage; exposed for tests.
std::vector<std::uint8_t> rasterize_outline(const std::vector<OutlineSegment>& segments, float f,
                                            std::int32_t left, std::int32_t top,
                                            std::uint32_t width, std::uint32_t height);

}  // namespace mirn::gfx
