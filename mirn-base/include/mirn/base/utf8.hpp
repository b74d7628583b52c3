// UTF-8 steps shared by every library: encoding one character, decoding one character from
// either end of a text, and validation. A malformed sequence decodes as U+FFFD covering its
// maximal invalid subpart (the WHATWG and Unicode recommendation), so decoding never stalls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace mirn::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Appends `c` as UTF-8; a surrogate or a value above U+10FFFF is written as U+FFFD.
inline void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 2);
  } else if (c < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (c >> 12)),
                       static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 4);
  }
}

// The number of bytes a lead byte announces: 1 for ASCII, 2..4 for a valid lead byte, 0 for a
// continuation byte or a byte that never starts a character (C0, C1, F5..FF).
constexpr std::size_t utf8_sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

constexpr bool is_utf8_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The out-of-line part of decode_utf8: every sequence that is not ASCII.
inline std::pair<char32_t, std::size_t> decode_utf8_slow(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (n == 0) return {0, 0};
  const unsigned char b = p[0];
  if (b < 0x80) return {b, 1};
  const std::size_t len = utf8_sequence_length(b);
  if (len == 0) return {kReplacementChar, 1};
  char32_t cp = b & (0x7F >> len);
  // The second byte's range narrows after E0, ED, F0 and F4 (overlongs, surrogates, > U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b == 0xE0) lo = 0xA0;
  if (b == 0xED) hi = 0x9F;
  if (b == 0xF0) lo = 0x90;
  if (b == 0xF4) hi = 0x8F;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (k >= n || p[k] < l || p[k] > h) return {kReplacementChar, k};
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  return {cp, len};
}

// Decodes one character at the start of `s` and its length in bytes (0 for an empty text).
inline std::pair<char32_t, std::size_t> decode_utf8(std::string_view s) {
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
  return decode_utf8_slow(s);
}

// Decodes the character that ends `s` and its length in bytes (0 for an empty text): the
// sequence that starts at the last lead byte when it reaches exactly the end (a malformed one
// as U+FFFD), otherwise the last byte alone as U+FFFD, so stepping back never skips a character.
inline std::pair<char32_t, std::size_t> decode_utf8_back(std::string_view s) {
  if (s.empty()) return {0, 0};
  const auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return {last, 1};
  std::size_t start = s.size() - 1;
  for (int steps = 0;
       start > 0 && steps < 3 && is_utf8_continuation(static_cast<std::uint8_t>(s[start]));
       ++steps) {
    --start;
  }
  const auto [cp, len] = decode_utf8_slow(s.substr(start));
  if (start + len == s.size()) return {cp, len};
  return {kReplacementChar, 1};
}

// The length of the longest prefix of `s` that is valid UTF-8.
inline std::size_t valid_utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const auto [cp, len] = decode_utf8_slow(s.substr(i));
    if (cp == kReplacementChar && !(len == 3 && s.compare(i, 3, "\xEF\xBF\xBD") == 0)) return i;
    i += len;
  }
  return i;
}

inline bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

// The largest cut point at most `limit` bytes into `s` that does not split a character: `s`
// itself when it is no longer than `limit`, else `limit` stepped back over continuation bytes
// (at most three, so an invalid tail still gives a cut).
inline std::size_t utf8_cut(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s.size();
  std::size_t cut = limit;
  for (int steps = 0;
       cut > 0 && steps < 3 && is_utf8_continuation(static_cast<std::uint8_t>(s[cut])); ++steps) {
    --cut;
  }
  return is_utf8_continuation(static_cast<std::uint8_t>(s[cut])) ? limit : cut;
}

// Decodes `s` whole into `out` as code points, U+FFFD for each maximal invalid subpart.
template <class Out>
inline void decode_utf8_all(std::string_view s, Out& out) {
  while (!s.empty()) {
    const auto [cp, len] = decode_utf8(s);
    out.push_back(cp);
    s.remove_prefix(len);
  }
}

// Returns `s` with every maximal invalid subpart replaced by U+FFFD.
inline std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const std::size_t ok = valid_utf8_prefix(s);
    out.append(s.data(), ok);
    s.remove_prefix(ok);
    if (s.empty()) break;
    const auto [cp, len] = decode_utf8_slow(s);
    append_utf8(out, cp);
    s.remove_prefix(len);
  }
  return out;
}

}  // namespace mirn::base
