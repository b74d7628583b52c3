// Complex-script lines: shaping with HarfBuzz, rendering a whole line (bidi runs, fallback fonts)
// into one 8-bit coverage bitmap, shaped widths with an estimate when shaping is impossible, and
// placing a rendered line onto a surface (with the shaped-bitmap blend of blend.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/blend.hpp"
#include "mirn/gfx/text/fallback.hpp"

namespace mirn::gfx {

// One positioned glyph in pixels; y_offset is positive upwards, as in the font.
struct ShapedGlyph {
  float advance = 0;
  float x_offset = 0;
  float y_offset = 0;
  std::uint16_t glyph_id = 0;
  bool operator==(const ShapedGlyph&) const = default;
};

// Glyphs in HarfBuzz output order: visual left to right, also for right-to-left runs.
struct ShapedRun {
  std::vector<ShapedGlyph> glyphs;
  float total_advance = 0;
};

// A rendered line: the inked box of the canvas. Placing it at (pen x + x_offset, line top +
// y_offset) puts the baseline at line top + round(0.85 x size).
struct ShapedBitmap {
  std::vector<std::uint8_t> coverage;  // width x height, row-major
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x_offset = 0;
  std::int32_t y_offset = 0;
  std::int32_t advance = 0;  // ceil of the shaped advance, never negative
  bool operator==(const ShapedBitmap&) const = default;
};

// The rendering canvas never exceeds this; ink beyond it is dropped.
inline constexpr std::uint32_t kShapedCanvasMaxWidth = 4096;
inline constexpr std::uint32_t kShapedCanvasMaxHeight = 512;

// Shapes `text` with face `face_index` of `font` at `size` pixels per em; nothing when HarfBuzz
// cannot make its objects.
std::optional<ShapedRun> shape_with_harfbuzz(std::span<const std::uint8_t> font,
                                             std::uint32_t face_index, std::string_view text,
                                             float size, bool rtl);

// The line shaped and rendered with fallback fonts; nothing when a run finds no font or fails
// to shape. Size 0 counts as 1.
std::optional<ShapedBitmap> render_shaped_line(std::string_view text, std::uint32_t size,
                                               bool base_rtl, const FontFallbackConfig& config);

// One shaped sub-run with the font that shaped it.
struct ShapedSubrun {
  LoadedFontRef font;
  ShapedRun run;
};

// The sub-runs `render_shaped_line` draws, left to right (format controls stripped, size 0 as
// 1); nothing when shaping is impossible.
std::optional<std::vector<ShapedSubrun>> shape_line_subruns(std::string_view text,
                                                            std::uint32_t size, bool base_rtl,
                                                            const FontFallbackConfig& config);

// The shaped width without rendering; nothing when shaping is impossible.
std::optional<std::uint32_t> shape_text_width(std::string_view text, std::uint32_t size,
                                              bool base_rtl, const FontFallbackConfig& config);

// The shaped width, or an estimate from character classes when shaping is impossible.
std::uint32_t measure_shaped_width(std::string_view text, std::uint32_t size, bool base_rtl,
                                   const FontFallbackConfig& config);

// Blends a rendered line at its pen and line top with blend_coverage, kept inside the clip's
// columns where it fits (a bitmap wider than the clip starts at the clip's left edge).
void draw_shaped_bitmap(Surface& surface, const ShapedBitmap& bitmap, std::int32_t pen_x,
                        std::int32_t line_top, std::uint32_t colour, Rect clip);

}  // namespace mirn::gfx
