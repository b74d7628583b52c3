// Small UTF-8 helpers for the lexer: stepping over characters at either end of a text and the
// Unicode White_Space test. Invalid bytes decode as one U+FFFD each and are never white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirn::script::detail {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at the start of `s` (not empty); `len` receives its byte length.
inline char32_t decode_front(std::string_view s, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t n;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  if (s.size() < n) return kReplacement;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  len = n;
  return cp;
}

// Decodes the character that ends `s` (not empty); `len` receives its byte length.
inline char32_t decode_back(std::string_view s, std::size_t& len) {
  // Find the lead byte of the last sequence (at most 4 bytes back), then check it reaches the end.
  std::size_t start = s.size() - 1;
  std::size_t steps = 0;
  while (start > 0 && steps < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
    ++steps;
  }
  std::size_t n = 0;
  const char32_t cp = decode_front(s.substr(start), n);
  if (start + n == s.size() && cp != kReplacement) {
    len = n;
    return cp;
  }
  len = 1;
  const auto last = static_cast<unsigned char>(s.back());
  return last < 0x80 ? last : kReplacement;
}

constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

inline std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      if (!is_unicode_space(b)) break;
      s.remove_prefix(1);
      continue;
    }
    std::size_t n = 0;
    if (!is_unicode_space(decode_front(s, n))) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s.back());
    if (b < 0x80) {
      if (!is_unicode_space(b)) break;
      s.remove_suffix(1);
      continue;
    }
    std::size_t n = 0;
    if (!is_unicode_space(decode_back(s, n))) break;
    s.remove_suffix(n);
  }
  return s;
}

inline void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Views and split helpers shared by the lexer and the parser.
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
