// Drawing one wrapped line of text into a surface, and the box of each character for the
// text-layout export. A line is drawn glyph by glyph from the FontSet's glyph cache (with
// blend_text_pixel), unless it holds a strong right-to-left character or a character of a
// script the glyph cache cannot draw correctly (the Indic scripts, Thai, Lao, Khmer, Myanmar,
// Tibetan): such a line is shaped as a whole with the fallback fonts and blended in one colour
// (with blend_coverage), and drawn glyph by glyph only when it cannot be shaped.
#pragma once

#include <cstdint>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/blend.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/gfx/text/wrap.hpp"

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

}  // namespace mirn::gfx
