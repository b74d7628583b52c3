// Lexical helpers shared by the token routines and the line parser: the Unicode White_Space test
// and trimming by it, the ASCII classes, quote stripping, and view forms of two token routines.
// Characters are stepped with mirn-base's UTF-8 decoding, which reads a malformed sequence as one
// U+FFFD covering its maximal invalid subpart. The lexical rules only ask which characters are
// white space, and U+FFFD is none, so trimming stops at a bad sequence whatever its length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mirn/base/utf8.hpp"

namespace mirn::script::detail {

constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `s` without its leading Unicode white space.
inline std::string_view trim_unicode_space_front(std::string_view s) {
  while (!s.empty()) {
    const auto [c, n] = base::decode_utf8(s);
    if (!is_unicode_space(c)) break;
    s.remove_prefix(n);
  }
  return s;
}

// `s` without its trailing Unicode white space.
inline std::string_view trim_unicode_space_back(std::string_view s) {
  while (!s.empty()) {
    const auto [c, n] = base::decode_utf8_back(s);
    if (!is_unicode_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

inline std::string_view trim_unicode_space(std::string_view s) {
  return trim_unicode_space_back(trim_unicode_space_front(s));
}

// The first character of `s` (not empty), U+FFFD when it is malformed.
inline char32_t first_char(std::string_view s) { return base::decode_utf8(s).first; }

inline bool is_ascii_space(char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The argument the way next_argument reads it, as a view into the cursor's text.
bool next_argument_view(std::string_view& cursor, std::string_view& out);

// clean_text_markup of `text` appended to `out`.
void append_clean_text_markup(std::string& out, std::string_view text);

// One pair of enclosing double quotes or apostrophes removed (texts of at least 2 bytes).
inline std::string_view strip_quotes(std::string_view s) {
  if (s.size() >= 2 &&
      ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\''))) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

}  // namespace mirn::script::detail
