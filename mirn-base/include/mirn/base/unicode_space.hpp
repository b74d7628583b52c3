// Unicode White_Space: the one rule for trimming text that people type or that scripts show.
#pragma once

#include <string_view>

#include "mirn/base/utf8.hpp"

namespace mirn::base {

// TAB, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` without its leading white space; a malformed sequence is never white space.
inline std::string_view trim_unicode_white_space_front(std::string_view text) {
  while (!text.empty()) {
    const auto [c, len] = decode_utf8(text);
    if (!is_unicode_white_space(c)) break;
    text.remove_prefix(len);
  }
  return text;
}

// `text` without its trailing white space; a malformed sequence is never white space.
inline std::string_view trim_unicode_white_space_back(std::string_view text) {
  while (!text.empty()) {
    const auto [c, len] = decode_utf8_back(text);
    if (!is_unicode_white_space(c)) break;
    text.remove_suffix(len);
  }
  return text;
}

// `text` without white space at either end.
inline std::string_view trim_unicode_white_space(std::string_view text) {
  return trim_unicode_white_space_back(trim_unicode_white_space_front(text));
}

}  // namespace mirn::base
