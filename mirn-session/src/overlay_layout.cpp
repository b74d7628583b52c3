/*
 * Lays out and draws the text pane and the choice list with translations in place of source text,
 * and exports their character boxes. Messages or options are broken into lines, rebuilt at smaller
 * sizes while they do not fit, cut to a visible stretch and shaped into bitmaps, which are then
 * placed so that their ink does not overlap. Drawing fills the background and paints from the
 * finished layout; the dialogue export walks that same layout, while the choice export places its
 * lines itself. The last four functions choose between this path and the plain one by the
 * translation state.
 */
#include "mirn/session/overlay_layout.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "mirn/base/saturating.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/bidi.hpp"
#include "mirn/gfx/text/blend.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/gfx/text/linebreak.hpp"
#include "mirn/gfx/text/markup.hpp"
#include "mirn/session/translation_text.hpp"
#include "pane_draw.hpp"

namespace mirn::session {

namespace {

using base::clamp_i32;

// Saturates at both ends, so a negative width becomes 0 instead of wrapping round to a huge
// unsigned value.
std::uint32_t clamp_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX));
}

// Clusters hold their byte offsets in 32 bits; an offset past that range stays at the maximum
// rather than wrapping back into the text.
std::uint32_t offset_u32(std::size_t v) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(v, UINT32_MAX));
}

// The glyph cache takes sizes of one byte.
std::uint8_t glyph_size(std::int32_t size) {
  return static_cast<std::uint8_t>(std::clamp<std::int32_t>(size, 0, 255));
}

// Walks the text one decoded character at a time and stops at the first match. The loop ends only
// if decode_utf8 reports a length of at least 1 for text that is not empty.
bool has_strong_rtl(std::string_view text) {
  while (!text.empty()) {
    const auto [c, len] = base::decode_utf8(text);
    if (gfx::is_strong_rtl(c)) return true;
    text.remove_prefix(len);
  }
  return false;
}

// Right to left: a strong right-to-left character, and a paragraph that starts right to left
// or (for translations) a target language written right to left.
bool runs_rtl(std::string_view text, const TranslationState& state, bool with_language) {
  // Without a strong right-to-left character the target language does not matter: a translation
  // left in Latin letters runs left to right even when the language is Arabic. A line that opens
  // in Latin and holds an Arabic word turns right to left only through the language test below.
  if (!has_strong_rtl(text)) return false;
  if (gfx::is_rtl_paragraph(text)) return true;
  if (!with_language) return false;
  return gfx::is_rtl_language(state.target_language
                                  ? std::optional<std::string_view>(*state.target_language)
                                  : std::nullopt);
}

// The size source text is shown at under its translation.
std::int32_t source_size_for(std::int32_t size) { return size - 1 < 11 ? 10 : size - 1; }

// Sizes run from the pane's size down while the lines do not fit; the rebuild made from a size
// of 10 or less is the last, so the smallest is 9.
template <class Build, class Fits>
auto shrink_to_fit(std::int32_t size, Build build, Fits fits) {
  auto lines = build(size);
  while (!fits(lines)) {
    const std::int32_t previous = size;
    size -= 1;
    // The lines are built anew, not scaled, because a smaller size also changes where they break
    // and so how many there are.
    lines = build(size);
    // The test is on the size before the step, so the build at 9 leaves the loop without being
    // measured. From 11 the sizes go 11, 10, 9, and callers must cope with lines that still do not
    // fit.
    if (previous <= 10) break;
  }
  return std::pair{size, std::move(lines)};
}

// Adds in 64 bits, so many tall lines cannot overflow the 32-bit heights they are made of.
template <class Line>
std::int64_t summed_height(const std::vector<Line>& lines) {
  std::int64_t total = 0;
  for (const Line& l : lines) total += l.line_height;
  return total;
}

// Empty text gives no bitmap, which the placing code treats as a blank line that still takes its
// height. The fonts chosen here must be the ones the line was broken with, or its shaped width
// would no longer agree with the width it was broken to.
std::optional<gfx::ShapedBitmap> render_line(const std::string& text, std::int32_t size, bool rtl,
                                             bool translated, const TranslationState& state,
                                             const gfx::FontFallbackConfig& source) {
  if (text.empty()) return std::nullopt;
  return gfx::render_shaped_line(text, static_cast<std::uint32_t>(std::max(size, 0)), rtl,
                                 translated ? state.fonts : source);
}

// The width of each character of a line as the glyph cache advances it: a tab as four spaces,
// CR and LF nothing, every character at least 1.
std::vector<std::pair<std::size_t, float>> character_widths(gfx::FontSet& fonts,
                                                            std::string_view text,
                                                            std::int32_t size) {
  std::vector<std::pair<std::size_t, float>> out;  // (byte length, width)
  const std::uint8_t gsize = glyph_size(size);
  while (!text.empty()) {
    const auto [c, len] = base::decode_utf8(text);
    float w = 0;
    if (c == U'\t') {
      w = 4.0f * static_cast<float>(gfx::glyph_for(fonts, U' ', gsize).advance);
    } else if (c != U'\r' && c != U'\n') {
      w = static_cast<float>(gfx::glyph_for(fonts, c, gsize).advance);
    }
    // The floor of 1 also applies to CR and LF, so every character gets a box with some width and
    // the sum over a line that is not empty is never zero.
    out.emplace_back(len, std::max(w, 1.0f));
    text.remove_prefix(len);
  }
  return out;
}

// Appends one line's characters to a block: from `start` rightwards, or for a right-to-left
// line from `start` + `box` leftwards.
void add_line_clusters(std::string& text, std::vector<Cluster>& clusters, std::string_view line,
                       const std::vector<std::pair<std::size_t, float>>& widths, bool rtl,
                       float start, float box, float y, float h, float x_offset, float y_offset) {
  // For right to left the pen starts at the right edge and each width is taken off before the box
  // is placed. With start 100, box 50 and widths 20 and 30, the boxes begin at 130 and then 100,
  // while the bytes stay in text order.
  float pen = rtl ? start + box : start;
  std::size_t at = 0;
  for (const auto& [len, w] : widths) {
    const std::size_t begin = text.size();
    text.append(line.substr(at, len));
    at += len;
    float x = pen;
    if (rtl) {
      x = pen - w;
      pen = x;
    } else {
      pen += w;
    }
    // The offsets count from the start of the whole block, not of this line, because text may
    // already hold earlier lines. The x and y offsets are added only here, so the pen stays in the
    // pane's own coordinates.
    clusters.push_back(
        {offset_u32(begin), offset_u32(text.size()), x + x_offset, y + y_offset, w, h});
  }
}

}  // namespace

// Copies just the custom font and the font files; other settings of the translation fonts stay at
// their defaults for source text.
gfx::FontFallbackConfig source_font_config(const TranslationState& state) {
  gfx::FontFallbackConfig config;
  config.custom_font = state.fonts.custom_font;
  config.font_files = state.fonts.font_files;
  return config;
}

// Mixes each colour channel as 28 parts background to 72 parts text, with 50 added to round to
// nearest, and makes the result opaque. A background of 0 under a channel of 255 gives (18360 +
// 50) / 100 = 184. The weights add up to 100, so a channel cannot pass 255 and spill into the
// next.
std::uint32_t mixed_source_colour(std::uint32_t background, std::uint32_t colour) {
  std::uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t b = (background >> shift) & 0xFF;
    const std::uint32_t c = (colour >> shift) & 0xFF;
    out |= ((28 * b + 72 * c + 50) / 100) << shift;
  }
  return out;
}

// Turns the messages into broken lines at one font size, oldest first. It has no side effects on
// the pane, so shrink_to_fit can call it again for each size it tries.
std::vector<OverlayLine> build_pane_lines(const TextPane& pane, const TranslationState& state,
                                          std::int32_t size, std::int32_t width,
                                          std::uint64_t newest_index) {
  // The heights follow from the size but never go below the pane's own line height. At size 16
  // with a line height of 20, lines are 20 high, complex scripts 22, and source text is size 15 in
  // lines of 20.
  const std::int32_t source_size = source_size_for(size);
  const std::int32_t q = std::max(size + 3, pane.line_height);
  const std::int32_t source_height = std::max(source_size + 3, pane.line_height);
  const std::int32_t complex_height = std::max(size + 6, q + 2);
  // A run of empty messages keeps at most one more blank than the rows that fit in the pane: a
  // height of 200 with lines of 20 allows 11. Further blanks in the run could add nothing to see,
  // only lines to carry.
  const std::uint64_t blank_allowance =
      std::max<std::uint64_t>(pane.rect.h / static_cast<std::uint32_t>(std::max(q, 1)), 1) + 1;
  const gfx::FontFallbackConfig source = source_font_config(state);
  const std::uint32_t usize = static_cast<std::uint32_t>(std::max(size, 0));

  std::vector<OverlayLine> out;
  // Copies the prototype for each broken line, so the lines of one message share colour, height
  // and flags. The size passed as `at` must match the prototype's font size, which is the one used
  // for rendering.
  auto add_broken = [&](const std::string& text, std::uint32_t at, bool rtl,
                        const gfx::FontFallbackConfig& config, OverlayLine proto) {
    for (std::string& l : gfx::break_lines_cjk(text, at, width, rtl, config)) {
      OverlayLine line = proto;
      line.text = std::move(l);
      line.rtl = rtl;
      out.push_back(std::move(line));
    }
  };

  std::uint64_t blanks = 0;  // empty messages in a row
  for (std::size_t i = 0; i < pane.messages.size(); ++i) {
    const PaneMessage& message = pane.messages[i];
    const bool newest = i == newest_index;
    const std::uint32_t colour = newest ? pane.active_text_colour : pane.text_colour;
    if (message.plain.empty()) {
      if (++blanks <= blank_allowance) {
        out.push_back({"", pane.text_colour, size, q, false, newest, false});
      }
      continue;
    }
    // Any message with text ends the run, so the allowance starts afresh after it.
    blanks = 0;
    // The lookup is by the message body, without adding the speaker. A hit gets the speaker put in
    // front below; a miss shows the plain text unchanged, in the source fonts.
    const std::optional<std::string> t = lookup_translation_normalized(state, message.body);
    if (!t) {
      const std::int32_t h = gfx::needs_complex_shaping(message.plain) ? complex_height : q;
      add_broken(message.plain, usize, gfx::is_rtl_paragraph(message.plain), source,
                 {"", colour, size, h, false, newest, false});
      continue;
    }
    std::string text;
    if (message.speaker) {
      const std::optional<std::string> label = lookup_translation(state, *message.speaker);
      // The speaker is looked up separately, and a name without a translation is kept as it stands
      // in front of the translated body.
      text = (label ? *label : *message.speaker) + ": " + *t;
    } else {
      text = *t;
    }
    const std::int32_t h = gfx::needs_complex_shaping(text) ? complex_height : q;
    add_broken(text, usize, runs_rtl(text, state, true), state.fonts,
               {"", colour, size, h, false, newest, true});
    // The source lines keep the newest flag, so they count towards the height that must fit and
    // are protected from being dropped along with their translation.
    if (state.mode == TranslationMode::Compare) {
      add_broken(message.plain, static_cast<std::uint32_t>(source_size),
                 gfx::is_rtl_paragraph(message.plain), source,
                 {"", mixed_source_colour(pane.background_colour, colour), source_size,
                  source_height, false, newest, false});
    }
  }
  return out;
}

// Places the lines from `first` on, pushing a line down where its ink would touch the one above.
// The result has one entry for each of those lines, empty for a blank one, so entry 0 belongs to
// lines[first]. If no line has a bitmap, the ink bottom stays at top + 1.
LineSpans collect_line_spans(std::span<const RenderedLine> lines, std::int32_t top,
                             std::size_t first) {
  LineSpans spans;
  std::int64_t pen = std::int64_t{top} + 3;
  std::int64_t ink = std::int64_t{top} + 1;  // the previous ink bottom
  std::int64_t largest = ink;
  bool any = false;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const RenderedLine& l = lines[i];
    const std::int64_t lh = l.line.line_height;
    if (!l.bitmap) {
      spans.pen_y.push_back(std::nullopt);
      pen += lh;
      // A blank line has no ink, so the row before the pen stands in for it and the next line's
      // ink cannot rise into the blank space.
      ink = pen - 1;
      continue;
    }
    const std::int64_t o = l.bitmap->y_offset;
    // Keeps the ink top, p + o, at least one pixel below the previous ink bottom. From top 0 with
    // line height 20, offset -4 and bitmap height 22, the first line moves from 3 to 6 and its ink
    // ends at 24; the next would start at 26 but moves to 29.
    const std::int64_t p = std::max(pen, ink + 1 - o);
    const std::int64_t bottom = p + o + l.bitmap->height;
    spans.pen_y.push_back(clamp_i32(p));
    pen = std::max(p + lh, std::max(bottom, p + lh - 2) + 1);
    ink = bottom;
    largest = any ? std::max(largest, bottom) : bottom;
    any = true;
  }
  spans.max_ink_bottom = clamp_i32(largest);
  return spans;
}

// Right-to-left lines end at the right edge, using the larger of bitmap width and advance. With
// edges 14 and 186 and a width of 150, x is 36; a line wider than the space is held at the left
// edge instead of starting outside it.
std::int32_t overlay_line_x(bool rtl, const gfx::ShapedBitmap& bitmap, std::int32_t text_left,
                            std::int32_t text_right) {
  if (!rtl) return text_left;
  const std::int64_t w = std::max<std::int64_t>(bitmap.width, std::int64_t{bitmap.advance});
  return clamp_i32(std::max<std::int64_t>(std::int64_t{text_right} - w, text_left));
}

// Builds everything the drawing and the export need: size, text edges, the window of rendered
// lines, and the drawn lines as indices into that window. The window is trimmed for good before
// those indices are made.
PaneOverlayLayout layout_pane_overlay(const TextPane& pane, const TranslationState& state) {
  PaneOverlayLayout out;
  const gfx::Rect& r = pane.rect;
  const std::uint64_t len = pane.lines.size();
  // Scroll positions count the pane's own lines, not the overlay's. With 50 lines and 10 rows the
  // bottom is 40: position 39 counts as scrolled, 40 does not. A pane that is scrolled therefore
  // has a bottom above zero, which the division further down relies on.
  const std::uint64_t bottom = len > pane.rows ? len - pane.rows : 0;
  out.scrolled = pane.scroll < bottom;
  // Scrolling narrows the text by 5 on both sides. With x 10 and width 200, the edges are 14 and
  // 206 with a text width of 192, or 19 and 201 with 182 when scrolled.
  const std::int64_t inset = out.scrolled ? 5 : 0;
  out.text_left = clamp_i32(std::int64_t{r.x} + 4 + inset);
  out.text_right = clamp_i32(std::int64_t{r.x} + r.w - 4 - inset);
  const std::int32_t width =
      clamp_i32(std::max<std::int64_t>(std::int64_t{r.w} - 8 - 2 * inset, 1));
  const std::int64_t avail = std::max<std::int64_t>(std::int64_t{r.h} - 6, 1);
  const std::uint64_t newest_index = pane.messages.empty() ? 0 : pane.messages.size() - 1;

  auto [size, lines] = shrink_to_fit(
      std::clamp<std::int32_t>(pane.font_size, 11, 20),
      [&](std::int32_t s) { return build_pane_lines(pane, state, s, width, newest_index); },
      [&](const std::vector<OverlayLine>& ls) {
        // Only the newest message has to fit; older lines can be left out of the window, so they
        // do not force a smaller font.
        std::int64_t newest = 0;
        for (const OverlayLine& l : ls) newest += l.newest ? l.line_height : 0;
        return newest <= avail;
      });
  out.font_size = size;
  if (lines.empty()) return out;

  // The window: everything when it fits; scrolled, a stretch placed by the scroll position;
  // at the bottom, the longest tail that fits.
  const std::int64_t total = summed_height(lines);
  const std::size_t n = lines.size();
  std::size_t start = 0;
  std::size_t end = n;
  if (total > avail && out.scrolled) {
    const std::int64_t per_line = std::max<std::int64_t>(total / static_cast<std::int64_t>(n), 1);
    const std::int64_t fit = std::max<std::int64_t>(avail / per_line, 1);
    const std::int64_t spare = std::max<std::int64_t>(static_cast<std::int64_t>(n) - fit, 0);
    const float fraction =
        std::min(1.0f, static_cast<float>(pane.scroll) / static_cast<float>(bottom));
    start = static_cast<std::size_t>(std::min<float>(
        std::round(static_cast<float>(spare) * fraction), static_cast<float>(n - 1)));
    // The starting line is taken whatever its height, so the window is never empty; the lines
    // after it are added by their real heights, not the mean.
    std::int64_t running = lines[start].line_height;
    end = start + 1;
    while (end < n && running + lines[end].line_height <= avail)
      running += lines[end++].line_height;
  } else if (total > avail) {
    // Walks backwards from the last line, which is kept even when it alone is too tall.
    std::int64_t running = lines[n - 1].line_height;
    start = n - 1;
    while (start > 0 && running + lines[start - 1].line_height <= avail) {
      running += lines[--start].line_height;
    }
  }

  const gfx::FontFallbackConfig source = source_font_config(state);
  out.window.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    OverlayLine& l = lines[i];
    // Must come before the move below, which empties the line's text.
    std::optional<gfx::ShapedBitmap> bitmap =
        render_line(l.text, l.font_size, l.rtl, l.translated, state, source);
    out.window.push_back({std::move(l), std::move(bitmap)});
  }

  // At the bottom, older lines give way until the ink fits, never a line of the newest message.
  std::size_t first = 0;
  LineSpans spans = collect_line_spans(out.window, r.y, first);
  const std::int64_t ink_limit = std::int64_t{r.y} + r.h - 1;
  if (!out.scrolled) {
    // Line heights can fit while the ink does not, because tall bitmaps push later lines down.
    // Dropping the oldest line shifts the others up, so the spans are worked out again after each
    // drop; one line at least stays.
    while (out.window.size() - first >= 2 && spans.max_ink_bottom > ink_limit &&
           !out.window[first].line.newest) {
      ++first;
      spans = collect_line_spans(out.window, r.y, first);
    }
  }
  // The spans already start at `first`, so removing the dropped lines makes window[i] and pen_y[i]
  // speak of the same line again.
  out.window.erase(out.window.begin(), out.window.begin() + static_cast<std::ptrdiff_t>(first));

  // The clip reaches 2 pixels past the text on both sides for ink that overhangs, but not past the
  // pane. Edges 14 and 206 in a pane at 10 give a clip from 12, 196 wide.
  const std::int64_t clip_left = std::max<std::int64_t>(std::int64_t{out.text_left} - 2, r.x);
  const std::int64_t clip_width = std::min<std::int64_t>(
      r.w, std::max<std::int64_t>(std::int64_t{out.text_right} - out.text_left + 4, 1));
  out.clip = {clamp_i32(clip_left), r.y, clamp_u32(clip_width), r.h};

  // The first line is drawn always; after it, the first line whose ink passes the bottom ends
  // the drawing.
  for (std::size_t i = 0; i < out.window.size(); ++i) {
    if (!spans.pen_y[i]) continue;
    const gfx::ShapedBitmap& b = *out.window[i].bitmap;
    const std::int64_t ink_bottom = std::int64_t{*spans.pen_y[i]} + b.y_offset + b.height;
    if (i > 0 && ink_bottom > ink_limit) break;
    out.drawn.push_back({i, *spans.pen_y[i]});
  }
  return out;
}

void draw_text_pane_overlay(const TextPane& pane, gfx::Surface& surface,
                            const gfx::Surface* scrollbar_texture, const TranslationState& state) {
  detail::store_rect(surface, pane.rect, pane.background_colour);
  const PaneOverlayLayout layout = layout_pane_overlay(pane, state);
  for (const DrawnOverlayLine& d : layout.drawn) {
    const RenderedLine& l = layout.window[d.index];
    // The bitmap can be read without a test because a line enters `drawn` only when it has one.
    gfx::draw_shaped_bitmap(
        surface, *l.bitmap,
        overlay_line_x(l.line.rtl, *l.bitmap, layout.text_left, layout.text_right), d.pen_y,
        l.line.colour, layout.clip);
  }
  // Drawn last, so the bar lies over the text; the layout has kept the text narrower in this case.
  if (layout.scrolled) draw_scrollbar(pane, surface, scrollbar_texture);
}

// Records the lines that the overlay draws as a single text block with a box for each character.
// Blank lines are not among the drawn ones, so they leave no mark in the exported text.
void export_dialogue_layout_overlay(const TextPane& pane, gfx::FontSet& fonts,
                                    const TranslationState& state, TextLayout& layout,
                                    float x_offset, float y_offset) {
  const PaneOverlayLayout overlay = layout_pane_overlay(pane, state);
  std::string text;
  std::vector<Cluster> clusters;
  bool rtl = false;
  for (const DrawnOverlayLine& d : overlay.drawn) {
    const RenderedLine& l = overlay.window[d.index];
    // The line break belongs to no cluster, but it takes a byte, and the next line's offsets begin
    // after it.
    if (!text.empty()) text.push_back('\n');
    // One right-to-left line is enough to mark the whole block as right to left.
    rtl = rtl || l.line.rtl;
    const float box = static_cast<float>(
        std::max<std::int64_t>(std::max<std::int64_t>(l.bitmap->advance, l.bitmap->width), 1));
    const float start =
        l.line.rtl
            ? static_cast<float>(std::max<std::int64_t>(
                  static_cast<std::int64_t>(overlay.text_right) - static_cast<std::int64_t>(box),
                  overlay.text_left))
            : static_cast<float>(overlay.text_left);
    auto widths = character_widths(fonts, l.line.text, l.line.font_size);
    float sum = 0;
    for (const auto& w : widths) sum += w.second;
    if (sum > 0.1f) {
      // The glyph cache's widths need not add up to the shaped line, so they are scaled to its
      // box. Widths 10, 10 and 20 in a box of 60 become 15, 15 and 30. The floor of 1 can make the
      // total slightly wider than the box.
      for (auto& w : widths) w.second = std::max(w.second * box / sum, 1.0f);
    }
    add_line_clusters(text, clusters, l.line.text, widths, l.line.rtl, start, box,
                      static_cast<float>(d.pen_y),
                      static_cast<float>(std::max(l.line.line_height, 1)), x_offset, y_offset);
  }
  record_text_block(layout, "dialogue-0", TextRole::Dialogue,
                    rtl ? WritingMode::Rtl : WritingMode::Ltr, text, clusters);
}

// Turns the options into broken lines at one size. Each line carries its option's index and
// whether it is that option's first; the drawing layout uses these for the cursor, the indent and
// the starting line.
std::vector<ChoiceOverlayLine> layout_choice_overlay(const ChoiceList& list,
                                                     const ChoiceOverlayContext& context,
                                                     std::int32_t size) {
  const TranslationState& state = context.state;
  const std::int32_t e = std::max(size + 4, list.line_height);
  const std::int32_t complex_height = std::max(size + 6, e + 2);
  const std::int32_t source_size = source_size_for(size);
  const std::int32_t source_height = std::max(source_size + 3, list.line_height);
  const std::int32_t width = clamp_i32(std::max<std::int64_t>(std::int64_t{list.rect.w} - 40, 1));
  const gfx::FontFallbackConfig source = source_font_config(state);

  std::vector<ChoiceOverlayLine> out;
  auto add_broken = [&](const std::string& text, std::int32_t at, bool rtl,
                        const gfx::FontFallbackConfig& config, ChoiceOverlayLine proto) {
    // Taken from the prototype, so source lines shown under a translation, which pass false, never
    // count as the start of an option.
    bool first = proto.first;
    for (std::string& l : gfx::break_lines_cjk(text, static_cast<std::uint32_t>(std::max(at, 0)),
                                               width, rtl, config)) {
      ChoiceOverlayLine line = proto;
      line.text = std::move(l);
      line.rtl = rtl;
      line.first = first;
      first = false;
      out.push_back(std::move(line));
    }
  };

  for (std::size_t i = 0; i < list.options.size(); ++i) {
    const std::uint32_t colour =
        i == list.selected ? context.active_text_colour : context.text_colour;
    // The same stripped and normalized text serves as lookup key and as the text shown when there
    // is no translation.
    const std::string key = normalize_translation_key(gfx::strip_markup(list.options[i]));
    const std::optional<std::string> t = lookup_translation(state, key);
    if (!t) {
      add_broken(key, size, gfx::is_rtl_paragraph(key), source,
                 {"", i, colour, size, e, true, false, false});
      continue;
    }
    const std::int32_t h = gfx::needs_complex_shaping(*t) ? complex_height : e;
    add_broken(*t, size, runs_rtl(*t, state, true), state.fonts,
               {"", i, colour, size, h, true, false, true});
    // An option whose translation equals its source is shown once, not twice.
    if (state.mode == TranslationMode::Compare && !key.empty() && key != *t) {
      add_broken(key, source_size, gfx::is_rtl_paragraph(key), source,
                 {"", i, mixed_source_colour(context.background_colour, colour), source_size,
                  source_height, false, false, false});
    }
  }
  return out;
}

// Unlike the pane, the font shrinks until the whole list fits. If it still does not at the
// smallest size, the start is chosen so that the selected option can be seen.
ChoiceOverlayDrawing layout_choice_overlay_drawing(const ChoiceList& list,
                                                   const ChoiceOverlayContext& context) {
  ChoiceOverlayDrawing out;
  const gfx::Rect& r = list.rect;
  const std::int64_t avail = std::max<std::int64_t>(std::int64_t{r.h} - 6, 1);
  auto [size, lines] = shrink_to_fit(
      std::clamp<std::int32_t>(list.font_size, 11, 18),
      [&](std::int32_t s) { return layout_choice_overlay(list, context, s); },
      [&](const std::vector<ChoiceOverlayLine>& ls) { return summed_height(ls) <= avail; });
  out.font_size = size;
  out.lines = std::move(lines);
  const std::vector<ChoiceOverlayLine>& ls = out.lines;
  if (ls.empty()) return out;

  // Start low enough that the selected option's first line is in view.
  std::size_t c = 0;
  // If no line matches the selection, c stays 0 and the list starts at the top.
  for (std::size_t i = 0; i < ls.size(); ++i) {
    if (ls[i].option == list.selected && ls[i].first) {
      c = i;
      break;
    }
  }
  std::int64_t running = ls[c].line_height;
  std::size_t start = c;
  while (start > 0 && running + ls[start - 1].line_height <= avail) {
    running += ls[--start].line_height;
  }
  out.start = start;

  const gfx::FontFallbackConfig source = source_font_config(context.state);
  const std::int64_t pen_limit = std::int64_t{r.y} + r.h - 2;
  const std::int64_t ink_limit = std::int64_t{r.y} + r.h - 1;
  std::int64_t pen = std::int64_t{r.y} + 3;
  std::int64_t ink = std::int64_t{r.y} + 1;  // the previous ink bottom
  for (std::size_t i = start; i < ls.size() && pen < pen_limit; ++i) {
    const ChoiceOverlayLine& l = ls[i];
    DrawnChoiceLine d;
    d.index = i;
    d.pen_y = clamp_i32(pen);
    // Later lines of a left-to-right option hang 16 further in. Both edges move together, so the
    // width they were broken to still holds: in a list at 0, 300 wide, 20 to 280 becomes 36 to
    // 296.
    const std::int64_t indent = (!l.first && !l.rtl) ? 16 : 0;
    const std::int64_t left = std::int64_t{r.x} + 20 + indent;
    const std::int64_t right = std::int64_t{r.x} + r.w - 20 + indent;
    d.text_left = clamp_i32(left);
    d.text_right = clamp_i32(right);
    d.clip = {clamp_i32(std::max<std::int64_t>(r.x, std::int64_t{r.x} + 18 + indent)), r.y,
              clamp_u32(std::min<std::int64_t>(r.w, std::max<std::int64_t>(right - left + 4, 1))),
              r.h};
    d.bitmap = render_line(l.text, l.font_size, l.rtl, l.translated, context.state, source);
    std::int64_t line_ink = pen + l.line_height - 2;
    if (d.bitmap) {
      // Ink is pushed below the previous ink without moving the line itself. At pen 3 with line
      // height 22, offset 2 and bitmap height 25, the ink runs from 5 to 30, and the next pen
      // becomes 31 instead of 25.
      const std::int64_t top = std::max(pen + d.bitmap->y_offset, ink + 1);
      const std::int64_t bottom = top + d.bitmap->height;
      // Leaves before the line is added, so a line whose ink would pass the bottom is not drawn in
      // part, and nothing after it is drawn.
      if (bottom > ink_limit) break;
      d.bitmap_top = clamp_i32(top);
      line_ink = std::max(bottom, line_ink);
    }
    d.cursor = l.first && l.option == list.selected;
    out.drawn.push_back(std::move(d));
    ink = line_ink;
    pen = std::max(pen + l.line_height, ink + 1);
  }
  return out;
}

void draw_choice_list_overlay(const ChoiceList& list, gfx::Surface& surface,
                              const ChoiceOverlayContext& context,
                              const gfx::Surface* cursor_texture) {
  detail::store_rect(surface, list.rect, context.background_colour);
  const ChoiceOverlayDrawing drawing = layout_choice_overlay_drawing(list, context);
  for (const DrawnChoiceLine& d : drawing.drawn) {
    const ChoiceOverlayLine& l = drawing.lines[d.index];
    if (d.bitmap) {
      const std::int32_t x = overlay_line_x(l.rtl, *d.bitmap, d.text_left, d.text_right);
      // The bitmap's top was placed below the previous ink; the line top carries it there.
      gfx::draw_shaped_bitmap(surface, *d.bitmap, x,
                              clamp_i32(std::int64_t{d.bitmap_top} - d.bitmap->y_offset), l.colour,
                              d.clip);
    }
    // Tested apart from the bitmap, so a selected line with no ink still shows its cursor, placed
    // at the line's pen rather than at the ink top.
    if (d.cursor) {
      detail::draw_choice_cursor(surface, list.rect.x, d.pen_y, context.active_text_colour,
                                 cursor_texture);
    }
  }
}

// Records one block per option, working from the first option down at a single size. It uses
// neither the shrinking nor the source lines of Compare mode, and it gets its widths from the
// glyph cache instead of shaped bitmaps.
void export_choice_layout_overlay(const ChoiceList& list, gfx::FontSet& fonts,
                                  const TranslationState& state, TextLayout& layout, float x_offset,
                                  float y_offset) {
  const gfx::Rect& r = list.rect;
  const std::int32_t size = std::clamp<std::int32_t>(list.font_size, 11, 20);
  const std::int32_t lh = std::max(size + 4, list.line_height);
  const std::int32_t width = clamp_i32(std::max<std::int64_t>(std::int64_t{r.w} - 40, 1));
  const std::int64_t text_left = std::int64_t{r.x} + 20;
  const std::int64_t text_right = std::int64_t{r.x} + r.w - 20;
  const std::int64_t option_limit = std::int64_t{r.y} + r.h - 2;
  const std::int64_t line_limit =
      std::int64_t{r.y} + std::max<std::int64_t>(std::int64_t{r.h} - 6, 1) + 3;
  const gfx::FontFallbackConfig source = source_font_config(state);
  std::int64_t pen = std::int64_t{r.y} + 3;

  for (std::size_t i = 0; i < list.options.size() && pen < option_limit; ++i) {
    const std::string key = normalize_translation_key(gfx::strip_markup(list.options[i]));
    const std::optional<std::string> t = lookup_translation(state, key);
    const std::string& shown = t ? *t : key;
    const bool rtl = runs_rtl(shown, state, true);
    const std::vector<std::string> broken = gfx::break_lines_cjk(
        shown, static_cast<std::uint32_t>(size), width, rtl, t ? state.fonts : source);
    std::string text;
    std::vector<Cluster> clusters;
    // The pen runs on across options, so each starts where the last one stopped; both loops end
    // once it passes the bottom.
    for (std::size_t k = 0; k < broken.size() && pen < line_limit; ++k) {
      // Wrapped lines are joined by a space, so the option reads as one sentence; the space has no
      // cluster of its own.
      if (k > 0) text.push_back(' ');
      const std::int64_t w =
          std::max<std::int64_t>(gfx::measure_text_width(fonts, broken[k], glyph_size(size)), 1);
      // Right-to-left lines end at the right edge, but a line too wide for the space starts at the
      // left edge.
      const std::int64_t start = rtl ? std::max(text_right - w, text_left) : text_left;
      add_line_clusters(text, clusters, broken[k], character_widths(fonts, broken[k], size), rtl,
                        static_cast<float>(start), static_cast<float>(w), static_cast<float>(pen),
                        static_cast<float>(std::max(lh, 1)), x_offset, y_offset);
      pen += lh;
    }
    // The number in the name is the option's index in the list, so it stays the same whichever
    // option is selected.
    record_text_block(layout, "choice-" + std::to_string(i), TextRole::Choice,
                      rtl ? WritingMode::Rtl : WritingMode::Ltr, text, clusters);
  }
}

void draw_text_pane(const TextPane& pane, gfx::Surface& surface, gfx::FontSet& fonts,
                    const gfx::Surface* scrollbar_texture,
                    const TranslationState* translation_state) {
  // The branch below dereferences the state, so this test must hold only for a pointer that is not
  // null. The overlay takes no FontSet, since it shapes text with the fonts named in the state.
  if (translation_overlay_in_force(translation_state)) {
    draw_text_pane_overlay(pane, surface, scrollbar_texture, *translation_state);
  } else {
    draw_text_pane_plain(pane, surface, fonts, scrollbar_texture);
  }
}

void draw_choice_list(const ChoiceList& list, gfx::Surface& surface, gfx::FontSet& fonts,
                      std::uint32_t background_colour, std::uint32_t text_colour,
                      std::uint32_t active_text_colour, const gfx::Surface* cursor_texture,
                      const TranslationState* translation_state) {
  if (translation_overlay_in_force(translation_state)) {
    draw_choice_list_overlay(
        list, surface, {*translation_state, background_colour, text_colour, active_text_colour},
        cursor_texture);
  } else {
    draw_choice_list_plain(list, surface, fonts, background_colour, text_colour, active_text_colour,
                           cursor_texture);
  }
}

void export_dialogue_layout(const TextPane& pane, gfx::FontSet& fonts,
                            const TranslationState* translation_state, TextLayout& layout,
                            float x_offset, float y_offset) {
  // The same test decides drawing and export, so with the same state both take the overlay path or
  // both take the plain one.
  if (translation_overlay_in_force(translation_state)) {
    export_dialogue_layout_overlay(pane, fonts, *translation_state, layout, x_offset, y_offset);
  } else {
    export_dialogue_layout_plain(pane, fonts, layout, x_offset, y_offset);
  }
}

void export_choice_layout(const ChoiceList& list, gfx::FontSet& fonts,
                          const TranslationState* translation_state, TextLayout& layout,
                          float x_offset, float y_offset) {
  if (translation_overlay_in_force(translation_state)) {
    export_choice_layout_overlay(list, fonts, *translation_state, layout, x_offset, y_offset);
  } else {
    export_choice_layout_plain(list, fonts, layout, x_offset, y_offset);
  }
}

}  // namespace mirn::session
