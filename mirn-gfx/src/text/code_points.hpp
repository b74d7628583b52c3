// A text as code points, and the Unicode white space, for the text modules. Private to the
// library.
#pragma once

#include <string_view>
#include <vector>

#include "mirn/base/utf8.hpp"

namespace mirn::gfx::detail {

// The code points of `text`, U+FFFD for each maximal invalid subpart.
inline std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  base::decode_utf8_all(text, out);
  return out;
}

// The Unicode White_Space characters.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace mirn::gfx::detail
