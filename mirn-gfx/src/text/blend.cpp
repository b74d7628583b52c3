/*
 * Paints a coverage bitmap onto a surface in one colour, clipped to a rectangle and to the
 * surface. blend_coverage works out which part of the bitmap is visible and passes each nonzero
 * coverage value there to blend_coverage_pixel, which scales it by the colour's alpha and mixes
 * the channels.
 */
#include "mirn/gfx/text/blend.hpp"

#include <algorithm>

namespace mirn::gfx {

std::uint32_t blend_coverage_pixel(std::uint32_t dst, std::uint8_t c, std::uint32_t colour) {
  const std::uint32_t a = colour >> 24;
  std::uint32_t cov = c;
  if (cov == 0 || a == 0) return dst;
  if (a < 255) {
    if (cov * a < kShapedMinCoverageAlpha) return dst;
    cov = (cov * a + 127) / 255;
  }
  // A transparent pixel is not mixed with; it takes the colour, with the coverage as its alpha.
  if (cov == 255 || (dst >> 24) == 0) return (colour & 0x00FFFFFFu) | (cov << 24);
  std::uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t s = (colour >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
    // The weights add up to 255, so no clamp is needed: s = 255, d = 0 and cov = 128 give 128.
    out |= ((s * cov + d * (255 - cov) + 127) / 255) << shift;
  }
  return out;
}

void blend_coverage(Surface& surface, std::uint32_t w, std::uint32_t h,
                    std::span<const std::uint8_t> coverage, std::int32_t x, std::int32_t y,
                    std::uint32_t colour, Rect clip) {
  if (w == 0 || h == 0 || (colour >> 24) == 0) return;
  // Dividing avoids the wrap that w * h could suffer in 32 bits; w is nonzero by now.
  if (coverage.size() / w < h) return;
  const std::int64_t x0 = std::max<std::int64_t>(clip.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(clip.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{clip.x} + clip.w, surface.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{clip.y} + clip.h, surface.height);
  if (x1 <= x0 || y1 <= y0) return;
  // Bounds in bitmap columns: x = -3 with x0 = 0 starts at column 3.
  const std::int64_t c0 = std::max<std::int64_t>(x0 - x, 0), c1 = std::min<std::int64_t>(w, x1 - x);
  const std::int64_t r0 = std::max<std::int64_t>(y0 - y, 0), r1 = std::min<std::int64_t>(h, y1 - y);
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint8_t* src = coverage.data() + r * w;
    std::uint32_t* dst = surface.pixels.data() + (y + r) * std::int64_t{surface.width};
    for (std::int64_t c = c0; c < c1; ++c) {
      if (src[c] != 0) dst[x + c] = blend_coverage_pixel(dst[x + c], src[c], colour);
    }
  }
}

}  // namespace mirn::gfx
