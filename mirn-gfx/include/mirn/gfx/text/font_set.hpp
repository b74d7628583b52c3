// The fonts one text context draws with, in fallback order, and that context's cache of
// rasterised glyphs (glyph.hpp fills and reads it). A set is owned by its text context and used
// by one thread at a time; its font files are shared process-wide through the font registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mirn/gfx/text/font.hpp"

namespace mirn::gfx {

namespace detail {
struct FontSetAccess;
}

class FontSet {
 public:
  FontSet();
  ~FontSet();
  FontSet(FontSet&&) noexcept;
  FontSet& operator=(FontSet&&) noexcept;

  // Appends a font file entry, loaded through the registry on its first use (exactly once, also
  // when several threads use it first); an entry whose file fails to load is skipped.
  void add_font_file(std::string path);
  // Returns every file entry to its not-yet-loaded state, dropping its font; entries made from
  // bytes stay as they are.
  void reset_lazy_entries();
  // Empties the glyph cache and the shaped and drawn lines kept with it (glyphs already handed
  // out stay valid).
  void clear_glyph_cache();

  std::size_t entry_count() const;
  // The font of entry `index`, loading a file entry on first use; nothing when unusable.
  FontRef entry_font(std::size_t index) const;
  std::size_t glyph_cache_size() const;

  // A miss with this many glyphs cached empties the whole cache first.
  std::uint64_t glyph_cache_limit = 4096;
  // The custom font's path when that file became the first entry (the owner sets it); shaped
  // drawing tries it before the fallback fonts.
  std::optional<std::string> explicit_font_path;

 private:
  friend struct detail::FontSetAccess;
  struct Entry;
  struct GlyphCache;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::unique_ptr<GlyphCache> glyphs_;  // made anew when a moved-from set is used again
};

// Parses the bytes and appends them as a font, emptying the glyph cache (earlier glyphs may
// now come from another font); FontLoad, and the set unchanged, when they do not parse.
[[nodiscard]] GfxResult<void> add_font_bytes(FontSet& set, std::span<const std::uint8_t> bytes);

}  // namespace mirn::gfx
