#include "mirn/gfx/glyph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "mirn/gfx/markup.hpp"

namespace mirn::gfx {

namespace detail {
extern const std::uint8_t kBuiltinFont[94][8];
}

// ---- Entries --------------------------------------------------------------------------------

// A parsed font given as bytes, or a file loaded on first use. The once-cell of a file entry
// may be forced from several threads; reset returns it to the not-yet-used state.
struct FontSet::FontEntry {
  FontRef loaded;               // set for byte entries
  std::optional<std::string> path;  // set for file entries
  mutable std::mutex mutex;
  mutable bool forced = false;
  mutable FontRef font;

  // The once-body of a file entry: a failure leaves the cell empty, silently.
  void load_font_entry_lazily() const {
    auto r = load_font_file(*path);
    font = r ? *r : nullptr;
  }

  FontRef get() const {
    if (!path) return loaded;
    std::lock_guard lock(mutex);
    if (!forced) {
      forced = true;
      load_font_entry_lazily();
    }
    return font;
  }
  void reset() {
    if (!path) return;
    std::lock_guard lock(mutex);
    forced = false;
    font.reset();
  }
};

FontSet::FontSet() = default;
FontSet::~FontSet() = default;
FontSet::FontSet(FontSet&&) noexcept = default;
FontSet& FontSet::operator=(FontSet&&) noexcept = default;

void FontSet::add_font_file(std::string path) {
  auto e = std::make_unique<FontEntry>();
  e->path = std::move(path);
  entries_.push_back(std::move(e));
  forget_choices();
}

void FontSet::reset_lazy_entries() {
  for (auto& e : entries_) e->reset();
  forget_choices();
}

void FontSet::forget_glyphs() {
  glyphs_.clear();
  fast_.clear();
}

void FontSet::forget_choices() {
  choice_.clear();
  fast_.clear();  // a fast entry encodes the choice made for its code point
}

void FontSet::clear_glyph_cache() { forget_glyphs(); }

std::size_t FontSet::entry_count() const { return entries_.size(); }

FontRef FontSet::entry_font(std::size_t index) const {
  return index < entries_.size() ? entries_[index]->get() : nullptr;
}

GfxResult<void> add_font_bytes(FontSet& set, std::span<const std::uint8_t> bytes) {
  auto font = parse_font_face(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!font) return std::unexpected(std::move(font.error()));
  auto e = std::make_unique<FontSet::FontEntry>();
  e->loaded = std::move(*font);
  set.entries_.push_back(std::move(e));
  set.forget_glyphs();  // earlier glyphs may now come from another font
  set.forget_choices();
  return {};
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

std::int32_t sat_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

// Ascent, descent and line gap are the font's hhea values.
std::uint32_t measure_line_height(const FontSet& set, std::uint8_t size) {
  const float s = size_px(size);
  const FontRef font = set.entry_count() ? set.entry_font(0) : nullptr;
  if (!font) return static_cast<std::uint32_t>(s) + 2;
  const float f = pixel_factor(*font, s);
  const float extent = static_cast<float>(font->ascender()) - font->descender() + font->line_gap();
  const std::int32_t h = sat_i32(std::ceil(extent * f));
  return static_cast<std::uint32_t>(std::max<std::int64_t>(static_cast<std::int64_t>(s), h));
}

std::uint32_t measure_ascent(const FontSet& set, std::uint8_t size) {
  const float s = size_px(size);
  const FontRef font = set.entry_count() ? set.entry_font(0) : nullptr;
  if (!font) return static_cast<std::uint32_t>(s);
  const std::int32_t a = sat_i32(std::ceil(static_cast<float>(font->ascender()) * pixel_factor(*font, s)));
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
    const auto [c, len] = decode_utf8_char(rest);
    i += len;
    if (c == '\r' || c == '\n') continue;
    const std::int64_t adv = std::max(0, glyph_for(set, c == '\t' ? U' ' : c, size).advance);
    width += static_cast<std::uint64_t>(c == '\t' ? 4 * adv : adv);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(width, UINT32_MAX));
}

// ---- Rasterising ----------------------------------------------------------------------------

namespace {

// Accumulates the signed area each line covers per pixel; a running sum along each row then
// gives the coverage. The buffer has one spare cell per row edge so contributions at x = width
// land in the next row's sum-neutral start (every closed contour sums to zero per row).
class Accumulator {
 public:
  Accumulator(std::uint32_t w, std::uint32_t h) : w_(w), h_(h), a_(std::size_t{w} * h + 2, 0.0f) {}

  void line(float x0, float y0, float x1, float y1) {
    const float fh = static_cast<float>(h_);
    // The line keeps its true slope; every cell right of the clip folds into the row's spare
    // cell (see add), so the pixels left of the clip stay exact.
    x0 = std::clamp(x0, 0.0f, kFarX);
    x1 = std::clamp(x1, 0.0f, kFarX);
    if (std::isnan(y0) || std::isnan(y1) || y0 == y1) return;
    float dir = 1.0f;
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      dir = -1.0f;
    }
    const float dxdy = (x1 - x0) / (y1 - y0);
    float x = x0;
    if (y0 < 0.0f) x -= y0 * dxdy;
    const auto ystart = static_cast<std::uint32_t>(std::max(0.0f, y0));
    const auto yend = static_cast<std::uint32_t>(std::clamp(std::ceil(y1), 0.0f, fh));
    for (std::uint32_t y = ystart; y < yend; ++y) {
      const std::size_t row = std::size_t{y} * w_;
      const float dy = std::min(static_cast<float>(y + 1), y1) - std::max(static_cast<float>(y), y0);
      const float xnext = std::clamp(x + dxdy * dy, 0.0f, kFarX);
      const float d = dy * dir;
      const float xa = std::min(x, xnext), xb = std::max(x, xnext);
      const float xa_floor = std::floor(xa);
      const auto xai = static_cast<std::size_t>(xa_floor);
      const float xb_ceil = std::ceil(xb);
      const auto xbi = static_cast<std::size_t>(xb_ceil);
      if (xbi <= xai + 1) {
        const float xmf = 0.5f * (x + xnext) - xa_floor;
        add(row, xai, d - d * xmf);
        add(row, xai + 1, d * xmf);
      } else {
        const float s = 1.0f / (xb - xa);
        const float xaf = xa - xa_floor;
        const float a0 = 0.5f * s * (1.0f - xaf) * (1.0f - xaf);
        const float xbf = xb - xb_ceil + 1.0f;
        const float am = 0.5f * s * xbf * xbf;
        add(row, xai, d * a0);
        if (xbi == xai + 2) {
          add(row, xai + 1, d * (1.0f - a0 - am));
        } else {
          const float a1 = s * (1.5f - xaf);
          add(row, xai + 1, d * (a1 - a0));
          // The full cells in [xai + 2, xbi - 1); those past the clip in one step.
          const std::size_t first = xai + 2, end = xbi - 1, w = w_;
          for (std::size_t xi = first; xi < std::min(end, w); ++xi) add(row, xi, d * s);
          if (end > std::max(first, w)) add(row, w, d * s * static_cast<float>(end - std::max(first, w)));
          const float a2 = a1 + static_cast<float>(xbi - xai - 3) * s;
          add(row, xbi - 1, d * (1.0f - a2 - am));
        }
        add(row, xbi, d * am);
      }
      x = xnext;
    }
  }

  std::vector<std::uint8_t> coverage() const {
    std::vector<std::uint8_t> out(std::size_t{w_} * h_);
    float acc = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i) {
      acc += a_[i];
      const float c = std::min(std::fabs(acc) * 255.0f, 255.0f);
      out[i] = static_cast<std::uint8_t>(c);
    }
    return out;
  }

 private:
  // Far beyond any glyph box, yet safe to convert to a cell index.
  static constexpr float kFarX = 1.0e9f;

  // Adds to cell `xi` of the row starting at `row`; cells at or right of the clip all land in
  // the spare cell at x = width (the next row's start, which the running sum carries over).
  void add(std::size_t row, std::size_t xi, float v) {
    const std::size_t i = row + std::min(xi, std::size_t{w_});
    if (i < a_.size()) a_[i] += v;
  }
  std::uint32_t w_, h_;
  std::vector<float> a_;
};

}  // namespace

std::vector<std::uint8_t> rasterize_outline(const std::vector<OutlineSegment>& segments, float f,
                                            std::int32_t left, std::int32_t top,
                                            std::uint32_t width, std::uint32_t height) {
  Accumulator acc(width, height);
  auto px = [&](std::int32_t x) { return static_cast<float>(x) * f - static_cast<float>(left); };
  auto py = [&](std::int32_t y) { return -static_cast<float>(y) * f - static_cast<float>(top); };
  float sx = 0, sy = 0, cx = 0, cy = 0;  // contour start and current point
  bool open = false;
  auto line_to = [&](float x, float y) {
    acc.line(cx, cy, x, y);
    cx = x;
    cy = y;
  };
  // Curves become lines; the count grows with the control points' distance from the chord.
  auto pieces = [](float dev) {
    const float n = 1.0f + std::floor(std::sqrt(std::sqrt(3.0f * dev)));
    return static_cast<int>(std::clamp(n, 1.0f, 64.0f));
  };
  for (const OutlineSegment& s : segments) {
    switch (s.verb) {
      case OutlineVerb::MoveTo:
        if (open) line_to(sx, sy);
        sx = cx = px(s.x);
        sy = cy = py(s.y);
        open = true;
        break;
      case OutlineVerb::LineTo:
        line_to(px(s.x), py(s.y));
        break;
      case OutlineVerb::QuadTo: {
        const float x0 = cx, y0 = cy, x1 = px(s.x1), y1 = py(s.y1), x2 = px(s.x), y2 = py(s.y);
        const float ddx = x0 - 2 * x1 + x2, ddy = y0 - 2 * y1 + y2;
        const int n = pieces(ddx * ddx + ddy * ddy);
        for (int i = 1; i <= n; ++i) {
          const float t = static_cast<float>(i) / n, mt = 1 - t;
          line_to(mt * mt * x0 + 2 * mt * t * x1 + t * t * x2, mt * mt * y0 + 2 * mt * t * y1 + t * t * y2);
        }
        break;
      }
      case OutlineVerb::CubicTo: {
        const float x0 = cx, y0 = cy, x1 = px(s.x1), y1 = py(s.y1), x2 = px(s.x2), y2 = py(s.y2),
                    x3 = px(s.x), y3 = py(s.y);
        const float ax = x0 - 2 * x1 + x2, ay = y0 - 2 * y1 + y2;
        const float bx = x1 - 2 * x2 + x3, by = y1 - 2 * y2 + y3;
        const int n = pieces(std::max(ax * ax + ay * ay, bx * bx + by * by) * 2.0f);
        for (int i = 1; i <= n; ++i) {
          const float t = static_cast<float>(i) / n, mt = 1 - t;
          const float a = mt * mt * mt, b = 3 * mt * mt * t, c = 3 * mt * t * t, d = t * t * t;
          line_to(a * x0 + b * x1 + c * x2 + d * x3, a * y0 + b * y1 + c * y2 + d * y3);
        }
        break;
      }
      case OutlineVerb::Close:
        if (open) line_to(sx, sy);
        open = false;
        break;
    }
  }
  if (open) line_to(sx, sy);
  return acc.coverage();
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
  g.advance = sat_i32(std::round(static_cast<float>(font.glyph_advance(id).value_or(0)) * f));
  const auto outline = font.glyph_outline(id);
  if (!outline) return g;
  const GlyphBox& b = outline->box;
  if (b.x_min >= b.x_max || b.y_min >= b.y_max) return g;
  const std::int32_t left = sat_i32(std::floor(static_cast<float>(b.x_min) * f));
  const std::int32_t right = sat_i32(std::ceil(static_cast<float>(b.x_max) * f));
  const std::int32_t top = sat_i32(std::floor(-static_cast<float>(b.y_max) * f));
  const std::int32_t bottom = sat_i32(std::ceil(-static_cast<float>(b.y_min) * f));
  // Box arithmetic in 64 bits: a broken font's extremes cannot overflow the size.
  const std::int64_t w = std::int64_t{right} - left;
  const std::int64_t h = std::int64_t{bottom} - top;
  g.left = left;
  g.bottom = bottom == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -bottom;
  if (w <= 0 || h <= 0) return g;
  // No screen shows more than this; clipping bounds one glyph to 1 MiB of coverage.
  g.width = static_cast<std::uint32_t>(std::min<std::int64_t>(w, kMaxGlyphSide));
  g.height = static_cast<std::uint32_t>(std::min<std::int64_t>(h, kMaxGlyphSide));
  g.coverage = rasterize_outline(outline->segments, f, left, top, g.width, g.height);
  if (g.height != h) {
    // Clipped at the bottom: the stored box keeps its top row where it was.
    g.bottom = static_cast<std::int32_t>(std::clamp<std::int64_t>(-(std::int64_t{top} + g.height),
                                                                   INT32_MIN, INT32_MAX));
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
  std::uint64_t index = std::numeric_limits<std::uint64_t>::max();
  if (!set.entries_.empty()) {
    if (auto hit = set.choice_.find(c); hit != set.choice_.end()) {
      index = hit->second;
    } else {
      // The first entry whose font maps the character to a real glyph, else entry 0.
      index = 0;
      for (std::size_t i = 0; i < set.entries_.size(); ++i) {
        const FontRef font = set.entries_[i]->get();
        if (!font) continue;
        const auto id = font->glyph_index(c);
        if (id && *id != 0 && *id < font->glyph_count()) {
          index = i;
          break;
        }
      }
      set.choice_.emplace(c, index);
    }
  }
  const GlyphKey key{index, static_cast<std::uint32_t>(c), static_cast<std::uint16_t>(s * 10)};
  if (auto it = set.glyphs_.find(key); it != set.glyphs_.end()) return it->second;
  if (!set.glyphs_.empty() && set.glyphs_.size() >= set.glyph_cache_limit) set.forget_glyphs();
  const FontRef chosen = set.entries_.empty() ? nullptr : set.entries_[index]->get();
  auto glyph = std::make_shared<const Glyph>(chosen ? font_glyph(*chosen, c, s) : builtin_glyph(c, s));
  set.glyphs_.emplace(key, glyph);
  return glyph;
}

const Glyph& glyph_for(FontSet& set, char32_t c, std::uint8_t size) {
  const std::uint16_t size_x10 = size == 0 ? 100 : static_cast<std::uint16_t>(size * 10);
  const std::uint64_t key = fast_key(c, size_x10);
  if (!set.fast_.empty()) {
    for (std::size_t i = fast_home(key);; i = (i + 1) & (kFastSlots - 1)) {
      const FontSet::FastSlot& slot = set.fast_[i];
      if (slot.key == key) return *slot.glyph;
      if (slot.key == 0) break;
    }
  }
  const GlyphRef g = get_glyph(set, c, size);  // may empty the cache, and with it the index
  if (set.fast_.empty()) set.fast_.resize(kFastSlots);
  // Never more than the cache limit of live entries, so a free slot always exists.
  if (set.glyphs_.size() <= kFastSlots / 2) {
    std::size_t i = fast_home(key);
    while (set.fast_[i].key != 0 && set.fast_[i].key != key) i = (i + 1) & (kFastSlots - 1);
    set.fast_[i] = {key, g.get()};
  }
  return *g;  // owned by the cache, which keeps it until it next changes
}

}  // namespace mirn::gfx
