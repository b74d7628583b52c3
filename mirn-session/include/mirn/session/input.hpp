// The input of one engine step as the screens and the story see it: the handheld's key set as
// bits, the touch point on the bottom screen, and the local date and time handed to each step.
#pragma once

#include <cstdint>

#include "mirn/base/screen_geometry.hpp"

namespace mirn::session {

// A set of keys, one bit each.
using KeyMask = std::uint16_t;

inline constexpr KeyMask kKeyA = 1;
inline constexpr KeyMask kKeyB = 2;
inline constexpr KeyMask kKeySelect = 4;
inline constexpr KeyMask kKeyStart = 8;
inline constexpr KeyMask kKeyRight = 16;
inline constexpr KeyMask kKeyLeft = 32;
inline constexpr KeyMask kKeyUp = 64;
inline constexpr KeyMask kKeyDown = 128;
inline constexpr KeyMask kKeyR = 256;
inline constexpr KeyMask kKeyL = 512;
inline constexpr KeyMask kKeyX = 1024;
inline constexpr KeyMask kKeyY = 2048;
// Held or pressed like a key while the bottom screen is touched.
inline constexpr KeyMask kKeyTouch = 4096;

inline constexpr KeyMask kDirectionKeys = kKeyRight | kKeyLeft | kKeyUp | kKeyDown;

struct InputState {
  bool touch_down = false;  // the bottom screen is touched now
  std::int32_t touch_x = 0;
  std::int32_t touch_y = 0;
  KeyMask pressed = 0;  // keys (and the touch bit) that went down in this step
  KeyMask held = 0;     // keys (and the touch bit) down in this step
  KeyMask repeat = 0;   // direction keys repeating in this step

  bool operator==(const InputState&) const = default;
};

// The keys that act in this step: the newly pressed ones and the repeating directions.
constexpr KeyMask active_keys(const InputState& input) { return input.pressed | input.repeat; }

// Whether the step holds a touch on a point of the bottom screen: the touch bit held, the screen
// touched, and the point inside the screen (0..255 x 0..191). (0, 0) never counts, so an unset
// point is no touch.
constexpr bool has_valid_touch(const InputState& input) {
  constexpr std::int32_t kLastColumn = base::kScreenWidth - 1;
  constexpr std::int32_t kLastRow = base::kScreenHeight - 1;
  return (input.held & kKeyTouch) != 0 && input.touch_down && input.touch_x <= kLastColumn &&
         input.touch_y <= kLastRow && (input.touch_x | input.touch_y) > 0;
}

// Whether the touch began in this step (and is valid).
constexpr bool has_new_touch(const InputState& input) {
  return has_valid_touch(input) && (input.pressed & kKeyTouch) != 0;
}

// The local date and time handed to every step (save dates, clocks on screens).
struct LocalDateTime {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;

  bool operator==(const LocalDateTime&) const = default;
};

}  // namespace mirn::session
