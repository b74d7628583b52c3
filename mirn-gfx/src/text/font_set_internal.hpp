// The entries and the glyph cache of a FontSet, for the glyph functions. Private to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mirn/gfx/text/fallback.hpp"
#include "mirn/gfx/text/font_set.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/gfx/text/shaping.hpp"

namespace mirn::gfx {

// A parsed font given as bytes, or a file loaded on first use. The once-cell of a file entry
// may be forced from several threads; reset returns it to the not-yet-used state.
struct FontSet::Entry {
  FontRef loaded;                   // set for byte entries
  std::optional<std::string> path;  // set for file entries
  mutable std::mutex mutex;
  mutable bool forced = false;
  mutable FontRef font;

  FontRef get() const;
  void reset();
};

namespace detail {

struct GlyphKey {
  std::uint64_t font_index = 0;  // UINT64_MAX when the set has no entries
  std::uint32_t code_point = 0;
  std::uint16_t size_x10 = 0;
  bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const noexcept {
    std::uint64_t h = k.font_index * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t{k.code_point} << 16 | k.size_x10) + 0x632BE59BD9B4E019ull + (h << 6) +
         (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

}  // namespace detail

struct FontSet::GlyphCache {
  std::unordered_map<detail::GlyphKey, GlyphRef, detail::GlyphKeyHash> glyphs;
  // The entry chosen for each code point, so a cache hit needs no font lookup. Forgotten
  // whenever the entries or their loaded state change.
  std::unordered_map<char32_t, std::uint64_t> choice;
  // What the shaped path's fallback searches learnt (FontFallbackConfig::memo); made anew with
  // the choices, so every build of the chain asks the file system afresh once.
  std::shared_ptr<FallbackMemo> fallback_memo = make_fallback_memo();
  // A flat index of (code point, size) to the cached glyph: the hit path without hashing
  // twice or touching reference counts. Mirrors `glyphs`; cleared with it.
  struct FastSlot {
    std::uint64_t key = 0;  // 0: empty (code point and size are never both 0 with size_x10 > 0)
    const Glyph* glyph = nullptr;
  };
  std::vector<FastSlot> fast;
  // Right-to-left lines as render_shaped_line drew them, keyed by size, direction, custom font
  // and plain text (detail::shaped_line_key): a pane redrawn every step shapes each line once.
  // Valid while the fallback fonts stay as they were (`shaped_generation`); emptied with the
  // glyph cache on request, and whole when it reaches its limit.
  std::unordered_map<std::string, std::optional<ShapedBitmap>> shaped;
  std::uint64_t shaped_generation = 0;
  // Lines draw_text_line drew, keyed by everything but their place on the surface
  // (drawn_line_key in text.cpp): the pixels of the rows the line may touch before and after it
  // was drawn, and the distance it returned. Drawing is a pure function of those pixels and the
  // key, so a pane redrawn every step puts back its unchanged lines by copying. Valid while the
  // glyphs, the font choices and the fallback fonts (`drawn_generation`) stay as they were, so
  // a line put back leaves the glyph cache as drawing it would have; emptied whole at its
  // byte limit.
  struct DrawnLine {
    // The pixels before: all of them row by row, or none when they were all `before_colour`.
    std::vector<std::uint32_t> before;
    std::uint32_t before_colour = 0;
    // The pixels drawing changed: per row that changed, the columns from the first to the last
    // change, their new values one span after another in `after`.
    struct Span {
      std::uint32_t row = 0, column = 0, count = 0;
    };
    std::vector<Span> spans;
    std::vector<std::uint32_t> after;
    std::int32_t advance = 0;

    std::uint64_t bytes() const {
      return before.size() * sizeof(std::uint32_t) + spans.size() * sizeof(Span) +
             after.size() * sizeof(std::uint32_t);
    }
  };
  std::unordered_map<std::string, DrawnLine> drawn;
  std::uint64_t drawn_bytes = 0;
  std::uint64_t drawn_generation = 0;
  std::uint64_t drawn_epoch = 0;  // raised whenever the kept lines are forgotten
  // Hashes of the keys of lines drawn and not kept, each in the slot its value picks: a line is
  // kept when it is drawn again while its hash is still there.
  std::vector<std::size_t> drawn_seen;
  // The key being looked up and the pixels under the line being drawn, kept for their capacity.
  std::string drawn_key;
  std::vector<std::uint32_t> drawn_under;

  void forget_drawn() {
    drawn.clear();
    drawn_bytes = 0;
    ++drawn_epoch;
  }
  void forget_glyphs() {
    glyphs.clear();
    fast.clear();
    forget_drawn();
  }
  void forget_choices() {
    choice.clear();
    fallback_memo = make_fallback_memo();
    fast.clear();  // a fast entry encodes the choice made for its code point
    shaped.clear();
    forget_drawn();
  }
};

namespace detail {

struct FontSetAccess {
  using Entry = FontSet::Entry;
  using GlyphCache = FontSet::GlyphCache;
  static const std::vector<std::unique_ptr<Entry>>& entries(const FontSet& set) {
    return set.entries_;
  }
  static std::vector<std::unique_ptr<Entry>>& entries(FontSet& set) { return set.entries_; }
  static const GlyphCache* cache_if_made(const FontSet& set) { return set.glyphs_.get(); }
  static GlyphCache& cache(FontSet& set) {
    if (!set.glyphs_) set.glyphs_ = std::make_unique<GlyphCache>();
    return *set.glyphs_;
  }
};

}  // namespace detail
}  // namespace mirn::gfx
