// Lexical helpers shared by the token routines and the line parser: the ASCII classes, quote
// stripping, and view forms of two token routines. Trimming is mirn-base's Unicode White_Space
// rule, which steps with mirn-base's UTF-8 decoding: a malformed sequence reads as one U+FFFD,
// which is no white space, so trimming stops at a bad sequence whatever its length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mirn/base/utf8.hpp"

namespace mirn::script::detail {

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
