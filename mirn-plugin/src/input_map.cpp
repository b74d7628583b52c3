/*
 * Translates raw host input into the session's terms: key codes to key masks, axis positions to
 * key presses and releases, pointer movement and touches to whole frame pixels, and typed text to
 * a number of presses. The functions hold no state of their own; axis and cursor state belong to
 * the caller and are updated in place. Unknown codes give 0 or no changes, and non-finite
 * coordinates are stopped before they are rounded.
 */
#include "mirn/plugin/input_map.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "mirn/base/saturating.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/plugin/host_text.hpp"

namespace mirn::plugin {

static_assert(kTextInputReadLimit == kMaxTextInputBytes + 1,
              "one byte beyond the longest text tells a longer one");

namespace {

using namespace session;

constexpr float kAxisThreshold = 0.5f;

struct Directions {
  bool left, right, up, down;
};

// An axis code and the directions its low and high ends hold.
struct AxisFields {
  std::int32_t code;
  bool AxisState::* low;
  bool AxisState::* high;
};

constexpr AxisFields kAxes[] = {
    {0, &AxisState::x_left, &AxisState::x_right},           // AXIS_X
    {1, &AxisState::y_up, &AxisState::y_down},              // AXIS_Y
    {15, &AxisState::hat_x_left, &AxisState::hat_x_right},  // AXIS_HAT_X
    {16, &AxisState::hat_y_up, &AxisState::hat_y_down},     // AXIS_HAT_Y
};

// Stick and hat are merged per direction, so a direction counts as held while either one holds it.
Directions combined(const AxisState& s) {
  return {s.x_left || s.hat_x_left, s.x_right || s.hat_x_right, s.y_up || s.hat_y_up,
          s.y_down || s.hat_y_down};
}

}  // namespace

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3; the callers here check for finite
// values first.
std::int32_t frame_coordinate(float v) {
  return base::clamp_cast<std::int32_t>(std::round(static_cast<double>(v)));
}

bool is_finite_point(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

KeyMask keyboard_key_map(std::int32_t usage) {
  if (usage < 6 || usage > 229) return 0;
  switch (usage) {
    case 0x1D:  // Z
    case 0x28:  // Enter
    case 0x2C:  // Space
      return kKeyA;
    case 0x1B:  // X
    case 0x29:  // Escape
    case 0x2A:  // Backspace
      return kKeyB;
    case 0x35:  // grave accent
    case 0x3A:  // F1
      return kKeySelect;
    case 0x10:  // M
    case 0x2B:  // Tab
      return kKeyStart;
    case 0x4F:  // Right Arrow
    case 0x4E:  // Page Down
      return kKeyRight;
    case 0x50:  // Left Arrow
    case 0x4B:  // Page Up
      return kKeyLeft;
    case 0x52:  // Up Arrow
      return kKeyUp;
    case 0x51:  // Down Arrow
      return kKeyDown;
    case 0x08:  // E
    case 0xE5:  // Right Shift
      return kKeyR;
    case 0x14:  // Q
    case 0xE1:  // Left Shift
      return kKeyL;
    case 0x16:  // S
      return kKeyX;
    case 0x06:  // C
    case 0xE0:  // Left Control
    case 0xE4:  // Right Control
      return kKeyY;
    default:
      return 0;
  }
}

// Two numberings share the switch: 0 to 11, and Android key codes from 19 up. Other codes,
// negative ones too, give 0.
KeyMask gamepad_key_map(std::int32_t code) {
  if (code > 109) return 0;
  switch (code) {
    case 0:
    case 96:  // BUTTON_A
      return kKeyA;
    case 1:
    case 97:  // BUTTON_B
      return kKeyB;
    case 2:
    case 99:  // BUTTON_X
      return kKeyX;
    case 3:
    case 100:  // BUTTON_Y
      return kKeyY;
    case 4:
    case 102:  // BUTTON_L1
      return kKeyL;
    case 5:
    case 103:  // BUTTON_R1
      return kKeyR;
    case 6:
    case 109:  // BUTTON_SELECT
      return kKeySelect;
    case 7:
    case 108:  // BUTTON_START
      return kKeyStart;
    case 8:
    case 19:  // DPAD_UP
      return kKeyUp;
    case 9:
    case 20:  // DPAD_DOWN
      return kKeyDown;
    case 10:
    case 21:  // DPAD_LEFT
      return kKeyLeft;
    case 11:
    case 22:  // DPAD_RIGHT
      return kKeyRight;
    default:
      return 0;
  }
}

// Reports only changes of the merged directions. With the hat and the stick both held left,
// centring the stick changes nothing; the left release comes when the hat lets go too. One event
// moves one axis, so at most two changes result, as when a stick jumps from -1 to 1: left
// released, then right pressed.
KeyChanges apply_axis_event(AxisState& state, std::int32_t code, float amount) {
  const auto axis = std::find_if(std::begin(kAxes), std::end(kAxes),
                                 [code](const AxisFields& a) { return a.code == code; });
  if (axis == std::end(kAxes)) return {};
  const Directions before = combined(state);
  // Both ends are rewritten from the new amount, and exactly 0.5 counts as held. A NaN fails both
  // comparisons and so releases the axis.
  state.*axis->low = amount <= -kAxisThreshold;
  state.*axis->high = amount >= kAxisThreshold;
  const Directions after = combined(state);
  KeyChanges changes;
  const auto note = [&](bool was, bool is, KeyMask key) {
    if (was != is) changes.items[changes.count++] = KeyChange{key, is};
  };
  note(before.left, after.left, kKeyLeft);
  note(before.right, after.right, kKeyRight);
  note(before.up, after.up, kKeyUp);
  note(before.down, after.down, kKeyDown);
  return changes;
}

// A 1280x720 frame gives (960, 360) side by side and (640, 540) stacked.
std::optional<CursorPoint> cursor_centre(std::uint32_t layout, std::uint32_t width,
                                         std::uint32_t height) {
  if (width < 1 || height < 1) return std::nullopt;
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  switch (base::layout_from_word(layout)) {
    case base::LayoutMode::SideBySide:  // the right half
      return CursorPoint{0.75f * w, 0.5f * h};
    case base::LayoutMode::TopOnly:  // the whole frame
      return CursorPoint{0.5f * w, 0.5f * h};
    case base::LayoutMode::Stacked:  // the lower half
      break;
  }
  return CursorPoint{0.5f * w, 0.75f * h};
}

std::optional<FramePoint> move_virtual_cursor(VirtualCursor& cursor, float dx, float dy,
                                              std::uint32_t layout, std::uint32_t width,
                                              std::uint32_t height) {
  // Checked before the cursor is touched: a NaN would pass through the clamp and stay in the
  // stored position.
  if (!is_finite_point(dx, dy)) return std::nullopt;
  const auto centre = cursor_centre(layout, width, height);
  if (!centre) return std::nullopt;
  if (!cursor.valid) {
    cursor = VirtualCursor{true, centre->x, centre->y};
  }
  // cursor_centre has refused a zero size, so the unsigned subtraction cannot wrap.
  const float max_x = static_cast<float>(width - 1);
  const float max_y = static_cast<float>(height - 1);
  // The stored position keeps its fraction, so slow movement adds up: from 100, steps of 0.4
  // report 100, 101, 101.
  cursor.x = std::clamp(cursor.x + dx, 0.0f, max_x);
  cursor.y = std::clamp(cursor.y + dy, 0.0f, max_y);
  return FramePoint{frame_coordinate(cursor.x), frame_coordinate(cursor.y)};
}

std::optional<TouchCall> decide_touch_event(std::int32_t value, float x, float y) {
  // Values other than 1, 2 and 3 count as up.
  TouchAction action = TouchAction::Up;
  if (value == 1) action = TouchAction::Down;
  if (value == 2) action = TouchAction::Move;
  if (value == 3) action = TouchAction::Cancel;
  // A down or move without a usable position is dropped, but an up must still end the touch, so it
  // becomes a cancel.
  if (!is_finite_point(x, y)) {
    if (action == TouchAction::Down || action == TouchAction::Move) return std::nullopt;
    return TouchCall{TouchAction::Cancel, FramePoint{}, std::nullopt};
  }
  return TouchCall{action, FramePoint{frame_coordinate(x), frame_coordinate(y)}, CursorPoint{x, y}};
}

std::uint32_t count_text_input_presses(std::string_view text) {
  if (text.empty() || text.size() > kMaxTextInputBytes || !base::is_valid_utf8(text)) return 0;
  std::uint32_t presses = 0;
  // Bytes below 0x80 are whole characters in valid UTF-8, so bytes can be compared directly.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n') {
      ++presses;
    } else if (c == '\r') {
      ++presses;
      // A carriage return and its line feed are one press, so "a\r\nb c" counts two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return presses;
}

}  // namespace mirn::plugin
