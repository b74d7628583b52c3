#include "mirn/gfx/text/glyph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "font_set_internal.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/markup.hpp"
#include "outline_raster.hpp"
#include "shaped_lines.hpp"

namespace mirn::gfx {

namespace detail {
extern const std::uint8_t kBuiltinFont[94][8];
}

// ---- Metrics --------------------------------------------------------------------------------

namespace {

float size_px(std::uint8_t size) { return size == 0 ? 10.0f : static_cast<float>(size); }

// Pixels per font unit. With a sensible vertical extent this is s / units-per-em; a font whose
// ascent minus descent is 0 or less would divide by zero, so it gets s / u (or s) directly.
float pixel_factor(const Font& font, float s) {
  const float a = font.ascender();
  const float d = font.descender();
  const auto u = font.units_per_em();
  if (a - d > 0.0f) {
    float p = s;
    if (u && *u > 0) p = (a - d) * s / static_cast<float>(*u);
    return p / (a - d);
  }
  return (u && *u > 0) ? s / static_cast<float>(*u) : s;
}

using base::clamp_i32;

}  // namespace

// Ascent, descent and line gap are the font's hhea values.
std::uint32_t measure_line_height(const FontSet& set, std::uint8_t size) {
  const float s = size_px(size);
  const FontRef font = set.entry_count() ? set.entry_font(0) : nullptr;
  if (!font) return static_cast<std::uint32_t>(s) + 2;
  const float f = pixel_factor(*font, s);
  const float extent = static_cast<float>(font->ascender()) - font->descender() + font->line_gap();
  const std::int32_t h = clamp_i32(std::ceil(extent * f));
  return static_cast<std::uint32_t>(std::max<std::int64_t>(static_cast<std::int64_t>(s), h));
}

std::uint32_t measure_ascent(const FontSet& set, std::uint8_t size) {
  const float s = size_px(size);
  const FontRef font = set.entry_count() ? set.entry_font(0) : nullptr;
  if (!font) return static_cast<std::uint32_t>(s);
  const std::int32_t a =
      clamp_i32(std::ceil(static_cast<float>(font->ascender()) * pixel_factor(*font, s)));
  return static_cast<std::uint32_t>(std::max(1, a));
}

std::uint32_t measure_text_width(FontSet& set, std::string_view text, std::uint8_t size) {
  // Summed in 64 bits with negative advances as 0, so a broken font cannot wrap the total.
  std::uint64_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (const std::size_t m = markup_length(rest)) {
      i += m;
      continue;
    }
    const auto [c, len] = base::decode_utf8(rest);
    // A text holding a shaped script is drawn shaped as a whole, and measures so.
    if (detail::is_shaped_script(c)) [[unlikely]] {
      return detail::shaped_text_width(set, text, size);
    }
    i += len;
    if (c == '\r' || c == '\n') continue;
    const std::int64_t adv = std::max(0, glyph_for(set, c == '\t' ? U' ' : c, size).advance);
    width += static_cast<std::uint64_t>(c == '\t' ? 4 * adv : adv);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(width, UINT32_MAX));
}

// ---- Glyphs ---------------------------------------------------------------------------------

const std::uint8_t* builtin_bitmap(char32_t c) {
  static constexpr std::uint8_t kBox[8] = {0x7E, 0x42, 0x42, 0x42, 0x42, 0x42, 0x7E, 0x00};
  if (c >= 33 && c <= 126) return detail::kBuiltinFont[c - 33];
  return kBox;
}

namespace {

Glyph builtin_glyph(char32_t c, float s) {
  const auto sz = static_cast<std::uint32_t>(s);
  const std::uint32_t d = sz >= 7 ? sz : 6;
  Glyph g;
  if (c == 32) {
    g.advance = static_cast<std::int32_t>((d * 5) >> 3);
    return g;
  }
  const std::uint8_t* rows = builtin_bitmap(c);
  const std::uint32_t w = (d * 6) >> 3;
  g.width = w;
  g.height = d;
  g.coverage.resize(std::size_t{w} * d);
  for (std::uint32_t i = 0; i < d; ++i) {
    const std::uint8_t row = rows[std::min<std::uint32_t>(i * 8 / d, 7)];
    for (std::uint32_t j = 0; j < w; ++j) {
      const std::uint32_t bit = std::min<std::uint32_t>(j * 8 / w, 7);
      g.coverage[std::size_t{i} * w + j] = (row & (0x80 >> bit)) ? 255 : 0;
    }
  }
  g.advance = static_cast<std::int32_t>(w + 1);
  return g;
}

Glyph font_glyph(const Font& font, char32_t c, float s) {
  Glyph g;
  const std::uint32_t count = font.glyph_count();
  std::uint32_t id = font.glyph_index(c).value_or(0);
  if (id >= count) id = 0;  // the font's missing-glyph shape
  const float f = pixel_factor(font, s);
  g.advance = clamp_i32(std::round(static_cast<float>(font.glyph_advance(id).value_or(0)) * f));
  const auto outline = font.glyph_outline(id);
  if (!outline) return g;
  const GlyphBox& b = outline->box;
  if (b.x_min >= b.x_max || b.y_min >= b.y_max) return g;
  const std::int32_t left = clamp_i32(std::floor(static_cast<float>(b.x_min) * f));
  const std::int32_t right = clamp_i32(std::ceil(static_cast<float>(b.x_max) * f));
  const std::int32_t top = clamp_i32(std::floor(-static_cast<float>(b.y_max) * f));
  const std::int32_t bottom = clamp_i32(std::ceil(-static_cast<float>(b.y_min) * f));
  // Box arithmetic in 64 bits: a broken font's extremes cannot overflow the size.
  const std::int64_t w = std::int64_t{right} - left;
  const std::int64_t h = std::int64_t{bottom} - top;
  g.left = left;
  g.bottom = bottom == std::numeric_limits<std::int32_t>::min()
                 ? std::numeric_limits<std::int32_t>::max()
                 : -bottom;
  if (w <= 0 || h <= 0) return g;
  // No screen shows more than this; clipping bounds one glyph to 1 MiB of coverage.
  g.width = static_cast<std::uint32_t>(std::min<std::int64_t>(w, kMaxGlyphSide));
  g.height = static_cast<std::uint32_t>(std::min<std::int64_t>(h, kMaxGlyphSide));
  g.coverage = detail::rasterize_outline(outline->segments, f, left, top, g.width, g.height);
  if (g.height != h) {
    // Clipped at the bottom: the stored box keeps its top row where it was.
    g.bottom = clamp_i32(-(std::int64_t{top} + g.height));
  }
  return g;
}

}  // namespace

namespace {

constexpr std::size_t kFastSlots = 8192;  // twice the cache limit: probes stay short

std::uint64_t fast_key(char32_t c, std::uint16_t size_x10) {
  return (std::uint64_t{c} << 16 | size_x10) + 1;  // never 0
}

std::size_t fast_home(std::uint64_t key) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 51) & (kFastSlots - 1);
}

}  // namespace

GlyphRef get_glyph(FontSet& set, char32_t c, std::uint8_t size) {
  const float s = size_px(size);
  const auto& entries = detail::FontSetAccess::entries(set);
  detail::FontSetAccess::GlyphCache& cache = detail::FontSetAccess::cache(set);
  std::uint64_t index = std::numeric_limits<std::uint64_t>::max();
  if (!entries.empty()) {
    if (auto hit = cache.choice.find(c); hit != cache.choice.end()) {
      index = hit->second;
    } else {
      // The first entry whose font maps the character to a real glyph, else entry 0.
      index = 0;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const FontRef font = entries[i]->get();
        if (!font) continue;
        const auto id = font->glyph_index(c);
        if (id && *id != 0 && *id < font->glyph_count()) {
          index = i;
          break;
        }
      }
      cache.choice.emplace(c, index);
    }
  }
  const detail::GlyphKey key{index, static_cast<std::uint32_t>(c),
                             static_cast<std::uint16_t>(s * 10)};
  if (auto it = cache.glyphs.find(key); it != cache.glyphs.end()) return it->second;
  if (!cache.glyphs.empty() && cache.glyphs.size() >= set.glyph_cache_limit) cache.forget_glyphs();
  const FontRef chosen = entries.empty() ? nullptr : entries[index]->get();
  auto glyph =
      std::make_shared<const Glyph>(chosen ? font_glyph(*chosen, c, s) : builtin_glyph(c, s));
  cache.glyphs.emplace(key, glyph);
  return glyph;
}

namespace {

// The miss path of glyph_for, out of line so that the hit path stays small.
[[gnu::noinline]] const Glyph& glyph_for_miss(FontSet& set, char32_t c, std::uint8_t size,
                                              std::uint64_t key) {
  const GlyphRef g = get_glyph(set, c, size);  // may empty the cache, and with it the index
  detail::FontSetAccess::GlyphCache& cache = detail::FontSetAccess::cache(set);
  if (cache.fast.empty()) cache.fast.resize(kFastSlots);
  // Never more than the cache limit of live entries, so a free slot always exists.
  if (cache.glyphs.size() <= kFastSlots / 2) {
    std::size_t i = fast_home(key);
    while (cache.fast[i].key != 0 && cache.fast[i].key != key) i = (i + 1) & (kFastSlots - 1);
    cache.fast[i] = {key, g.get()};
  }
  return *g;  // owned by the cache, which keeps it until it next changes
}

}  // namespace

void ready_glyph_index(FontSet& set) {
  detail::FontSetAccess::GlyphCache& cache = detail::FontSetAccess::cache(set);
  if (!cache.fast.empty()) return;
  // Value-initialised slots touch every page; cleared, the vector keeps them as its capacity.
  cache.fast.resize(kFastSlots);
  cache.fast.clear();
}

const Glyph& glyph_for(FontSet& set, char32_t c, std::uint8_t size) {
  const std::uint16_t size_x10 = size == 0 ? 100 : static_cast<std::uint16_t>(size * 10);
  const std::uint64_t key = fast_key(c, size_x10);
  const auto* cache = detail::FontSetAccess::cache_if_made(set);
  if (cache && !cache->fast.empty()) {
    for (std::size_t i = fast_home(key);; i = (i + 1) & (kFastSlots - 1)) {
      const auto& slot = cache->fast[i];
      if (slot.key == key) return *slot.glyph;
      if (slot.key == 0) break;
    }
  }
  return glyph_for_miss(set, c, size, key);
}

}  // namespace mirn::gfx
