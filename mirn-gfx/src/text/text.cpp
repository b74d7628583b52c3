#include "mirn/gfx/text/text.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "code_points.hpp"
#include "font_caches.hpp"
#include "font_set_internal.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/bidi.hpp"
#include "mirn/gfx/text/fallback.hpp"
#include "mirn/gfx/text/markup.hpp"
#include "mirn/gfx/text/shaping.hpp"
#include "shaped_lines.hpp"

namespace mirn::gfx {

namespace {

using base::clamp_i32;

// The drawable window: columns x0..x1 and rows y0..y1, exclusive ends.
struct Window {
  std::int64_t x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Window visible(const Surface& s, Rect clip) {
  return {std::max<std::int64_t>(clip.x, 0), std::max<std::int64_t>(clip.y, 0),
          std::min<std::int64_t>(s.width, clamp_i32(std::int64_t{clip.x} + clip.w)),
          std::min<std::int64_t>(s.height, clamp_i32(std::int64_t{clip.y} + clip.h))};
}

// One glyph row in an opaque colour: blend_text_pixel with its colour-alpha steps dropped and
// the three channels blended as d * (256 - c) + s * c + 128 >> 8 (the same value as
// d + ((s - d) * c + 128 >> 8)), red and blue side by side in one word.
inline void glyph_row_opaque(std::uint32_t* row, const std::uint8_t* src, std::int64_t n,
                             std::uint32_t colour) {
  const std::uint32_t src_rb = colour & 0x00FF00FFu;
  const std::uint32_t src_g = colour & 0x0000FF00u;
  for (std::int64_t c = 0; c < n; ++c) {
    const std::uint32_t cov = src[c];
    if (cov < kTextMinCoverage) continue;
    const std::uint32_t d = row[c];
    if ((d >> 24) == 0) {
      row[c] = (colour & 0x00FFFFFFu) | cov << 24;
    } else if (cov > kTextOpaqueCoverage) {
      row[c] = colour;
    } else {
      const std::uint32_t keep = 256 - cov;
      const std::uint32_t rb = ((d & 0x00FF00FFu) * keep + src_rb * cov + 0x00800080u) >> 8;
      const std::uint32_t gg = ((d & 0x0000FF00u) * keep + src_g * cov + 0x00008000u) >> 8;
      row[c] = 0xFF000000u | (rb & 0x00FF00FFu) | (gg & 0x0000FF00u);
    }
  }
}

#if defined(__x86_64__)
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

// glyph_row_opaque over `rows` rows of `n` pixels, eight pixels a step: every case of the rule
// is computed for all eight and the right one chosen, so no pixel waits on a mispredicted
// branch. The products wrap in 32 bits exactly as the scalar ones do. A step past the glyph's
// columns reads coverage up to `src_end` and treats it as none, and writes the pixels beyond
// the columns back unchanged where the surface row has `room` for eight (a masked store costs
// far more); it masks its loads and stores where the row has not.
__attribute__((target("avx2"))) void glyph_rows_opaque_avx2(
    std::uint32_t* row, std::int64_t stride, const std::uint8_t* src, std::int64_t src_stride,
    const std::uint8_t* src_end, std::int64_t rows, std::int64_t n, std::int64_t room,
    std::uint32_t colour) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i below_min = _mm256_set1_epi32(static_cast<int>(kTextMinCoverage - 1));
  const __m256i opaque_cov = _mm256_set1_epi32(static_cast<int>(kTextOpaqueCoverage));
  const __m256i full = _mm256_set1_epi32(static_cast<int>(colour));
  const __m256i rgb = _mm256_set1_epi32(static_cast<int>(colour & 0x00FFFFFFu));
  const __m256i src_rb = _mm256_set1_epi32(static_cast<int>(colour & 0x00FF00FFu));
  const __m256i src_g = _mm256_set1_epi32(static_cast<int>(colour & 0x0000FF00u));
  const __m256i rb_mask = _mm256_set1_epi32(0x00FF00FF);
  const __m256i g_mask = _mm256_set1_epi32(0x0000FF00);
  const __m256i rb_round = _mm256_set1_epi32(0x00800080);
  const __m256i g_round = _mm256_set1_epi32(0x00008000);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i two56 = _mm256_set1_epi32(256);
  for (std::int64_t r = 0; r < rows; ++r, row += stride, src += src_stride) {
    for (std::int64_t c = 0; c < n; c += 8) {
      const std::int64_t left = n - c;
      __m256i in_row = _mm256_set1_epi32(-1);
      std::uint64_t bytes = 0;
      if (src_end - (src + c) >= 8) {
        std::memcpy(&bytes, src + c, 8);
      } else {
        for (std::int64_t k = 0; k < std::min<std::int64_t>(left, 8); ++k) {
          bytes |= std::uint64_t{src[c + k]} << (8 * k);
        }
      }
      if (left < 8) {
        in_row = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(left)), lane);
        bytes &= ~std::uint64_t{0} >> (8 * (8 - left));
      }
      if (bytes == 0) continue;
      const __m256i cov = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bytes)));
      const __m256i store = _mm256_and_si256(in_row, _mm256_cmpgt_epi32(cov, below_min));
      if (_mm256_testz_si256(store, store)) continue;
      auto* at = reinterpret_cast<int*>(row + c);
      const bool whole = room - c >= 8;
      const __m256i d = whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
                              : _mm256_maskload_epi32(at, in_row);
      const __m256i keep = _mm256_sub_epi32(two56, cov);
      const __m256i rb = _mm256_srli_epi32(
          _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(d, rb_mask), keep),
                                            _mm256_mullo_epi32(src_rb, cov)),
                           rb_round),
          8);
      const __m256i gg = _mm256_srli_epi32(
          _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(d, g_mask), keep),
                                            _mm256_mullo_epi32(src_g, cov)),
                           g_round),
          8);
      __m256i out = _mm256_or_si256(
          alpha, _mm256_or_si256(_mm256_and_si256(rb, rb_mask), _mm256_and_si256(gg, g_mask)));
      out = _mm256_blendv_epi8(out, full, _mm256_cmpgt_epi32(cov, opaque_cov));
      const __m256i bare = _mm256_cmpeq_epi32(_mm256_srli_epi32(d, 24), _mm256_setzero_si256());
      out = _mm256_blendv_epi8(out, _mm256_or_si256(rgb, _mm256_slli_epi32(cov, 24)), bare);
      if (whole) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_blendv_epi8(d, out, store));
      } else {
        _mm256_maskstore_epi32(at, store, out);
      }
    }
  }
}
#endif

// Blends a glyph's coverage with its top-left at (gx, gy), inside the window.
void draw_glyph(Surface& s, const Glyph& g, std::int64_t gx, std::int64_t gy, const Window& win,
                std::uint32_t colour) {
  const std::int64_t c0 = std::max<std::int64_t>(win.x0 - gx, 0);
  const std::int64_t c1 = std::min<std::int64_t>(g.width, win.x1 - gx);
  const std::int64_t r0 = std::max<std::int64_t>(win.y0 - gy, 0);
  const std::int64_t r1 = std::min<std::int64_t>(g.height, win.y1 - gy);
  if ((colour >> 24) != 255) {
    for (std::int64_t r = r0; r < r1; ++r) {
      const std::uint8_t* src = g.coverage.data() + r * g.width;
      std::uint32_t* row = s.pixels.data() + (gy + r) * std::int64_t{s.width};
      for (std::int64_t c = c0; c < c1; ++c) {
        if (src[c] >= kTextMinCoverage) row[gx + c] = blend_text_pixel(row[gx + c], src[c], colour);
      }
    }
    return;
  }
  if (c1 <= c0 || r1 <= r0) return;
  const std::uint8_t* src = g.coverage.data() + r0 * std::int64_t{g.width} + c0;
  std::uint32_t* row = s.pixels.data() + (gy + r0) * std::int64_t{s.width} + gx + c0;
#if defined(__x86_64__)
  if (has_avx2()) {
    glyph_rows_opaque_avx2(row, s.width, src, g.width, g.coverage.data() + g.coverage.size(),
                           r1 - r0, c1 - c0, std::int64_t{s.width} - (gx + c0), colour);
    return;
  }
#endif
  for (std::int64_t r = r0; r < r1; ++r, row += s.width, src += g.width) {
    glyph_row_opaque(row, src, c1 - c0, colour);
  }
}

// A character of the line's text after markup: its code point and byte length, or a markup
// step (`skip` bytes) that may change the colour.
struct Step {
  bool markup = false;
  std::size_t length = 0;
  char32_t c = 0;
};

Step next_step(std::string_view rest, std::uint32_t line_colour, std::uint32_t& colour) {
  const SgrMatch sgr = parse_ansi_sgr(rest);
  if (sgr.kind != SgrKind::NotEscape) {
    if (sgr.kind == SgrKind::Reset) colour = line_colour;
    if (sgr.kind == SgrKind::SetColour) colour = sgr.colour;
    return {true, sgr.length, 0};
  }
  if (auto font = parse_font_markup(rest)) return {true, font->length, 0};
  const auto [c, len] = base::decode_utf8(rest);
  return {false, len, c};
}

// Calls `visit(c, colour)` for each character of the line that markup does not take, with the
// colour in force there, and stops after `limit` of them under the typewriter.
template <class Visit>
void for_each_shown_char(const WrappedLine& line, bool typewriter, std::uint64_t limit,
                         Visit&& visit) {
  std::uint32_t colour = line.colour;
  std::uint64_t count = 0;
  const std::string_view text = line.text;
  std::size_t i = 0;
  while (i < text.size()) {
    const Step st = next_step(text.substr(i), line.colour, colour);
    i += st.length;
    if (st.markup) continue;
    visit(st.c, colour);
    if (typewriter && ++count >= limit) break;
  }
}

// The text without markup, LF and CR, cut at the typewriter limit; and the colour in force
// where it stops, starting from `line_colour`.
std::string plain_text(std::string_view text, std::uint32_t line_colour, bool typewriter,
                       std::uint64_t limit, std::uint32_t& colour) {
  std::string out;
  colour = line_colour;
  std::uint64_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && !(typewriter && count >= limit)) {
    const Step st = next_step(text.substr(i), line_colour, colour);
    i += st.length;
    if (st.markup || st.c == '\n' || st.c == '\r') continue;
    base::append_utf8(out, st.c);
    ++count;
  }
  return out;
}

std::int64_t space_advance(FontSet& fonts, std::uint8_t size) {
  return glyph_for(fonts, U' ', size).advance;
}

FontFallbackConfig config_of(FontSet& fonts) {
  FontFallbackConfig config;
  config.custom_font = fonts.explicit_font_path;
  config.memo = detail::FontSetAccess::cache(fonts).fallback_memo;
  return config;
}

constexpr std::size_t kShapedLinesKept = 64;

// render_shaped_line of the plain text through the set's cache of shaped lines: the result
// depends only on the text, size, direction, the custom font and the fallback fonts.
const std::optional<ShapedBitmap>& shaped_line(FontSet& fonts, const std::string& plain,
                                               std::uint32_t size, bool rtl) {
  auto& cache = detail::FontSetAccess::cache(fonts);
  const std::uint64_t generation = detail::fallback_generation();
  if (cache.shaped_generation != generation) {
    cache.shaped.clear();
    cache.shaped_generation = generation;
  }
  std::string key;
  std::string_view custom;
  if (fonts.explicit_font_path) custom = *fonts.explicit_font_path;
  key.reserve(14 + custom.size() + plain.size());
  for (int i = 0; i < 4; ++i) key.push_back(static_cast<char>(size >> (8 * i)));
  key.push_back(rtl ? 'r' : 'l');
  key.push_back(fonts.explicit_font_path ? 'c' : '-');
  // The custom font's length first, so no path and text split into the same bytes twice.
  for (int i = 0; i < 8; ++i) {
    key.push_back(static_cast<char>(static_cast<std::uint64_t>(custom.size()) >> (8 * i)));
  }
  key.append(custom);
  key.append(plain);
  if (auto it = cache.shaped.find(key); it != cache.shaped.end()) return it->second;
  if (cache.shaped.size() >= kShapedLinesKept) cache.shaped.clear();
  auto bitmap = render_shaped_line(plain, size, rtl, config_of(fonts));
  return cache.shaped.emplace(std::move(key), std::move(bitmap)).first->second;
}

// A line the shaped path could not shape, in display order: joined and reordered.
std::vector<char32_t> visual_code_points(const std::string& plain, bool rtl) {
  return detail::code_points(layout_bidi_line(join_arabic(plain), rtl));
}

// The width of visual characters drawn glyph by glyph: marks, CR and LF add nothing.
std::int64_t glyph_line_width(FontSet& fonts, const std::vector<char32_t>& cps, std::uint8_t size) {
  const std::int64_t space = space_advance(fonts, size);
  std::int64_t total = 0;
  for (const char32_t c : cps) {
    if (is_mark(c) || c == '\r' || c == '\n') continue;
    total += c == '\t' ? 4 * space : glyph_for(fonts, c, size).advance;
  }
  return total;
}

std::int32_t draw_simple(Surface& s, Rect clip, const Window& win, const WrappedLine& line,
                         FontSet& fonts, std::uint8_t size, bool typewriter, std::uint64_t limit) {
  const std::int64_t baseline = std::int64_t{clip.y} + measure_ascent(fonts, size);
  const std::int64_t space = space_advance(fonts, size);
  std::int64_t pen = clip.x;
  for_each_shown_char(line, typewriter, limit, [&](char32_t c, std::uint32_t colour) {
    if (c == '\t') {
      pen += 4 * space;
    } else if (c == ' ') {
      pen += space;
    } else if (c != '\n' && c != '\r') {
      const Glyph& g = glyph_for(fonts, c, size);
      if (g.width > 0 && g.height > 0) {
        draw_glyph(s, g, pen + g.left, baseline - (std::int64_t{g.bottom} + g.height), win, colour);
      }
      pen += g.advance;
    }
  });
  return clamp_i32(pen - clip.x);
}

// The rows the shaped path draws in: the visible ones with room for marks above and below.
Window shaped_rows(const Surface& s, Rect clip, const Window& win) {
  const std::int64_t ey = std::max<std::int64_t>(std::int64_t{clip.y} - 4, 0);
  const std::int64_t eh = std::max<std::int64_t>(
      1, std::min<std::int64_t>(std::int64_t{s.height} - ey, (win.y1 - win.y0) + 8));
  return {win.x0, ey, win.x1, ey + eh};
}

std::int32_t draw_complex(Surface& s, Rect clip, const Window& win, const WrappedLine& line,
                          FontSet& fonts, std::uint8_t size, bool typewriter, std::uint64_t limit) {
  std::uint32_t colour = line.colour;
  const std::string plain = plain_text(line.text, line.colour, typewriter, limit, colour);
  const bool rtl = is_rtl_paragraph(plain);
  const Window rows = shaped_rows(s, clip, win);
  const Rect extended{clamp_i32(rows.x0), clamp_i32(rows.y0),
                      static_cast<std::uint32_t>(rows.x1 - rows.x0),
                      static_cast<std::uint32_t>(rows.y1 - rows.y0)};
  const std::int64_t right = clamp_i32(std::int64_t{clip.x} + clip.w);
  const auto& bitmap = shaped_line(fonts, plain, size == 0 ? 10 : size, rtl);
  if (bitmap && (bitmap->width != 0 || bitmap->advance > 0)) {
    std::int64_t start = clip.x;
    if (rtl) {
      start = std::max<std::int64_t>(
          clip.x, clamp_i32(right - std::max<std::int64_t>(bitmap->advance, bitmap->width)));
    }
    if (bitmap->width > 0 && bitmap->height > 0) {
      const std::int64_t x =
          std::max(win.x0, std::min(start + bitmap->x_offset, win.x1 - bitmap->width));
      blend_coverage(s, bitmap->width, bitmap->height, bitmap->coverage, clamp_i32(x),
                     clamp_i32(std::int64_t{clip.y} + bitmap->y_offset), colour, extended);
    }
    return bitmap->advance;
  }

  // No shaping: joined, reordered and drawn glyph by glyph.
  const auto cps = visual_code_points(plain, rtl);
  const std::int64_t space = space_advance(fonts, size);
  const std::int64_t total = glyph_line_width(fonts, cps, size);
  std::int64_t start = clip.x;
  if (rtl) start = std::max<std::int64_t>(clip.x, clamp_i32(right - total));
  const std::int64_t baseline = std::int64_t{clip.y} + measure_ascent(fonts, size);
  std::int64_t pen = start, anchor_x = pen, anchor_adv = 0;
  for (const char32_t c : cps) {
    if (c == '\t') {
      pen += 4 * space;
      anchor_x = pen;
      anchor_adv = 0;
    } else if (c == '\r') {
      anchor_x = pen;
      anchor_adv = 0;
    } else if (c == ' ') {
      pen += space;
      anchor_x = pen;
      anchor_adv = 0;
    } else {
      const Glyph& g = glyph_for(fonts, c, size);
      const bool mark = is_mark(c);
      if (g.width > 0 && g.height > 0) {
        const std::int64_t gx = (mark && anchor_adv > 0)
                                    ? anchor_x + (anchor_adv - std::int64_t{g.width}) / 2
                                    : pen + g.left;
        draw_glyph(s, g, gx, baseline - (std::int64_t{g.bottom} + g.height), rows, colour);
      }
      if (!mark) {
        anchor_x = pen;
        anchor_adv = g.advance;
        pen += g.advance;
      }
    }
  }
  return clamp_i32(pen - start);
}

}  // namespace

namespace detail {

namespace {

// Right-to-left letters (U+0590-08FF, U+FB1D-FEFE) and the shaped scripts (U+0900-1CFF,
// U+A8E0-AA7F) begin with D6-E1, EA or EF. Most lines hold none, and a byte scan is far cheaper
// than decoding.
bool may_draw_shaped(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return (b >= 0xD6 && b <= 0xE1) || b == 0xEA || b == 0xEF;
  });
}

}  // namespace

bool holds_shaped_script(std::string_view text) {
  if (!may_draw_shaped(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (const std::size_t m = markup_length(rest)) {
      i += m;
      continue;
    }
    const auto [c, len] = base::decode_utf8(rest);
    if (is_shaped_script(c)) return true;
    i += len;
  }
  return false;
}

bool draws_shaped(std::string_view text) {
  if (!may_draw_shaped(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = base::decode_utf8(text.substr(i));
    if (is_strong_rtl(c)) return true;
    i += len;
  }
  return holds_shaped_script(text);
}

std::uint32_t shaped_text_width(FontSet& fonts, std::string_view text, std::uint8_t size) {
  std::uint32_t colour = 0;
  const std::string plain = plain_text(text, 0, false, 0, colour);
  const bool rtl = is_rtl_paragraph(plain);
  const FontFallbackConfig config = config_of(fonts);
  const std::uint32_t s = size == 0 ? 10 : size;
  // The same choice as draw_complex: the shaped advance when the line shapes to something.
  if (const auto w = shape_text_width(plain, s, rtl, config)) {
    if (*w > 0) return *w;
    const auto bitmap = render_shaped_line(plain, s, rtl, config);  // ink without advance?
    if (bitmap && bitmap->width != 0) return 0;
  }
  const std::int64_t w = glyph_line_width(fonts, visual_code_points(plain, rtl), size);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(w, 0, UINT32_MAX));
}

}  // namespace detail

namespace {

// The rows and columns a line may touch, inside the surface.
struct Region {
  std::size_t x = 0, y = 0, w = 0, h = 0;
};

// A kept line is worth its copies up to this size (a line across a 1024-pixel screen at 80
// pixels), and the set keeps this many bytes of them.
constexpr std::uint64_t kMaxKeptLinePixels = 1024 * 80;
constexpr std::uint64_t kDrawnBytesKept = std::uint64_t{512} << 10;
constexpr std::size_t kSeenLines = 1024;
constexpr std::int64_t kMaxKeptOffset = std::int64_t{1} << 20;

// Where a line drawn in `clip` may change pixels: the visible window, or on the shaped path its
// rows with room for marks. Drawing places everything relative to the clip's corner and cuts it
// to that area, so with the area's place relative to the corner in the key, the same pixels
// under it give the same pixels after wherever the line stands. Nothing for a clip so far out
// that its sums could saturate, or an area too large to be worth keeping.
std::optional<Region> drawn_region(const Surface& s, Rect clip, const Window& win, bool shaped) {
  if (clip.x < -kMaxKeptOffset || clip.x > kMaxKeptOffset || clip.y < -kMaxKeptOffset ||
      clip.y > kMaxKeptOffset || clip.w > kMaxKeptOffset || clip.h > kMaxKeptOffset) {
    return std::nullopt;
  }
  if (s.pixels.size() < std::size_t{s.width} * s.height) return std::nullopt;
  const Window area = shaped ? shaped_rows(s, clip, win) : win;
  const auto w = static_cast<std::uint64_t>(area.x1 - area.x0);
  const auto h = static_cast<std::uint64_t>(area.y1 - area.y0);
  if (w * h > kMaxKeptLinePixels) return std::nullopt;
  return Region{static_cast<std::size_t>(area.x0), static_cast<std::size_t>(area.y0),
                static_cast<std::size_t>(w), static_cast<std::size_t>(h)};
}

void append_bytes(std::string& key, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) key.push_back(static_cast<char>(v >> (8 * i)));
}

// Everything a line's drawing depends on besides the pixels under it and the fonts: size,
// typewriter limit, colour, the clip's size, the visible window and drawn area relative to the
// clip's corner, the custom font the shaped path tries first, and the text last. A typewriter
// limit that reaches past every character draws the whole line.
void drawn_line_key(std::string& key, const WrappedLine& line, const FontSet& fonts,
                    std::uint8_t size, bool typewriter, std::uint64_t limit, Rect clip,
                    const Window& win, const Region& area, bool shaped) {
  if (typewriter && limit >= line.text.size()) typewriter = false;
  key.clear();
  key.push_back(static_cast<char>(size));
  key.push_back(typewriter ? 't' : '-');
  append_bytes(key, typewriter ? limit : 0, 8);
  append_bytes(key, line.colour, 4);
  append_bytes(key, clip.w, 4);
  append_bytes(key, clip.h, 4);
  const std::int64_t x = clip.x, y = clip.y;
  const auto area_y = static_cast<std::int64_t>(area.y);
  const auto area_h = static_cast<std::int64_t>(area.h);
  for (const std::int64_t v :
       {win.x0 - x, win.x1 - x, win.y0 - y, win.y1 - y, area_y - y, area_y + area_h - y}) {
    append_bytes(key, static_cast<std::uint64_t>(v), 4);  // each within 2^21 of 0
  }
  if (shaped && fonts.explicit_font_path) {
    // The path's length first, so no path and text split into the same bytes twice.
    key.push_back('c');
    append_bytes(key, fonts.explicit_font_path->size(), 8);
    key.append(*fonts.explicit_font_path);
  } else {
    key.push_back(shaped ? 's' : '-');
  }
  key.append(line.text);
}

using DrawnLine = detail::FontSetAccess::GlyphCache::DrawnLine;

const std::uint32_t* region_row(const Surface& s, const Region& r, std::size_t row) {
  return s.pixels.data() + (r.y + row) * s.width + r.x;
}

// Whether every pixel of the row is `colour`.
bool row_of_colour(const std::uint32_t* row, std::size_t n, std::uint32_t colour) {
  std::uint32_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= row[i] ^ colour;  // no early exit: vectorised
  return diff == 0;
}

bool region_of_colour(const Surface& s, const Region& r, std::uint32_t colour) {
  for (std::size_t row = 0; row < r.h; ++row) {
    if (!row_of_colour(region_row(s, r, row), r.w, colour)) return false;
  }
  return true;
}

// The pixels a line was drawn over, as `at(i)` from a row's start: one colour throughout, or
// each of them.
struct UnderColour {
  std::uint32_t colour;
  std::uint32_t at(std::size_t) const { return colour; }
};
struct UnderPixels {
  const std::uint32_t* pixels;
  std::uint32_t at(std::size_t i) const { return pixels[i]; }
};

// The first of the row's `n` pixels that differs from `was`, or `n`; eight at a time while
// they agree.
template <typename Was>
std::size_t first_change(const std::uint32_t* now, const Was& was, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint32_t diff = 0;
    for (std::size_t k = i; k < i + 8; ++k) diff |= now[k] ^ was.at(k);
    if (diff != 0) break;
  }
  while (i < n && now[i] == was.at(i)) ++i;
  return i;
}

// One past the last of the row's `n` pixels that differs from `was`, or 0.
template <typename Was>
std::size_t last_change_end(const std::uint32_t* now, const Was& was, std::size_t n) {
  std::size_t i = n;
  for (; i >= 8; i -= 8) {
    std::uint32_t diff = 0;
    for (std::size_t k = i - 8; k < i; ++k) diff |= now[k] ^ was.at(k);
    if (diff != 0) break;
  }
  while (i > 0 && now[i - 1] == was.at(i - 1)) --i;
  return i;
}

// Adds the row's changed columns, from the first change to the last, to the kept spans.
template <typename Was>
void add_changed_span(const std::uint32_t* now, const Was& was, std::size_t row, std::size_t n,
                      std::vector<DrawnLine::Span>& spans) {
  const std::size_t first = first_change(now, was, n);
  if (first == n) return;
  const std::size_t last = last_change_end(now, was, n);
  spans.push_back({static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(first),
                   static_cast<std::uint32_t>(last - first)});
}

// The line as drawn over the region's pixels before: all `colour`, or row by row in `pixels`.
DrawnLine keep_drawn(const Surface& s, const Region& r, std::uint32_t colour,
                     const std::vector<std::uint32_t>* pixels, std::int32_t advance) {
  DrawnLine kept;
  kept.advance = advance;
  kept.before_colour = colour;
  if (pixels) kept.before = *pixels;
  kept.spans.reserve(r.h);
  for (std::size_t row = 0; row < r.h; ++row) {
    const std::uint32_t* now = region_row(s, r, row);
    if (pixels) {
      add_changed_span(now, UnderPixels{pixels->data() + row * r.w}, row, r.w, kept.spans);
    } else {
      add_changed_span(now, UnderColour{colour}, row, r.w, kept.spans);
    }
  }
  std::size_t changed = 0;
  for (const DrawnLine::Span& span : kept.spans) changed += span.count;
  kept.after.resize(changed);
  std::uint32_t* to = kept.after.data();
  for (const DrawnLine::Span& span : kept.spans) {
    const std::uint32_t* from = region_row(s, r, span.row) + span.column;
    to = std::copy(from, from + span.count, to);
  }
  return kept;
}

// Whether the region holds the pixels the kept line was drawn over.
bool region_holds(const Surface& s, const Region& r, const DrawnLine& kept) {
  if (kept.before.empty()) return region_of_colour(s, r, kept.before_colour);
  if (kept.before.size() != r.w * r.h) return false;
  for (std::size_t row = 0; row < r.h; ++row) {
    const std::uint32_t* at = region_row(s, r, row);
    if (!std::equal(at, at + r.w, kept.before.data() + row * r.w)) return false;
  }
  return true;
}

void put_changes(Surface& s, const Region& r, const DrawnLine& kept) {
  const std::uint32_t* from = kept.after.data();
  for (const DrawnLine::Span& span : kept.spans) {
    std::copy(from, from + span.count,
              s.pixels.data() + (r.y + span.row) * s.width + r.x + span.column);
    from += span.count;
  }
}

std::int32_t draw_line(Surface& surface, Rect clip, const Window& win, const WrappedLine& line,
                       FontSet& fonts, std::uint8_t size, bool typewriter, std::uint64_t limit,
                       bool shaped) {
  if (shaped) return draw_complex(surface, clip, win, line, fonts, size, typewriter, limit);
  return draw_simple(surface, clip, win, line, fonts, size, typewriter, limit);
}

}  // namespace

std::int32_t draw_text_line(Surface& surface, Rect clip, const WrappedLine& line, FontSet& fonts,
                            std::uint8_t size, bool typewriter, std::uint64_t limit) {
  if (clip.w == 0 || clip.h == 0) return 0;
  const Window win = visible(surface, clip);
  if (win.empty()) return 0;
  if (typewriter && limit == 0) return 0;
  const bool shaped = detail::draws_shaped(line.text);
  const std::optional<Region> region = drawn_region(surface, clip, win, shaped);
  if (!region) return draw_line(surface, clip, win, line, fonts, size, typewriter, limit, shaped);

  auto& cache = detail::FontSetAccess::cache(fonts);
  const std::uint64_t generation = detail::fallback_generation();
  if (cache.drawn_generation != generation) {
    cache.forget_drawn();
    cache.drawn_generation = generation;
  }
  std::string& key = cache.drawn_key;
  drawn_line_key(key, line, fonts, size, typewriter, limit, clip, win, *region, shaped);
  if (auto it = cache.drawn.find(key); it != cache.drawn.end()) {
    if (region_holds(surface, *region, it->second)) {
      put_changes(surface, *region, it->second);
      return it->second.advance;
    }
  } else {
    // A line is kept from its second drawing on: one that is drawn once (a line being typed out,
    // one just recoloured) would pay for the copies and never give them back.
    const std::size_t hash = std::hash<std::string>{}(key);
    if (cache.drawn_seen.empty()) cache.drawn_seen.resize(kSeenLines);
    std::size_t& seen = cache.drawn_seen[hash % kSeenLines];
    if (seen != hash) {
      seen = hash;
      return draw_line(surface, clip, win, line, fonts, size, typewriter, limit, shaped);
    }
  }

  // The pixels under the line: most often one background colour, else a copy of them all.
  const std::uint32_t colour = *region_row(surface, *region, 0);
  std::vector<std::uint32_t>* under = nullptr;
  if (!region_of_colour(surface, *region, colour)) {
    under = &cache.drawn_under;
    under->resize(region->w * region->h);
    for (std::size_t row = 0; row < region->h; ++row) {
      const std::uint32_t* from = region_row(surface, *region, row);
      std::copy(from, from + region->w, under->data() + row * region->w);
    }
  }
  const std::uint64_t epoch = cache.drawn_epoch;
  const std::int32_t advance =
      draw_line(surface, clip, win, line, fonts, size, typewriter, limit, shaped);
  // Glyphs or fonts that changed while drawing: the line is not kept.
  if (cache.drawn_epoch != epoch || detail::fallback_generation() != generation) return advance;
  DrawnLine kept = keep_drawn(surface, *region, colour, under, advance);
  const std::uint64_t bytes = key.size() + kept.bytes();
  if (auto it = cache.drawn.find(key); it != cache.drawn.end()) {
    cache.drawn_bytes -= key.size() + it->second.bytes();
    cache.drawn.erase(it);
  }
  if (cache.drawn_bytes + bytes > kDrawnBytesKept) cache.forget_drawn();
  cache.drawn.emplace(key, std::move(kept));
  cache.drawn_bytes += bytes;
  return advance;
}

LineBoxes layout_line_boxes(Rect rect, const WrappedLine& line, FontSet& fonts, std::uint8_t size,
                            bool typewriter, std::uint64_t limit) {
  LineBoxes out;
  if (rect.w == 0 || rect.h == 0) return out;
  const float y = static_cast<float>(rect.y);
  const float h = std::max(static_cast<float>(rect.h), 1.0f);
  const std::int64_t space = space_advance(fonts, size);
  auto width_of = [&](char32_t c) -> std::int64_t {
    return c == '\t' ? 4 * space : glyph_for(fonts, c, size).advance;
  };
  if (!detail::draws_shaped(line.text)) {
    if (typewriter && limit == 0) return out;
    const float right = static_cast<float>(clamp_i32(std::int64_t{rect.x} + rect.w));
    std::int64_t pen = rect.x;
    for_each_shown_char(line, typewriter, limit, [&](char32_t c, std::uint32_t) {
      if (c == '\n' || c == '\r') return;
      const std::int64_t w = width_of(c);
      if (right > static_cast<float>(pen)) {
        out.boxes.push_back({static_cast<std::uint32_t>(c), static_cast<float>(pen), y,
                             static_cast<float>(std::max<std::int64_t>(w, 1)), h});
      }
      pen += w;
    });
    return out;
  }
  std::uint32_t colour = line.colour;
  const std::string plain = plain_text(line.text, line.colour, typewriter, limit, colour);
  if (plain.empty()) return out;
  const bool rtl = is_rtl_paragraph(plain);
  const float shaped =
      static_cast<float>(measure_shaped_width(plain, size == 0 ? 10 : size, rtl, config_of(fonts)));
  float start = static_cast<float>(rect.x);
  if (rtl)
    start = std::max(static_cast<float>(clamp_i32(std::int64_t{rect.x} + rect.w)) - shaped, start);
  const auto cps = detail::code_points(plain);
  std::vector<float> raw(cps.size());
  float sum = 0.0f;
  for (std::size_t k = 0; k < cps.size(); ++k) {
    raw[k] =
        is_mark(cps[k]) ? 0.0f : static_cast<float>(std::max<std::int64_t>(width_of(cps[k]), 1));
    sum += raw[k];
  }
  const float scale = (shaped > 0.0f && sum > 0.1f) ? shaped / sum : 1.0f;
  float pen = rtl ? start + shaped : start;
  out.boxes.reserve(cps.size());
  for (std::size_t k = 0; k < cps.size(); ++k) {
    const float w = std::max(raw[k] * scale, 1.0f);
    float x;
    if (rtl) {
      pen -= w;
      x = pen;
    } else {
      x = pen;
      pen += w;
    }
    out.boxes.push_back({static_cast<std::uint32_t>(cps[k]), x, y, w, h});
  }
  out.rtl = rtl;
  return out;
}

}  // namespace mirn::gfx
