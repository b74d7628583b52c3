// Small readers behind the value words: ASCII lower-casing and strict decimal integers.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace mirn::plugin::detail {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An optional "+" or "-" followed by one or more ASCII digits and nothing else, within T.
template <std::signed_integral T>
std::optional<T> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated towards the negative end, which holds one more value than the positive end.
  T value = 0;
  constexpr T kMin = std::numeric_limits<T>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 - digit);
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return static_cast<T>(-value);
}

}  // namespace mirn::plugin::detail
