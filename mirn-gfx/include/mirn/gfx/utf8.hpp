// UTF-8 stepping shared by the text modules: one character at a time, a malformed sequence
// read as U+FFFD covering its maximal invalid subpart.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace mirn::gfx {

std::pair<char32_t, std::size_t> decode_utf8_char_slow(std::string_view s);

// Decodes one character at the start of `s` and its length in bytes (0 for an empty text).
inline std::pair<char32_t, std::size_t> decode_utf8_char(std::string_view s) {
  if (!s.empty() && static_cast<unsigned char>(s[0]) < 0x80) {
    return {static_cast<char32_t>(s[0]), 1};
  }
  return decode_utf8_char_slow(s);
}

}  // namespace mirn::gfx
