// The two rules that put glyph coverage (0..255) onto a surface in a text colour (0xAABBGGRR).
// They differ on purpose and each stays as it is (the image blend of surface.hpp is a third):
//
// - blend_text_pixel: glyph-by-glyph text from the glyph cache, that is draw_text_line's plain
//   lines and its right-to-left or complex-script lines that could not be shaped. Used for the
//   panes, choices and menus the session and the application draw.
// - blend_coverage / blend_coverage_pixel: shaped line bitmaps (shaping.hpp), that is
//   draw_text_line's shaped lines, draw_shaped_bitmap, and the session's own shaped lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {

// ---- Glyph-cache text

// Coverage below this leaves the pixel unchanged.
inline constexpr std::uint32_t kTextMinCoverage = 16;
// With a translucent colour, coverage x colour alpha below this leaves the pixel unchanged;
// otherwise the coverage is scaled by the alpha.
inline constexpr std::uint32_t kTextMinCoverageAlpha = 3953;
// Coverage above this draws the colour opaque.
inline constexpr std::uint32_t kTextOpaqueCoverage = 247;

// Glyph coverage `c` in `colour` over `dst`. Onto a fully transparent pixel the colour is
// written with the coverage as alpha; otherwise each channel moves by
// ((colour - dst) x c + 128) >> 8 and the result is opaque. Inline: it runs for every pixel of
// every glyph.
inline std::uint32_t blend_text_pixel(std::uint32_t dst, std::uint8_t c, std::uint32_t colour) {
  std::int32_t cov = c;
  if (cov < static_cast<std::int32_t>(kTextMinCoverage)) return dst;
  const std::int32_t a = static_cast<std::int32_t>(colour >> 24);
  if (a != 255) {
    if (cov * a < static_cast<std::int32_t>(kTextMinCoverageAlpha)) return dst;
    cov = (cov * a + 127) / 255;
  }
  if ((dst >> 24) == 0) return (colour & 0x00FFFFFFu) | (static_cast<std::uint32_t>(cov) << 24);
  if (cov > static_cast<std::int32_t>(kTextOpaqueCoverage)) return colour | 0xFF000000u;
  std::uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const auto sc = static_cast<std::int32_t>((colour >> shift) & 0xFF);
    const auto dc = static_cast<std::int32_t>((dst >> shift) & 0xFF);
    const std::int32_t v = std::clamp(dc + (((sc - dc) * cov + 128) >> 8), 0, 255);
    out |= static_cast<std::uint32_t>(v) << shift;
  }
  return out;
}

// ---- Shaped bitmaps

// With a translucent colour, coverage x colour alpha below this leaves the pixel unchanged;
// otherwise the coverage is scaled by the alpha. Coverage 0 never draws.
inline constexpr std::uint32_t kShapedMinCoverageAlpha = 128;

// Coverage `c` in `colour` over `dst`: full coverage or a fully transparent pixel takes the
// colour with the coverage as alpha; otherwise each channel is
// (colour x c + dst x (255 - c) + 127) / 255 and the result is opaque. The reference
// `blend_coverage` is tested against.
std::uint32_t blend_coverage_pixel(std::uint32_t dst, std::uint8_t c, std::uint32_t colour);

// Blends w x h coverage bytes in `colour` with the top-left at (x, y), inside `clip` and the
// surface.
void blend_coverage(Surface& surface, std::uint32_t w, std::uint32_t h,
                    std::span<const std::uint8_t> coverage, std::int32_t x, std::int32_t y,
                    std::uint32_t colour, Rect clip);

}  // namespace mirn::gfx
