// The host's input in the handheld's terms, as far as it needs no runtime: frame coordinates,
// keyboard usages and gamepad buttons as keys, the axes' direction state, the virtual cursor,
// the touch event's action and the soft-keyboard text's presses. Nothing here allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mirn/session/input.hpp"

namespace mirn::plugin {

// A frame coordinate as an integer: rounded half away from zero, saturating at the int32
// range; NaN gives 0.
std::int32_t frame_coordinate(float v);

// Neither coordinate infinite nor NaN.
bool is_finite_point(float x, float y);

// The key of a USB HID keyboard usage; 0 for every usage not mapped (below 6 and above 229
// never are).
session::KeyMask keyboard_key_map(std::int32_t usage);

// The key of a gamepad button: the engine's own numbers 0 to 11 or an Android key code; 0 for
// every other code (above 109 never are).
session::KeyMask gamepad_key_map(std::int32_t code);

struct KeyChange {
  session::KeyMask key = 0;
  bool pressed = false;

  bool operator==(const KeyChange&) const = default;
};

// At most four key changes, in the order they are to be sent.
struct KeyChanges {
  std::array<KeyChange, 4> items{};
  std::size_t count = 0;

  const KeyChange* begin() const { return items.data(); }
  const KeyChange* end() const { return items.data() + count; }
};

// The directions the stick and the hat hold, each past the 0.5 threshold.
struct AxisState {
  bool x_left = false;
  bool x_right = false;
  bool hat_x_left = false;
  bool hat_x_right = false;
  bool y_up = false;
  bool y_down = false;
  bool hat_y_up = false;
  bool hat_y_down = false;

  bool operator==(const AxisState&) const = default;
};

// Applies one axis event (Android motion axes 0 X, 1 Y, 15 hat X, 16 hat Y; other codes change
// nothing) and returns the changes of the combined directions, in the order Left, Right, Up,
// Down. A direction is held while the stick or the hat holds it.
KeyChanges apply_axis_event(AxisState& state, std::int32_t code, float amount);

struct CursorPoint {
  float x = 0.0f;
  float y = 0.0f;

  bool operator==(const CursorPoint&) const = default;
};

// The pointer's place in frame pixels; invalid until the first positioned pointer event.
struct VirtualCursor {
  bool valid = false;
  float x = 0.0f;
  float y = 0.0f;
};

// The centre of the bottom screen in a frame of `width` x `height` for a layout (1 side by side,
// 2 top only, any other stacked); none when a side is below 1.
std::optional<CursorPoint> cursor_centre(std::uint32_t layout, std::uint32_t width,
                                         std::uint32_t height);

struct FramePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const FramePoint&) const = default;
};

// Moves the cursor by a relative motion inside the frame, starting from the centre when it is
// not valid yet, and returns where the pointer now is. Nothing changes, and none is returned,
// for a motion that is not finite or a frame with a side below 1.
std::optional<FramePoint> move_virtual_cursor(VirtualCursor& cursor, float dx, float dy,
                                              std::uint32_t layout, std::uint32_t width,
                                              std::uint32_t height);

enum class TouchAction : std::uint32_t { Down = 0, Move = 1, Up = 2, Cancel = 3 };

// What one touch event asks for: the action at a point, and where the cursor is to be placed.
struct TouchCall {
  TouchAction action = TouchAction::Down;
  FramePoint point;
  std::optional<CursorPoint> cursor;

  bool operator==(const TouchCall&) const = default;
};

// The touch event's call: value 1 down, 2 move, 3 cancel, any other up. Without a finite point
// a down or a move is ignored (none), and an up becomes a cancel: a point made up from a
// non-finite one could land on the top screen and press a key.
std::optional<TouchCall> decide_touch_event(std::int32_t value, float x, float y);

// Longer soft-keyboard texts are ignored.
inline constexpr std::size_t kMaxTextInputBytes = 4096;

// How many times soft-keyboard text presses A: once for each space, line feed, carriage return,
// or carriage return followed by line feed. 0 for text that is empty, longer than 4096 bytes or
// not valid UTF-8.
std::uint32_t count_text_input_presses(std::string_view text);

}  // namespace mirn::plugin
