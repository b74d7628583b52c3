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
  // Three-byte characters (kana, ideographs, Hangul) inline too, except after the lead bytes
  // E0 and ED, which narrow the range of the second byte.
  if (s.size() >= 3) {
    const auto b0 = static_cast<unsigned char>(s[0]), b1 = static_cast<unsigned char>(s[1]),
               b2 = static_cast<unsigned char>(s[2]);
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
      return {static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)), 3};
    }
  }
  return decode_utf8_char_slow(s);
}

}  // namespace mirn::gfx
