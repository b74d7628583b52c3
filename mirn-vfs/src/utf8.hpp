// Small byte-level helpers shared by the storage sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirn::vfs::detail {

// The sequence length a lead byte starts (0 when it starts none) and the range its second byte
// must lie in; later bytes are 0x80..0xBF. This excludes overlong forms, surrogates and code
// points above U+10FFFF.
struct Utf8Lead {
  std::size_t len = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
};

inline Utf8Lead utf8_lead(std::uint8_t c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c >= 0xE0 && c <= 0xEF) return {3, c == 0xE0 ? std::uint8_t{0xA0} : std::uint8_t{0x80},
                                      c == 0xED ? std::uint8_t{0x9F} : std::uint8_t{0xBF}};
  if (c >= 0xF0 && c <= 0xF4) return {4, c == 0xF0 ? std::uint8_t{0x90} : std::uint8_t{0x80},
                                      c == 0xF4 ? std::uint8_t{0x8F} : std::uint8_t{0xBF}};
  return {};
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const auto [len, lo, hi] = utf8_lead(c);
    if (len == 0) return false;
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace mirn::vfs::detail
