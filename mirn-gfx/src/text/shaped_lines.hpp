// Which lines draw_text_line draws shaped as a whole rather than glyph by glyph, and the width
// such a line is drawn with, so that measuring and wrapping agree with drawing. Private to the
// library.
#pragma once

#include <cstdint>
#include <string_view>

#include "mirn/gfx/text/font_set.hpp"

namespace mirn::gfx::detail {

// A character of a left-to-right script the glyph cache cannot draw correctly (vowel signs
// before their consonant, stacked marks): the Indic scripts from Devanagari to Sinhala with
// their extensions, Thai, Lao, Tibetan, Myanmar and Khmer.
constexpr bool is_shaped_script(char32_t c) {
  if (c < 0x0900) return false;
  if (c < 0x1A00) {
    return c < 0x10A0 || (c >= 0x1780 && c < 0x1800) || c >= 0x19E0;
  }
  return (c >= 0x1CD0 && c < 0x1D00) || (c >= 0xA8E0 && c < 0xA900) ||
         (c >= 0xA9E0 && c < 0xAA00) || (c >= 0xAA60 && c < 0xAA80);
}

// Whether `text` holds a character of a shaped script outside its markup.
bool holds_shaped_script(std::string_view text);

// Whether draw_text_line takes the shaped path for `text`: it holds a strong right-to-left
// character (markup included) or a character of a shaped script (outside markup, which is
// never drawn or measured).
bool draws_shaped(std::string_view text);

// The width draw_text_line returns for a whole line of `text` on the shaped path: its shaped
// advance, or the glyph-by-glyph width when it cannot be shaped. Markup, LF and CR count
// nothing.
std::uint32_t shaped_text_width(FontSet& fonts, std::string_view text, std::uint8_t size);

}  // namespace mirn::gfx::detail
