// UTF-16 code units from bytes, and UTF-16 text to UTF-8. Lone surrogates become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "mirn/base/utf8.hpp"

namespace mirn::base {

enum class ByteOrder : std::uint8_t { Little, Big };

// What a final odd byte of UTF-16 input means: readers of setting files drop it, the script
// decoders (which follow the WHATWG decoder) report it as one U+FFFD.
enum class OddTrailingByte : std::uint8_t { Drop, Replace };

constexpr char16_t utf16_unit(const std::uint8_t* p, ByteOrder order) {
  return order == ByteOrder::Little ? static_cast<char16_t>(p[0] | (p[1] << 8))
                                    : static_cast<char16_t>((p[0] << 8) | p[1]);
}

constexpr bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends the UTF-8 form of UTF-16 `bytes` to `out`. A high surrogate followed by a low one is
// one character; any other surrogate is U+FFFD, and the unit after an unpaired high surrogate is
// decoded afresh. Returns false when a replacement was written.
inline bool append_utf16_as_utf8(std::string& out, std::span<const std::uint8_t> bytes,
                                 ByteOrder order, OddTrailingByte odd) {
  bool clean = true;
  const std::size_t units = bytes.size() / 2;
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = utf16_unit(p + 2 * i, order);
    if (!is_high_surrogate(u) && !is_low_surrogate(u)) {
      append_utf8(out, u);
    } else if (is_high_surrogate(u) && i + 1 < units &&
               is_low_surrogate(utf16_unit(p + 2 * i + 2, order))) {
      const char32_t lo = utf16_unit(p + 2 * i + 2, order);
      append_utf8(out, 0x10000 + (((u & 0x3FF) << 10) | (lo & 0x3FF)));
      ++i;
    } else {
      append_utf8(out, kReplacementChar);
      clean = false;
    }
  }
  if (bytes.size() % 2 != 0 && odd == OddTrailingByte::Replace) {
    append_utf8(out, kReplacementChar);
    clean = false;
  }
  return clean;
}

}  // namespace mirn::base
