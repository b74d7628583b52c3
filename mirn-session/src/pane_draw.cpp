/*
 * Draws into a surface's pixel vector: a solid rectangle, a text line with another start colour,
 * and the choice cursor. Coordinates are summed in 64 bits, so a position near the 32-bit limits
 * does not wrap before it is clipped. Where pixels are stored here and not through a gfx call, a
 * vector smaller than width times height means that nothing is drawn.
 */
#include "pane_draw.hpp"

#include <algorithm>

#include "mirn/base/saturating.hpp"
#include "mirn/gfx/text/text.hpp"

namespace mirn::session::detail {

void store_rect(gfx::Surface& surface, gfx::Rect rect, std::uint32_t colour) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{rect.x} + rect.w, surface.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{rect.y} + rect.h, surface.height);
  // Also keeps std::fill from a reversed range: on a surface 240 wide, x = 250 and w = 10 give x0
  // = 250 but x1 = 240.
  if (x1 <= x0 || y1 <= y0) return;
  if (surface.pixels.size() < std::size_t{surface.width} * surface.height) return;
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint32_t* row = surface.pixels.data() + y * std::int64_t{surface.width};
    std::fill(row + x0, row + x1, colour);
  }
}

void draw_line_in_colour(gfx::Surface& surface, gfx::Rect clip, const gfx::WrappedLine& line,
                         std::uint32_t colour, gfx::FontSet& fonts, std::uint8_t size,
                         bool typewriter, std::uint64_t limit, gfx::WrappedLine& scratch) {
  if (line.colour == colour) {
    gfx::draw_text_line(surface, clip, line, fonts, size, typewriter, limit);
    return;
  }
  scratch.text.assign(line.text);
  scratch.char_count = line.char_count;
  scratch.width = line.width;
  scratch.colour = colour;
  gfx::draw_text_line(surface, clip, scratch, fonts, size, typewriter, limit);
}

void draw_choice_cursor(gfx::Surface& surface, std::int32_t x, std::int64_t top,
                        std::uint32_t colour, const gfx::Surface* texture) {
  if (texture != nullptr) {
    gfx::blit(surface, *texture, {0, 48, 16, 16}, x, base::clamp_i32(top - 2));
    return;
  }
  static constexpr std::int32_t kWidths[9] = {1, 3, 5, 7, 9, 7, 5, 3, 1};
  if (surface.pixels.size() < std::size_t{surface.width} * surface.height) return;
  for (std::int64_t row = 0; row < 9; ++row) {
    const std::int64_t y = top + 2 + row;
    // Clipping row by row lets a cursor partly outside show its rest: top = -5 puts rows 0 to 2 at
    // y = -3 to -1, so row 3 is the first one stored.
    if (y < 0 || y >= surface.height) continue;
    for (std::int64_t dx = 0; dx < kWidths[row]; ++dx) {
      const std::int64_t px = std::int64_t{x} + 4 + dx;
      if (px < 0 || px >= surface.width) continue;
      surface.pixels[static_cast<std::size_t>(y * surface.width + px)] = colour;
    }
  }
}

}  // namespace mirn::session::detail
