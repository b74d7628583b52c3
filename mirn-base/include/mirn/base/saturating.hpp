// Saturating arithmetic for counters, sizes and budgets: results clamp at the type's ends
// instead of wrapping.
#pragma once

#include <cmath>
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

// `v` converted to T toward zero, clamped to T's range; NaN gives 0. The limits are compared
// in F, so a float at or beyond 2^31 is the int32 maximum and never an out-of-range cast.
template <std::integral T, std::floating_point F>
inline T clamp_cast(F v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<F>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v >= static_cast<F>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// A wide integer, or a float toward zero (NaN as 0), as a signed 32-bit value clamped to its
// range: the coordinates and sizes text and pixels work in. No overload for narrower or unsigned
// types, so a call that would convert first does not compile.
constexpr std::int32_t clamp_i32(std::int64_t v) { return clamp_cast<std::int32_t>(v); }
inline std::int32_t clamp_i32(float v) { return clamp_cast<std::int32_t>(v); }

}  // namespace mirn::base
