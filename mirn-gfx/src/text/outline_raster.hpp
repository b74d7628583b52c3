// The outline rasterizer shared by the glyph cache and shaped rendering: signed area
// accumulated per pixel, its absolute value as coverage. Private to the library.
#pragma once

#include <cstdint>
#include <vector>

#include "mirn/gfx/text/font.hpp"

namespace mirn::gfx::detail {

// Rasterises outline segments in font units into width x height coverage bytes, row-major, top
// row first: each point (x, y) goes to (x * f - left, -y * f - top), and each pixel's coverage is
// trunc(min(|accumulated area| * 255, 255)). Curves become line pieces; whatever falls outside
// the area is clipped (ink right of it still counts for the pixels left of it).
std::vector<std::uint8_t> rasterize_outline(const std::vector<OutlineSegment>& segments, float f,
                                            std::int32_t left, std::int32_t top,
                                            std::uint32_t width, std::uint32_t height);

}  // namespace mirn::gfx::detail
