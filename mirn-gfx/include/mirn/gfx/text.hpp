// Drawing one wrapped line of text into a surface (glyph by glyph, or shaped as a whole when it
// holds right-to-left text), and the box of each character for the text-layout export.
#pragma once

#include <cstdint>
#include <vector>

#include "mirn/gfx/glyph.hpp"
#include "mirn/gfx/surface.hpp"
#include "mirn/gfx/wrap.hpp"

namespace mirn::gfx {

// One character's box in surface pixels.
struct CharBox {
  std::uint32_t ch = 0;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const CharBox&) const = default;
};

struct LineBoxes {
  bool rtl = false;  // laid out as a right-to-left paragraph
  std::vector<CharBox> boxes;
  bool operator==(const LineBoxes&) const = default;
};

// Draws `line` with the pen starting at (clip.x, clip.y), inside the clip and the surface; with
// `typewriter` only the first `limit` characters appear. Size 0 means 10. Returns the
// horizontal distance drawn.
std::int32_t draw_text_line(Surface& surface, Rect clip, const WrappedLine& line, FontSet& fonts,
                            std::uint8_t size, bool typewriter, std::uint64_t limit);

// The boxes of the characters `draw_text_line` would draw in `rect`.
LineBoxes layout_line_boxes(Rect rect, const WrappedLine& line, FontSet& fonts, std::uint8_t size,
                            bool typewriter, std::uint64_t limit);

// The text blend rule for one pixel: glyph coverage `c` in `colour` (0xAABBGGRR) over `dst`.
std::uint32_t blend_text_pixel(std::uint32_t dst, std::uint8_t c, std::uint32_t colour);

}  // namespace mirn::gfx
