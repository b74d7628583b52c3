// Drawing steps the text pane and the choice list share.
#pragma once

#include <cstdint>

#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/font_set.hpp"
#include "mirn/gfx/text/wrap.hpp"

namespace mirn::session::detail {

// Fills the rectangle, clipped to the surface, by plain stores (no blending, alpha as given).
void store_rect(gfx::Surface& surface, gfx::Rect rect, std::uint32_t colour);

// Draws `line` starting in `colour` instead of its own start colour. `scratch` holds the copy
// this needs, reused from line to line.
void draw_line_in_colour(gfx::Surface& surface, gfx::Rect clip, const gfx::WrappedLine& line,
                         std::uint32_t colour, gfx::FontSet& fonts, std::uint8_t size,
                         bool typewriter, std::uint64_t limit, gfx::WrappedLine& scratch);

// The choice cursor for a line whose top is `top`: the texture's area 0, 48, 16 x 16 at
// (x, top - 2), or without it a right-pointing fan of nine rows from top + 2 at x + 4, stored
// in `colour`.
void draw_choice_cursor(gfx::Surface& surface, std::int32_t x, std::int64_t top,
                        std::uint32_t colour, const gfx::Surface* texture);

}  // namespace mirn::session::detail
