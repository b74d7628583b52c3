// Breaking a text into lines for a pixel width, keeping the colour escapes each line needs.
//
// The engine has two line breakers; each serves its own callers:
// - wrap_text (here): the panes, choices and menus the session and the application draw line
//   by line with draw_text_line. Widths are those draw_text_line draws with: glyph-cache
//   advances, or for a line holding a shaped script (see text.hpp) its shaped width, measured
//   whole. Breaks at spaces, tabs, U+200B, U+3000 and around CJK characters.
// - break_lines_cjk (linebreak.hpp): text the session lays out for shaped drawing (translated
//   and complex-script text rendered with render_shaped_line), by shaped widths with the
//   fallback fonts and the Japanese and Chinese line-start rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/gfx/text/glyph.hpp"

namespace mirn::gfx {

struct WrappedLine {
  std::string text;              // with the colour escapes it needs; no font markup, LF or CR
  std::uint64_t char_count = 0;  // characters appended (escapes not counted)
  std::uint32_t colour = 0;      // 0xAABBGGRR the line starts with: the caller's colour
  std::uint32_t width = 0;       // pixels, as measured while breaking
  bool operator==(const WrappedLine&) const = default;
};

// Never empty. A maximum width below 2 acts as 1; size 0 means 10.
std::vector<WrappedLine> wrap_text(std::string_view text, std::int32_t max_width, FontSet& fonts,
                                   std::uint8_t size, std::uint32_t colour);

}  // namespace mirn::gfx
