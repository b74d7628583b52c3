/*
 * Draws one wrapped line of text onto a surface and computes character boxes for such a line. Both
 * jobs choose a path by looking for a strong right-to-left character. Without one, characters are
 * placed one after another from the left; with one, the markup is stripped first and the line is
 * shaped or measured as a whole, with a glyph-by-glyph fallback when drawing. Colour changes and
 * font markup are read by next_step on both paths. Pen arithmetic in drawing is 64-bit, so
 * positions far outside the surface do not wrap.
 */
#include "mirn/gfx/text.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "mirn/gfx/bidi.hpp"
#include "mirn/gfx/fallback.hpp"
#include "mirn/gfx/markup.hpp"
#include "mirn/gfx/shaping.hpp"

namespace mirn::gfx {

namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Sums such as clip.x + clip.w can exceed 32 bits; clamping gives the nearest limit where a plain
// cast would wrap to the other sign.
std::int64_t sat(std::int64_t v) { return std::clamp(v, kI32Min, kI32Max); }
std::int32_t to_i32(std::int64_t v) { return static_cast<std::int32_t>(sat(v)); }

// The drawable window: columns x0..x1 and rows y0..y1, exclusive ends.
struct Window {
  std::int64_t x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Intersects the clip with the surface: a clip at x = -5, 20 wide, on a surface 100 wide gives
// columns 0 to 14. A clip wholly outside yields an end at or before its start, which empty()
// reports.
Window visible(const Surface& s, Rect clip) {
  return {std::max<std::int64_t>(clip.x, 0), std::max<std::int64_t>(clip.y, 0),
          std::min<std::int64_t>(s.width, sat(std::int64_t{clip.x} + clip.w)),
          std::min<std::int64_t>(s.height, sat(std::int64_t{clip.y} + clip.h))};
}

// Blends a glyph's coverage with its top-left at (gx, gy), inside the window.
void draw_glyph(Surface& s, const Glyph& g, std::int64_t gx, std::int64_t gy, const Window& win,
                std::uint32_t colour) {
  // Bounds in the glyph's own columns and rows. With gx = -3, win.x0 = 0 and a glyph 8 wide,
  // drawing starts at column 3. Pixels are not checked again in the loop, so the window must lie
  // inside the surface.
  const std::int64_t c0 = std::max<std::int64_t>(win.x0 - gx, 0);
  const std::int64_t c1 = std::min<std::int64_t>(g.width, win.x1 - gx);
  const std::int64_t r0 = std::max<std::int64_t>(win.y0 - gy, 0);
  const std::int64_t r1 = std::min<std::int64_t>(g.height, win.y1 - gy);
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint8_t* src = g.coverage.data() + r * g.width;
    std::uint32_t* row = s.pixels.data() + (gy + r) * std::int64_t{s.width};
    for (std::int64_t c = c0; c < c1; ++c) {
      // blend_text_pixel returns the pixel unchanged below 16, so the call is skipped.
      if (src[c] >= 16) row[gx + c] = blend_text_pixel(row[gx + c], src[c], colour);
    }
  }
}

// A character of the line's text after markup: its code point and byte length, or a markup
// step (`skip` bytes) that may change the colour.
struct Step {
  bool markup = false;
  std::size_t length = 0;
  char32_t c = 0;
};

// Reads one step at the front of rest and updates colour in place, so a caller passes the same
// variable through the whole line. The calling loops advance by length, so they end only if it is
// nonzero.
Step next_step(std::string_view rest, std::uint32_t line_colour, std::uint32_t& colour) {
  const SgrMatch sgr = parse_ansi_sgr(rest);
  if (sgr.kind != SgrKind::NotEscape) {
    // Other escape kinds are skipped with the colour left as it was.
    if (sgr.kind == SgrKind::Reset) colour = line_colour;
    if (sgr.kind == SgrKind::SetColour) colour = sgr.colour;
    return {true, sgr.length, 0};
  }
  if (auto font = parse_font_markup(rest)) return {true, font->length, 0};
  const auto [c, len] = decode_utf8_char(rest);
  return {false, len, c};
}

// Scans the raw text, markup included, and stops at the first match. Drawing and box layout share
// this test, so they take the same path for a line.
bool has_strong_rtl(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [c, len] = decode_utf8_char(text.substr(i));
    if (is_strong_rtl(c)) return true;
    i += len;
  }
  return false;
}

// The line without markup, LF and CR, cut at the typewriter limit; and the colour in force
// where it stops.
std::string plain_text(const WrappedLine& line, bool typewriter, std::uint64_t limit,
                       std::uint32_t& colour) {
  std::string out;
  colour = line.colour;
  std::uint64_t count = 0;
  std::size_t i = 0;
  const std::string_view text = line.text;
  // Markup, LF and CR do not count toward the limit. The loop stops right after the last counted
  // character, so a colour change behind it is not applied.
  while (i < text.size() && !(typewriter && count >= limit)) {
    const Step st = next_step(text.substr(i), line.colour, colour);
    i += st.length;
    if (st.markup || st.c == '\n' || st.c == '\r') continue;
    append_utf8(out, st.c);
    ++count;
  }
  return out;
}

std::int64_t space_advance(FontSet& fonts, std::uint8_t size) {
  return glyph_for(fonts, U' ', size).advance;
}

FontFallbackConfig config_of(const FontSet& fonts) {
  FontFallbackConfig config;
  config.custom_font = fonts.explicit_font_path;
  return config;
}

std::int32_t draw_simple(Surface& s, Rect clip, const Window& win, const WrappedLine& line,
                         FontSet& fonts, std::uint8_t size, bool typewriter, std::uint64_t limit) {
  const std::int64_t baseline = std::int64_t{clip.y} + measure_ascent(fonts, size);
  const std::int64_t space = space_advance(fonts, size);
  // The pen keeps moving past the window's right edge, so the returned width includes text that
  // was clipped away.
  std::int64_t pen = clip.x;
  std::uint32_t colour = line.colour;
  std::uint64_t count = 0;
  const std::string_view text = line.text;
  std::size_t i = 0;
  while (i < text.size()) {
    const Step st = next_step(text.substr(i), line.colour, colour);
    i += st.length;
    if (st.markup) continue;
    const char32_t c = st.c;
    if (c == '\t') {
      pen += 4 * space;
    } else if (c == ' ') {
      pen += space;
    } else if (c != '\n' && c != '\r') {
      const Glyph& g = glyph_for(fonts, c, size);
      if (g.width > 0 && g.height > 0) {
        // The top row lies bottom + height above the baseline: baseline 20, bottom -3 and height
        // 10 give row 13.
        draw_glyph(s, g, pen + g.left, baseline - (std::int64_t{g.bottom} + g.height), win, colour);
      }
      pen += g.advance;
    }
    // Tested after the character is drawn, so a limit of 0 would still draw one; draw_text_line
    // returns early for that case.
    if (typewriter && ++count >= limit) break;
  }
  return to_i32(pen - clip.x);
}

std::int32_t draw_complex(Surface& s, Rect clip, const Window& win, const WrappedLine& line,
                          FontSet& fonts, std::uint8_t size, bool typewriter, std::uint64_t limit) {
  std::uint32_t colour = line.colour;
  // A single colour paints the whole line here: the one in force where plain_text stopped.
  const std::string plain = plain_text(line, typewriter, limit, colour);
  const bool rtl = is_rtl_paragraph(plain);
  // Room for marks above and below the line.
  const std::int64_t ey = std::max<std::int64_t>(std::int64_t{clip.y} - 4, 0);
  // With clip.y = 20, 16 visible rows and a tall surface, ey is 16 and eh is 24, so rows 16 to 39
  // may be touched, four extra on either side.
  const std::int64_t eh = std::max<std::int64_t>(
      1, std::min<std::int64_t>(std::int64_t{s.height} - ey, (win.y1 - win.y0) + 8));
  const Rect extended{to_i32(win.x0), to_i32(ey), static_cast<std::uint32_t>(win.x1 - win.x0),
                      static_cast<std::uint32_t>(eh)};
  const std::int64_t right = sat(std::int64_t{clip.x} + clip.w);
  const auto bitmap = render_shaped_line(plain, size == 0 ? 10 : size, rtl, config_of(fonts));
  // Width 0 with a positive advance is a result without ink: nothing is blended, but the advance
  // is still returned.
  if (bitmap && (bitmap->width != 0 || bitmap->advance > 0)) {
    std::int64_t start = clip.x;
    if (rtl) {
      // Right-aligns by the larger of advance and ink width: right 110, advance 40 and width 42
      // start at 68. A line wider than the clip starts at clip.x.
      start = std::max<std::int64_t>(
          clip.x, sat(right - std::max<std::int64_t>(bitmap->advance, bitmap->width)));
    }
    if (bitmap->width > 0 && bitmap->height > 0) {
      // A bitmap that would overhang the window's right edge is shifted left, but not past win.x0,
      // so one wider than the window loses its right end.
      const std::int64_t x =
          std::max(win.x0, std::min(start + bitmap->x_offset, win.x1 - bitmap->width));
      blend_coverage(s, bitmap->width, bitmap->height, bitmap->coverage, to_i32(x),
                     to_i32(std::int64_t{clip.y} + bitmap->y_offset), colour, extended);
    }
    return bitmap->advance;
  }

  // No shaping: joined, reordered and drawn glyph by glyph.
  const std::string visual = layout_bidi_line(join_arabic(plain), rtl);
  const std::int64_t space = space_advance(fonts, size);
  const auto cps = utf8_to_code_points(visual);
  // Right alignment needs the full width before the first glyph is drawn. Marks add nothing
  // because they do not move the pen in the loop below.
  std::int64_t total = 0;
  for (const char32_t c : cps) {
    if (is_mark(c) || c == '\r' || c == '\n') continue;
    total += c == '\t' ? 4 * space : glyph_for(fonts, c, size).advance;
  }
  std::int64_t start = clip.x;
  if (rtl) start = std::max<std::int64_t>(clip.x, sat(right - total));
  const std::int64_t baseline = std::int64_t{clip.y} + measure_ascent(fonts, size);
  const Window rows{win.x0, ey, win.x1, ey + eh};
  // The anchor is the cell of the latest base character, kept so that following marks can be
  // placed over it.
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
        // A mark is centred on its base: anchor_x 40, anchor_adv 12 and a mark 4 wide give 44.
        // After a space or tab anchor_adv is 0 and the mark is placed from the pen. This relies on
        // layout_bidi_line keeping marks behind their base.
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
  return to_i32(pen - start);
}

}  // namespace

std::uint32_t blend_text_pixel(std::uint32_t dst, std::uint8_t c, std::uint32_t colour) {
  std::int32_t cov = c;
  if (cov < 16) return dst;
  const std::int32_t a = static_cast<std::int32_t>(colour >> 24);
  if (a != 255) {
    // 3953 is the smallest product that rounds to 16, as (3953 + 127) / 255 = 16, so scaled
    // coverage meets the same minimum as the test above.
    if (cov * a < 3953) return dst;
    cov = (cov * a + 127) / 255;
  }
  // A fully transparent pixel has no visible colour to mix with, so the coverage becomes its
  // alpha.
  if ((dst >> 24) == 0) return (colour & 0x00FFFFFFu) | (static_cast<std::uint32_t>(cov) << 24);
  // The shift below divides by 256, so even coverage 255 would take a channel from 0 to only 254
  // of 255; near-full coverage therefore takes the colour directly.
  if (cov > 247) return colour | 0xFF000000u;
  std::uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const auto sc = static_cast<std::int32_t>((colour >> shift) & 0xFF);
    const auto dc = static_cast<std::int32_t>((dst >> shift) & 0xFF);
    // With sc = 255, dc = 0 and cov = 128 this gives 128.
    const std::int32_t v = std::clamp(dc + (((sc - dc) * cov + 128) >> 8), 0, 255);
    out |= static_cast<std::uint32_t>(v) << shift;
  }
  return out;
}

std::int32_t draw_text_line(Surface& surface, Rect clip, const WrappedLine& line, FontSet& fonts,
                            std::uint8_t size, bool typewriter, std::uint64_t limit) {
  if (clip.w == 0 || clip.h == 0) return 0;
  const Window win = visible(surface, clip);
  if (win.empty()) return 0;
  if (typewriter && limit == 0) return 0;
  // Both paths rely on the tests above: draw_complex casts the window's width to unsigned, and
  // draw_simple needs a limit of at least 1 in typewriter mode.
  if (has_strong_rtl(line.text)) {
    return draw_complex(surface, clip, win, line, fonts, size, typewriter, limit);
  }
  return draw_simple(surface, clip, win, line, fonts, size, typewriter, limit);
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
  if (!has_strong_rtl(line.text)) {
    if (typewriter && limit == 0) return out;
    const float right = static_cast<float>(sat(std::int64_t{rect.x} + rect.w));
    std::int64_t pen = rect.x;
    std::uint32_t colour = line.colour;
    std::uint64_t count = 0;
    const std::string_view text = line.text;
    std::size_t i = 0;
    while (i < text.size()) {
      const Step st = next_step(text.substr(i), line.colour, colour);
      i += st.length;
      if (st.markup) continue;
      if (st.c != '\n' && st.c != '\r') {
        const std::int64_t w = width_of(st.c);
        // Characters that start at or beyond the right edge get no box. One without an advance
        // gets a box 1 wide, yet the pen still moves by its true advance.
        if (right > static_cast<float>(pen)) {
          out.boxes.push_back({static_cast<std::uint32_t>(st.c), static_cast<float>(pen), y,
                               static_cast<float>(std::max<std::int64_t>(w, 1)), h});
        }
        pen += w;
      }
      if (typewriter && ++count >= limit) break;
    }
    return out;
  }
  std::uint32_t colour = line.colour;
  const std::string plain = plain_text(line, typewriter, limit, colour);
  // Also covers a typewriter limit of 0, for which plain_text returns nothing.
  if (plain.empty()) return out;
  const bool rtl = is_rtl_paragraph(plain);
  const float shaped =
      static_cast<float>(measure_shaped_width(plain, size == 0 ? 10 : size, rtl, config_of(fonts)));
  float start = static_cast<float>(rect.x);
  if (rtl) start = std::max(static_cast<float>(sat(std::int64_t{rect.x} + rect.w)) - shaped, start);
  const auto cps = utf8_to_code_points(plain);
  std::vector<float> raw(cps.size());
  float sum = 0.0f;
  for (std::size_t k = 0; k < cps.size(); ++k) {
    raw[k] =
        is_mark(cps[k]) ? 0.0f : static_cast<float>(std::max<std::int64_t>(width_of(cps[k]), 1));
    sum += raw[k];
  }
  // Widths of single characters need not add up to the shaped width, so they are scaled to it: raw
  // widths 40 and 60 with shaped 90 give a factor of 0.9, hence 36 and 54.
  const float scale = (shaped > 0.0f && sum > 0.1f) ? shaped / sum : 1.0f;
  // A right-to-left line puts its first character at the right end: with start 10 and shaped 90,
  // boxes 36 and 54 wide land at x = 64 and x = 10.
  float pen = rtl ? start + shaped : start;
  out.boxes.reserve(cps.size());
  for (std::size_t k = 0; k < cps.size(); ++k) {
    // The minimum gives marks, whose raw width is 0, a box as well, so the boxes together can be
    // wider than shaped.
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
