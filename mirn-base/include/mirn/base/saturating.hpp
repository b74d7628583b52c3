// Saturating arithmetic for counters, sizes and budgets: results clamp at the type's ends
// instead of wrapping.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace mirn::base {

template <std::unsigned_integral T>
constexpr T sat_add(T a, T b) {
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max()
                                               : static_cast<T>(a + b);
}

template <std::unsigned_integral T>
constexpr T sat_sub(T a, T b) {
  return b > a ? T{0} : static_cast<T>(a - b);
}

template <std::unsigned_integral T>
constexpr T sat_mul(T a, T b) {
  if (a != 0 && b > std::numeric_limits<T>::max() / a) return std::numeric_limits<T>::max();
  return static_cast<T>(a * b);
}

template <std::unsigned_integral T>
constexpr void sat_inc(T& counter) {
  if (counter != std::numeric_limits<T>::max()) ++counter;
}

// Signed saturating addition, without ever overflowing on the way.
template <std::signed_integral T>
constexpr T sat_add(T a, T b) {
  if (b > 0 && a > std::numeric_limits<T>::max() - b) return std::numeric_limits<T>::max();
  if (b < 0 && a < std::numeric_limits<T>::min() - b) return std::numeric_limits<T>::min();
  return static_cast<T>(a + b);
}

// `v` converted to T, clamped to T's range.
template <std::integral T, std::integral U>
constexpr T clamp_cast(U v) {
  if (std::cmp_less(v, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (std::cmp_greater(v, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace mirn::base
