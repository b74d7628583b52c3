/*
 * Decodes the first UTF-8 character of a string and tells how many bytes it takes. An ill-formed
 * sequence gives U+FFFD with the length of its valid start, at least 1, so a caller can always
 * move on; empty input gives length 0.
 */
#include "mirn/gfx/utf8.hpp"

namespace mirn::gfx {

std::pair<char32_t, std::size_t> decode_utf8_char_slow(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (n == 0) return {0, 0};
  const unsigned char b = p[0];
  if (b < 0x80) return {b, 1};
  int len;
  char32_t cp;
  // Bounds of the second byte, narrowed below to refuse overlong forms, surrogates and values past
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1};
  }
  for (int k = 1; k < len; ++k) {
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (static_cast<std::size_t>(k) >= n || p[k] < l || p[k] > h) return {0xFFFD, static_cast<std::size_t>(k)};
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  return {cp, static_cast<std::size_t>(len)};
}

}  // namespace mirn::gfx
