// The input slots: the host's touches, pointer, wheel, keys, gamepad, axes, relative motion and
// soft-keyboard text onto the runtime's keys and bottom-screen touch.
#include <atomic>
#include <mutex>
#include <optional>

#include "mirn/plugin/host_text.hpp"
#include "mirn/plugin/input_map.hpp"
#include "mirn/plugin/protocol.hpp"
#include "plugin_handle.hpp"

namespace mirn::plugin {

namespace {

// The phases are cast to plain integers once here because tlmirn_pointer takes its phase as a
// number.
constexpr auto kPointerMove = static_cast<std::uint32_t>(PointerPhase::Move);
constexpr auto kPointerPress = static_cast<std::uint32_t>(PointerPhase::Press);
constexpr auto kPointerRelease = static_cast<std::uint32_t>(PointerPhase::Release);
constexpr auto kPointerCancel = static_cast<std::uint32_t>(PointerPhase::Cancel);

FramePoint rounded(const VirtualCursor& cursor) {
  return {frame_coordinate(cursor.x), frame_coordinate(cursor.y)};
}

// The position is kept unrounded, and rounding happens when a point is sent, so fractions survive
// between relative movements. Callers test for finite coordinates first; nothing here does.
void place_cursor(TLPluginHandle& h, float x, float y) {
  std::lock_guard lock(h.cursor_mutex);
  h.cursor = {true, x, y};
}

std::optional<CursorPoint> default_cursor_position(TLMIRNRuntime* rt) {
  TLMIRNInfo info{};
  if (tlmirn_get_info(rt, &info) != 0) return std::nullopt;
  return cursor_centre(info.layout, info.width, info.height);
}

// The point of a primary-button event without a usable position: the cursor, else the centre of
// the bottom screen (which then becomes the cursor), else the origin. The centre is asked of the
// runtime before the cursor mutex is taken: the runtime's lock is never awaited under it.
FramePoint cursor_or_default(TLPluginHandle& h) {
  {
    std::lock_guard lock(h.cursor_mutex);
    if (h.cursor.valid) return rounded(h.cursor);
  }
  const std::optional<CursorPoint> centre = default_cursor_position(h.runtime);
  std::lock_guard lock(h.cursor_mutex);
  // The lock was free during the query, so another thread may have placed the cursor meanwhile.
  // That real position wins over the centre.
  if (h.cursor.valid) return rounded(h.cursor);
  // With no centre to be had the cursor stays invalid, so the next event without a position asks
  // the runtime again.
  if (!centre) return {};
  h.cursor = {true, centre->x, centre->y};
  return rounded(h.cursor);
}

// Middle and secondary buttons act as keys and need no position, so they leave the cursor alone.
// Whatever other code arrives is handled as the primary button, which works the bottom-screen
// pointer.
void mouse_button(TLPluginHandle& h, const TLInputEvent& e) {
  const bool pressed = e.value != 0;
  if (e.code == kMouseButtonMiddle) {
    tlmirn_set_key(h.runtime, session::kKeyX, pressed);
    return;
  }
  if (e.code == kMouseButtonSecondary) {
    tlmirn_set_key(h.runtime, session::kKeyB, pressed);
    return;
  }
  FramePoint point;
  if (is_finite_point(e.x, e.y)) {
    place_cursor(h, e.x, e.y);
    point = {frame_coordinate(e.x), frame_coordinate(e.y)};
  } else {
    point = cursor_or_default(h);
  }
  if (pressed) {
    // Moves read this mask, so it has to follow presses and releases; a move after a press then
    // reports the primary button as held, which makes it a drag.
    h.pointer_buttons.fetch_or(kPrimaryButton);
    tlmirn_pointer(h.runtime, kPointerPress, point.x, point.y, kPrimaryButton);
  } else {
    h.pointer_buttons.fetch_and(~kPrimaryButton);
    tlmirn_pointer(h.runtime, kPointerRelease, point.x, point.y, kPrimaryButton);
  }
}

void axis(TLPluginHandle& h, const TLInputEvent& e) {
  KeyChanges changes;
  {
    std::lock_guard lock(h.axis_mutex);
    // The key changes are worked out against the stored axis state under its mutex and sent once
    // it is free, so the runtime is not waited for while the axis state is locked.
    changes = apply_axis_event(h.axis_state, e.code, e.amount);
  }
  for (const KeyChange& change : changes) tlmirn_set_key(h.runtime, change.key, change.pressed);
}

void relative_motion(TLPluginHandle& h, const TLInputEvent& e) {
  // Here x and y are distances to move by, not a position. A non-finite one would spoil the stored
  // cursor for later movements.
  if (!is_finite_point(e.x, e.y)) return;
  TLMIRNInfo info{};
  if (tlmirn_get_info(h.runtime, &info) != 0) return;
  std::optional<FramePoint> point;
  {
    std::lock_guard lock(h.cursor_mutex);
    point = move_virtual_cursor(h.cursor, e.x, e.y, info.layout, info.width, info.height);
  }
  if (point) {
    tlmirn_pointer(h.runtime, kPointerMove, point->x, point->y, h.pointer_buttons.load());
  }
}

// A non-zero value places the cursor and reports a move. Zero gives up whatever buttons are held,
// through a cancel instead of a release.
void cursor_place_or_release(TLPluginHandle& h, const TLInputEvent& e) {
  if (e.value != 0) {
    if (!is_finite_point(e.x, e.y)) return;
    place_cursor(h, e.x, e.y);
    tlmirn_pointer(h.runtime, kPointerMove, frame_coordinate(e.x), frame_coordinate(e.y),
                   h.pointer_buttons.load());
    return;
  }
  // The exchange reads and clears the mask in one step, so two threads releasing together send a
  // single cancel, and with no button held nothing is sent.
  if (h.pointer_buttons.exchange(0) == 0) return;
  FramePoint point;
  {
    std::lock_guard lock(h.cursor_mutex);
    if (h.cursor.valid) point = rounded(h.cursor);
  }
  tlmirn_pointer(h.runtime, kPointerCancel, point.x, point.y, 0);
}

void dispatch(TLPluginHandle& h, const TLInputEvent& e) {
  switch (static_cast<InputKind>(e.kind)) {
    case InputKind::PointerMove:
      if (!is_finite_point(e.x, e.y)) return;
      place_cursor(h, e.x, e.y);
      tlmirn_pointer(h.runtime, kPointerMove, frame_coordinate(e.x), frame_coordinate(e.y),
                     h.pointer_buttons.load());
      return;
    case InputKind::Touch: {
      const std::optional<TouchCall> call = decide_touch_event(e.value, e.x, e.y);
      if (!call) return;
      // A touch that carries a cursor position moves the shared cursor too, so a later mouse
      // button without coordinates lands where the touch was.
      if (call->cursor) place_cursor(h, call->cursor->x, call->cursor->y);
      tlmirn_touch(h.runtime, static_cast<std::uint32_t>(call->action), call->point.x,
                   call->point.y);
      return;
    }
    case InputKind::MouseButton:
      mouse_button(h, e);
      return;
    case InputKind::Wheel:  // forward is back through the text history
      // The sign alone counts: 0.5 and 3.0 both move one line, while zero and NaN match neither
      // branch.
      if (e.amount > 0.0f) {
        send_runtime_command(h, command_number(Command::HistoryLineUp), 1);
      } else if (e.amount < 0.0f) {
        send_runtime_command(h, command_number(Command::HistoryLineDown), 1);
      }
      return;
    case InputKind::Keyboard:
      // A mask of zero means the code has no key assigned, and the event is dropped.
      if (const session::KeyMask key = keyboard_key_map(e.code); key != 0) {
        tlmirn_set_key(h.runtime, key, e.value != 0);
      }
      return;
    case InputKind::Gamepad:
      if (const session::KeyMask key = gamepad_key_map(e.code); key != 0) {
        tlmirn_set_key(h.runtime, key, e.value != 0);
      }
      return;
    case InputKind::Axis:
      axis(h, e);
      return;
    case InputKind::Command:
      // Going through send_runtime_command keeps volumes, tap setting and step rate sent before
      // start, so that start can apply them.
      send_runtime_command(h, e.code, e.value);
      return;
    case InputKind::RelativeMotion:
      relative_motion(h, e);
      return;
    case InputKind::CursorPlace:
      cursor_place_or_release(h, e);
      return;
    case InputKind::Reserved:  // accepted without effect
    default:                   // kinds above CursorPlace are not events
      return;
  }
}

}  // namespace

void input_event_slot(TLPluginHandle* h, const TLInputEvent* event) noexcept {
  // The null test on the handle must come before called_from_log_callback, which takes a reference
  // to it.
  if (h == nullptr || event == nullptr || called_from_log_callback(*h)) return;
  try {
    dispatch(*h, *event);
  } catch (...) {
  }
}

void text_input_slot(TLPluginHandle* h, const char* utf8) noexcept {
  if (h == nullptr || called_from_log_callback(*h)) return;
  try {
    const std::optional<std::string_view> text = read_host_text(utf8, kTextInputReadLimit);
    if (!text) return;
    // The characters themselves do not reach the runtime: the text is reduced to a number of
    // presses, and that many PressA commands are sent.
    const std::uint32_t presses = count_text_input_presses(*text);
    for (std::uint32_t i = 0; i < presses; ++i) {
      send_runtime_command(*h, command_number(Command::PressA), 1);
    }
  } catch (...) {
  }
}

void release_input_slot(TLPluginHandle* h) noexcept {
  if (h == nullptr || called_from_log_callback(*h)) return;
  try {
    {
      std::lock_guard lock(h->axis_mutex);
      // The stored axis state has to be reset along with the runtime's keys. Otherwise the next
      // axis event would be compared with directions that tlmirn_clear_input has already let go.
      // The cursor position is kept.
      h->axis_state = AxisState{};
    }
    h->pointer_buttons.store(0);
    tlmirn_clear_input(h->runtime);
  } catch (...) {
  }
}

}  // namespace mirn::plugin
