/*
 * Shapes lines of UTF-8 text with HarfBuzz into glyphs, pixel widths or coverage bitmaps, and
 * blends such bitmaps onto a surface. A line loses its format controls, is split into bidi runs
 * and then into sub-runs of one font each, and every sub-run is shaped on its own in visual order.
 * Rendering and measuring walk the same sub-runs and add the same per-run totals in the same
 * order, so a measured width equals the advance of the rendered bitmap. One sub-run without a font
 * or a shaping makes the whole line yield nothing; measure_shaped_width alone then falls back to
 * an estimate.
 */
#include "mirn/gfx/text/shaping.hpp"

#include <hb.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "code_points.hpp"
#include "font_face.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/bidi.hpp"
#include "outline_raster.hpp"
#include "shaping_internal.hpp"

namespace mirn::gfx {

namespace {

using base::clamp_i32;

// A float position rounded half away from zero, kept far from the 64-bit limits.
std::int64_t round_i64(float v) {
  // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
  // is caught first. The limit lies well below 2^63 to leave room for the glyph offsets that
  // callers add afterwards.
  if (std::isnan(v)) return 0;
  constexpr float kLimit = 4.0e18f;
  return static_cast<std::int64_t>(std::clamp(std::round(v), -kLimit, kLimit));
}

// ---- HarfBuzz ---------------------------------------------------------------------------

bool usable(hb_buffer_t* b) { return b != nullptr && b != hb_buffer_get_empty(); }

// Owns one buffer. It is used as a thread_local, so the destructor runs when the thread ends.
struct BufferHolder {
  hb_buffer_t* buffer = nullptr;
  ~BufferHolder() {
    if (buffer) hb_buffer_destroy(buffer);
  }
};

// Buffer steps of the shaping on an empty buffer: fill, direction, guessed script, shape. The
// buffer is left holding the result.
void shape_buffer(hb_buffer_t* buffer, hb_font_t* font, std::string_view text, bool rtl) {
  // Callers check text_fits_harfbuzz first, so the size fits an int. The item is the whole text
  // from offset 0, which makes glyph clusters byte offsets into `text`.
  const int len = static_cast<int>(text.size());
  hb_buffer_add_utf8(buffer, text.data(), len, 0, len);
  // The direction has to be set before the guess: guessing fills in only what is still unset, and
  // would otherwise derive the direction from the script.
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
}

// Calls `use(info, position)` for every shaped glyph of the buffer, in output order.
template <typename Use>
void for_each_glyph(hb_buffer_t* buffer, Use use) {
  unsigned int n_info = 0, n_pos = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &n_info);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n_pos);
  const unsigned int n = std::min(n_info, n_pos);
  if (!infos || !pos) return;
  for (unsigned int i = 0; i < n; ++i) use(infos[i], pos[i]);
}

// The total advance in pixels.
float read_total_advance(hb_buffer_t* buffer, unsigned int upem, float size) {
  unsigned int n_info = 0, n_pos = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &n_info);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n_pos);
  if (!infos || !pos) return 0.0f;
  return detail::sum_x_advances(pos, 0, std::min(n_info, n_pos), size / static_cast<float>(upem));
}

// The shaped glyphs in pixels.
ShapedRun read_glyphs(hb_buffer_t* buffer, unsigned int upem, float size) {
  ShapedRun run;
  // Positions arrive in font units, so size / upem turns them into pixels: at size 20 with 1000
  // units per em the factor is 0.02, and an advance of 600 becomes 12 pixels.
  const float factor = size / static_cast<float>(upem);
  run.glyphs.reserve(hb_buffer_get_length(buffer));
  for_each_glyph(buffer, [&](const hb_glyph_info_t& info, const hb_glyph_position_t& pos) {
    ShapedGlyph g;
    g.advance = static_cast<float>(pos.x_advance) * factor;
    g.x_offset = static_cast<float>(pos.x_offset) * factor;
    g.y_offset = static_cast<float>(pos.y_offset) * factor;
    // After shaping, `codepoint` holds a glyph index of the font, no longer a character.
    g.glyph_id = static_cast<std::uint16_t>(info.codepoint);
    run.glyphs.push_back(g);
  });
  // Summed by the same function as the measuring path, not from the glyphs just stored, so both
  // paths get the identical float.
  run.total_advance = read_total_advance(buffer, upem, size);
  return run;
}

// HarfBuzz takes text lengths as int, so a longer text cannot be passed on and counts as a failure
// to shape.
bool text_fits_harfbuzz(std::string_view text) {
  return text.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

// Shapes `text` with `font` on this thread's buffer, kept between calls: allocating a buffer per
// sub-run costs more than shaping a short line. `read(buffer, units_per_em)` turns the shaped
// buffer into the result.
template <typename Read>
auto shape_loaded_with(const LoadedFont& font, std::string_view text, bool rtl, Read read)
    -> std::optional<decltype(read(std::declval<hb_buffer_t*>(), 1u))> {
  // Nothing is returned when the face gives no HarfBuzz font, the text is too long or no buffer
  // can be had.
  unsigned int upem = 1;
  hb_font_t* hf = detail::face_of(font).harfbuzz(upem);
  if (!hf) return std::nullopt;
  if (!text_fits_harfbuzz(text)) return std::nullopt;
  // Each instantiation of this template, one per type of `read`, has its own buffer on each
  // thread.
  thread_local BufferHolder holder;
  if (!holder.buffer) holder.buffer = hb_buffer_create();
  if (!usable(holder.buffer)) return std::nullopt;
  // Clearing drops the previous text along with its direction, script and language. Left in place,
  // the old script and language would keep the guess in shape_buffer from setting new ones.
  hb_buffer_clear_contents(holder.buffer);
  shape_buffer(holder.buffer, hf, text, rtl);
  // `read` must copy out all it needs, because the glyph arrays belong to the buffer and are
  // cleared right after.
  auto result = read(holder.buffer, upem);
  hb_buffer_clear_contents(holder.buffer);
  return result;
}

std::optional<ShapedRun> shape_loaded(const LoadedFont& font, std::string_view text, float size,
                                      bool rtl) {
  return shape_loaded_with(font, text, rtl, [size](hb_buffer_t* b, unsigned int upem) {
    return read_glyphs(b, upem, size);
  });
}

// The total advance of `shape_loaded` without keeping the glyphs.
std::optional<float> shape_loaded_advance(const LoadedFont& font, std::string_view text, float size,
                                          bool rtl) {
  return shape_loaded_with(font, text, rtl, [size](hb_buffer_t* b, unsigned int upem) {
    return read_total_advance(b, upem, size);
  });
}

std::int32_t advance_of(float sum) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      clamp_i32(std::ceil(sum)), 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

namespace detail {

// Never inlined: one body of machine code for every caller, so no caller's surroundings can
// change how the products are rounded or fused.
[[gnu::noinline]] float sum_x_advances(const hb_glyph_position_t* pos, std::size_t begin,
                                       std::size_t end, float factor) {
  // Adds the glyphs of [begin, end) one by one from zero. Float addition depends on order, so
  // replacing this with differences of prefix sums could change a width by a pixel after rounding
  // up.
  float total = 0.0f;
  for (std::size_t i = begin; i < end; ++i) total += static_cast<float>(pos[i].x_advance) * factor;
  return total;
}

// Gives ShapedRanges the very step shape_text_width takes per sub-run, for the runs it cannot
// answer from a whole-text shaping.
std::optional<float> shaped_run_advance(const LoadedFont& font, std::string_view text, float size,
                                        bool rtl) {
  return shape_loaded_advance(font, text, size, rtl);
}

// The cast cannot wrap, since advance_of is never below zero.
std::uint32_t shaped_width_of(float sum) { return static_cast<std::uint32_t>(advance_of(sum)); }

// Finds the properties `text` would be shaped with on its own, so ShapedRanges can shape the whole
// text with exactly those. A text too long for HarfBuzz, or a missing buffer, gives the default
// properties. The steps must stay the same as in shape_buffer, or the reused widths would no
// longer match fresh ones.
hb_segment_properties_t guessed_properties(std::string_view text, bool rtl) {
  hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
  if (!text_fits_harfbuzz(text)) return props;
  thread_local BufferHolder holder;
  if (!holder.buffer) holder.buffer = hb_buffer_create();
  if (!usable(holder.buffer)) return props;
  hb_buffer_clear_contents(holder.buffer);
  // The steps of shape_buffer before shaping.
  const int len = static_cast<int>(text.size());
  hb_buffer_add_utf8(holder.buffer, text.data(), len, 0, len);
  hb_buffer_set_direction(holder.buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(holder.buffer);
  hb_buffer_get_segment_properties(holder.buffer, &props);
  hb_buffer_clear_contents(holder.buffer);
  return props;
}

}  // namespace detail

namespace {

// ---- Lines ------------------------------------------------------------------------------

using Piece = ShapedSubrun;

// The text as `strip_format_controls` gives it, without a copy when that would change nothing
// (valid UTF-8 without a removed control); otherwise the stripped text is made in `copy`.
std::string_view without_format_controls(std::string_view text, std::string& copy) {
  // The result views either `text` or `copy`, so both must outlive it. U+200C and U+200D are kept
  // because they steer how neighbouring letters join. The same set of characters is tested in
  // measures_plainly of shaped_ranges.cpp, and the two must agree.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [c, len] = base::decode_utf8(text.substr(i));
    const bool removed = c == 0xAD || c == 0x61C ||
                         (c >= 0x200B && c <= 0x200F && c != 0x200C && c != 0x200D) ||
                         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
                         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
    // U+FFFD is what malformed bytes decode to, so it sends the text through the copy too; a
    // genuine U+FFFD in the text does the same.
    if (removed || c == 0xFFFD) {
      copy = strip_format_controls(text);
      return copy;
    }
    i += len;
  }
  return text;
}

bool has_strong_rtl(std::string_view text) {
  // Right-to-left letters (U+0590-08FF, U+FB1D-FEFE) begin with one of these bytes; most lines
  // hold none, and a byte scan is far cheaper than decoding.
  const bool maybe = std::any_of(text.begin(), text.end(), [](char ch) {
    // A plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
    const auto b = static_cast<unsigned char>(ch);
    return (b >= 0xD6 && b <= 0xE0) || b == 0xEF;
  });
  if (!maybe) return false;
  // The byte test lets other scripts through as well: Thai U+0E01 is E0 B8 81 and passes it, so
  // only decoding settles the matter.
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = base::decode_utf8(text.substr(i));
    if (is_strong_rtl(c)) return true;
    i += len;
  }
  return false;
}

// Calls `use(font run, rtl)` for the font sub-runs of every bidi run, in visual order; false as
// soon as a run finds no font or `use` fails.
template <typename Use>
bool for_each_subrun(std::string_view text, bool base_rtl, const FontFallbackConfig& config,
                     Use use) {
  // Handles one bidi run. A run without any font sub-run fails the line, and all_of stops at the
  // first sub-run that `use` rejects. Sub-runs are passed by mutable reference so that `use` may
  // move the font out.
  const auto run_ok = [&](std::string_view run_text, bool rtl) {
    std::vector<FontRun> subruns = split_font_runs(run_text, config);
    if (subruns.empty()) return false;
    // Sub-runs come in text order, but in a right-to-left run the last one stands leftmost: A B C
    // is drawn as C B A. Within each sub-run HarfBuzz already puts the glyphs in visual order.
    if (rtl) std::reverse(subruns.begin(), subruns.end());
    return std::all_of(subruns.begin(), subruns.end(), [&](FontRun& sub) { return use(sub, rtl); });
  };
  // Left-to-right text in a left-to-right paragraph is a single run, the text itself; most
  // measured lines are, and building the run would copy them.
  if (!base_rtl && !has_strong_rtl(text)) return text.empty() || run_ok(text, false);
  for (const BidiRun& run : reorder_bidi_runs(text, base_rtl)) {
    if (!run_ok(run.text, run.rtl)) return false;
  }
  return true;
}

// Bidi runs, fonts per sub-run and shaping; nothing when a run finds no font or fails.
std::optional<std::vector<Piece>> shape_line(std::string_view text, float sf, bool base_rtl,
                                             const FontFallbackConfig& config, float& sum) {
  // On failure `sum` holds just the part added so far and must not be used.
  std::vector<Piece> pieces;
  sum = 0.0f;
  const bool ok = for_each_subrun(text, base_rtl, config, [&](FontRun& sub, bool rtl) {
    auto shaped = shape_loaded(*sub.font, sub.text, sf, rtl);
    if (!shaped) return false;
    sum += shaped->total_advance;
    // The piece keeps the font next to its glyphs, because glyph ids mean something only within
    // that font and rendering needs it later.
    pieces.push_back(Piece{std::move(sub.font), std::move(*shaped)});
    return true;
  });
  if (!ok) return std::nullopt;
  return pieces;
}

// The sum of `shape_line` alone; false where it gives nothing.
bool shape_line_advance(std::string_view text, float sf, bool base_rtl,
                        const FontFallbackConfig& config, float& sum) {
  // Must add the per-run totals in the same order as shape_line, so that both sums round alike.
  sum = 0.0f;
  return for_each_subrun(text, base_rtl, config, [&](const FontRun& sub, bool rtl) {
    const auto total = shape_loaded_advance(*sub.font, sub.text, sf, rtl);
    if (!total) return false;
    sum += *total;
    return true;
  });
}

using detail::is_white_space;

// Characters of zero width in the estimate. Unlike the stripping above, this includes U+200C,
// U+200D and combining marks, which take no room of their own.
bool counts_nothing(char32_t c) {
  return c == 0xAD || c == 0x61C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || is_mark(c);
}

// Characters estimated at a full em, among them kana, CJK ideographs and Hangul syllables.
bool is_full_width(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

// Builds all HarfBuzz objects anew from the font's bytes and frees them before returning, so
// nothing is shared between calls.
std::optional<ShapedRun> shape_with_harfbuzz(std::span<const std::uint8_t> font,
                                             std::uint32_t face_index, std::string_view text,
                                             float size, bool rtl) {
  if (font.size() > std::numeric_limits<unsigned int>::max()) return std::nullopt;
  // The blob borrows the bytes without copying them and has no destroy callback; `font` only has
  // to live as long as this call.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.data()),
                                   static_cast<unsigned int>(font.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  if (!blob) return std::nullopt;
  hb_face_t* face = hb_face_create(blob, face_index);
  // The face holds its own reference to the blob, as the font below does to the face, so each can
  // be released as soon as the next one exists.
  hb_blob_destroy(blob);
  if (!face) return std::nullopt;
  unsigned int upem = hb_face_get_upem(face);
  // The factor in read_glyphs divides by this value.
  if (upem == 0) upem = 1;
  hb_font_t* hf = hb_font_create(face);
  hb_face_destroy(face);
  if (!hf) return std::nullopt;
  // With the scale equal to the units per em, positions come back in font units, as read_glyphs
  // expects.
  hb_font_set_scale(hf, static_cast<int>(upem), static_cast<int>(upem));
  // A text that is too long gets a null buffer and so leaves by the same cleanup as a failed
  // allocation.
  hb_buffer_t* buffer = text_fits_harfbuzz(text) ? hb_buffer_create() : nullptr;
  if (!usable(buffer)) {
    hb_font_destroy(hf);
    return std::nullopt;
  }
  shape_buffer(buffer, hf, text, rtl);
  auto run = read_glyphs(buffer, upem, size);
  hb_buffer_destroy(buffer);
  hb_font_destroy(hf);
  return run;
}

// Draws the line on a canvas with margins, then cuts out the box that holds ink. An empty optional
// means that shaping failed; a line with nothing to draw gives a bitmap without ink.
std::optional<ShapedBitmap> render_shaped_line(std::string_view text, std::uint32_t size,
                                               bool base_rtl, const FontFallbackConfig& config) {
  std::string copy;
  const std::string_view stripped = without_format_controls(text, copy);
  if (stripped.empty()) return ShapedBitmap{};
  if (size == 0) size = 1;
  const float sf = static_cast<float>(size);
  float sum = 0.0f;
  auto pieces = shape_line(stripped, sf, base_rtl, config, sum);
  if (!pieces) return std::nullopt;
  ShapedBitmap result;
  // Set before any ink is looked for, so a line of spaces still moves the pen.
  result.advance = advance_of(sum);
  if (std::all_of(pieces->begin(), pieces->end(),
                  [](const Piece& p) { return p.run.glyphs.empty(); })) {
    return result;
  }

  // The canvas, bounded before anything is allocated.
  const std::int64_t pad = std::max<std::int64_t>(clamp_i32(std::ceil(0.5f * sf)), 8);
  // The margins hold ink that reaches outside the advance and the line's height, with minimums for
  // small sizes. Size 10 and an advance of 40 give pad 8, top 16 and bottom 12, hence a canvas of
  // 56 x 38 before the caps.
  const std::int64_t top = std::max<std::int64_t>(clamp_i32(std::ceil(0.9f * sf)), 16);
  const std::int64_t bottom = std::max<std::int64_t>(clamp_i32(std::ceil(0.6f * sf)), 12);
  // Beyond the cap, ink is cut off at the canvas edge while `advance` keeps its full value.
  const auto cw = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(result.advance + 2 * pad, 1, kShapedCanvasMaxWidth));
  const auto ch = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(top + std::int64_t{size} + bottom, 1, kShapedCanvasMaxHeight));
  // The line's top is at canvas row `top` and the baseline 0.85 em below it: for size 10, row 16 +
  // 9 = 25.
  const std::int64_t baseline = top + clamp_i32(std::round(0.85f * sf));
  std::vector<std::uint8_t> canvas(std::size_t{cw} * ch, 0);
  // The ink box starts inverted; ink_x1 still at -1 after the loop means no pixel was touched.
  std::int64_t ink_x0 = cw, ink_y0 = ch, ink_x1 = -1, ink_y1 = -1;

  float pen = static_cast<float>(pad);
  for (const Piece& piece : *pieces) {
    for (const ShapedGlyph& g : piece.run.glyphs) {
      auto cov = detail::face_of(*piece.font).shaped_glyph(g.glyph_id, sf, false);
      if (cov->inked) {
        // Only the drawn position is rounded, the pen stays fractional, so errors do not pile up:
        // from 8 with advances of 5.4, glyphs land at 8, 13 and 19.
        const std::int64_t gx = round_i64(pen + g.x_offset) + cov->min_x;
        // Font offsets point up while canvas rows count down, hence the subtraction.
        const std::int64_t gy = round_i64(static_cast<float>(baseline) - g.y_offset) + cov->min_y;
        const std::int64_t gw = cov->max_x - cov->min_x, gh = cov->max_y - cov->min_y;
        // Only the part of the glyph that falls on the canvas.
        const std::int64_t x0 = std::max<std::int64_t>(gx, 0),
                           x1 = std::min<std::int64_t>(gx + gw, cw);
        const std::int64_t y0 = std::max<std::int64_t>(gy, 0),
                           y1 = std::min<std::int64_t>(gy + gh, ch);
        if (x0 < x1 && y0 < y1) {
          // Coverage is asked for only once the glyph is known to touch the canvas. If it is still
          // empty afterwards, the outline is rasterised below.
          if (cov->coverage.empty() && cov->kept_whole()) {
            cov = detail::face_of(*piece.font).shaped_glyph(g.glyph_id, sf, true);
          }
          std::vector<std::uint8_t> window;
          const std::uint8_t* src;
          std::int64_t stride, ox,
              oy;  // source layout: pixel (x, y) at src[(y - oy) * stride + x - ox]
          if (!cov->coverage.empty()) {
            // The bitmap covers the whole glyph, so its rows are `gw` wide and its origin is the
            // glyph's corner, which may lie off the canvas.
            src = cov->coverage.data();
            stride = gw;
            ox = gx;
            oy = gy;
          } else {
            // Rasterises just the visible part, which bounds the memory by the canvas however
            // large the glyph is. The origin moves by the clipped amount: with gx = -3 and min_x =
            // 1 the window starts at 1 + 3 = 4.
            window = detail::rasterize_outline(
                cov->segments, cov->k, clamp_i32(cov->min_x + (x0 - gx)),
                clamp_i32(cov->min_y + (y0 - gy)), static_cast<std::uint32_t>(x1 - x0),
                static_cast<std::uint32_t>(y1 - y0));
            src = window.data();
            stride = x1 - x0;
            ox = x0;
            oy = y0;
          }
          for (std::int64_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = src + (y - oy) * stride;
            std::uint8_t* dst = canvas.data() + y * cw;
            for (std::int64_t x = x0; x < x1; ++x) {
              const std::uint8_t c = row[x - ox];
              if (c == 0) continue;
              // Overlapping glyphs keep the larger coverage; adding could overflow a byte and
              // would darken the shared edges.
              if (c > dst[x]) dst[x] = c;
              ink_x0 = std::min(ink_x0, x);
              ink_x1 = std::max(ink_x1, x);
              ink_y0 = std::min(ink_y0, y);
              ink_y1 = std::max(ink_y1, y);
            }
          }
        }
      }
      // Outside the ink test, since spaces and glyphs off the canvas move the pen as well.
      pen += g.advance;
    }
  }
  if (ink_x1 < 0) return result;
  // The ink bounds are inclusive, hence the + 1.
  result.width = static_cast<std::uint32_t>(ink_x1 - ink_x0 + 1);
  result.height = static_cast<std::uint32_t>(ink_y1 - ink_y0 + 1);
  // Offsets are relative to the pen and the line's top, not to the canvas: ink starting at column
  // 6 with pad 8 gives -2, a reach to the left of the pen.
  result.x_offset = static_cast<std::int32_t>(ink_x0 - pad);
  result.y_offset = static_cast<std::int32_t>(ink_y0 - top);
  result.coverage.resize(std::size_t{result.width} * result.height);
  for (std::uint32_t r = 0; r < result.height; ++r) {
    const auto* from = canvas.data() + (ink_y0 + r) * cw + ink_x0;
    std::copy(from, from + result.width, result.coverage.data() + std::size_t{r} * result.width);
  }
  return result;
}

std::optional<std::vector<ShapedSubrun>> shape_line_subruns(std::string_view text,
                                                            std::uint32_t size, bool base_rtl,
                                                            const FontFallbackConfig& config) {
  float sum = 0.0f;
  std::string copy;
  // `copy` only needs to live through this call, because the pieces hold fonts and glyphs but no
  // text.
  return shape_line(without_format_controls(text, copy), static_cast<float>(size == 0 ? 1 : size),
                    base_rtl, config, sum);
}

std::optional<std::uint32_t> shape_text_width(std::string_view text, std::uint32_t size,
                                              bool base_rtl, const FontFallbackConfig& config) {
  std::string copy;
  const std::string_view stripped = without_format_controls(text, copy);
  // Zero is a real width here; an empty optional is kept for lines that cannot be shaped.
  if (stripped.empty()) return 0u;
  if (size == 0) size = 1;
  float sum = 0.0f;
  if (!shape_line_advance(stripped, static_cast<float>(size), base_rtl, config, sum)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(advance_of(sum));
}

std::uint32_t measure_shaped_width(std::string_view text, std::uint32_t size, bool base_rtl,
                                   const FontFallbackConfig& config) {
  // The estimate below is used only when shaping fails, so the caller gets a width in either case.
  if (auto w = shape_text_width(text, size, base_rtl, config)) return *w;
  const float f = static_cast<float>(size == 0 ? 1 : size);
  float sum = 0.0f;
  // Walks the original text, controls included, as counts_nothing skips them. At size 20, "a b"
  // sums to 11.6 + 7 + 11.6 = 30.2 and gives 31.
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = base::decode_utf8(text.substr(i));
    i += len;
    if (counts_nothing(c)) continue;
    if (is_full_width(c)) {
      sum += f;
    } else if (is_white_space(c)) {
      sum += 0.35f * f;
    } else {
      sum += 0.58f * f;
    }
  }
  return static_cast<std::uint32_t>(advance_of(sum));
}

void draw_shaped_bitmap(Surface& surface, const ShapedBitmap& bitmap, std::int32_t pen_x,
                        std::int32_t line_top, std::uint32_t colour, Rect clip) {
  if (bitmap.width == 0 || bitmap.height == 0) return;
  // Worked out in 64 bits, so a pen near the 32-bit limits cannot overflow.
  std::int64_t x = std::int64_t{pen_x} + bitmap.x_offset;
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{clip.x} + clip.w,
                                                    std::numeric_limits<std::int32_t>::max());
  // Moves the bitmap left until its right edge fits the clip, then lets the left edge win. In a
  // clip from 0 to 100, a bitmap 30 wide at 80 moves to 70; one 120 wide goes to -20 and back to
  // 0, so its start stays visible. The order of the two lines decides this.
  x = std::min(x, right - bitmap.width);
  x = std::max<std::int64_t>(x, clip.x);
  const std::int64_t y = std::int64_t{line_top} + bitmap.y_offset;
  blend_coverage(surface, bitmap.width, bitmap.height, bitmap.coverage, clamp_i32(x), clamp_i32(y),
                 colour, clip);
}

}  // namespace mirn::gfx
