// The runtime's side of touches and the pointer: which screen a point is on, and the rule by
// which a short tap on the bottom screen advances waiting text.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "mirn/app/app.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/plugin/input_map.hpp"
#include "mirn/plugin/protocol.hpp"
#include "mirn/session/story.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {

namespace {

using session::kKeyA;
using session::kKeyL;
using session::kKeyR;

// A tap lies above the toolbar (up to base::kTextAreaLastRow) and moves at most this far.
constexpr std::int64_t kTapSlack = 6;
// A screen's sides in the signed arithmetic of host points.
constexpr std::int64_t kScreenWidth = base::kScreenWidth;
constexpr std::int64_t kScreenHeight = base::kScreenHeight;

bool gameplay_on_top(const TLMIRNRuntime& rt) {
  return rt.app && !rt.app->screens.screens.empty() &&
         rt.app->screens.screens.back().kind() == app::ScreenKind::Gameplay;
}

// The runtime-side conditions every tap needs.
bool tap_flags_allow(const TLMIRNRuntime& rt) {
  return rt.input.bottom_tap_enabled && !rt.input.auto_mode && !rt.input.hold_l &&
         (rt.input.held_keys & (kKeyR | kKeyL)) == 0;
}

// Whether a tap may advance the story now, and the text history's scroll position then.
std::optional<std::uint64_t> tap_advance_allowed(const TLMIRNRuntime& rt) {
  if (!tap_flags_allow(rt) || !gameplay_on_top(rt) || !rt.app->session) return std::nullopt;
  const session::Session& s = *rt.app->session;
  // Not while the text history still coasts after a drag.
  if (!session::story_awaits_player(s) || s.text_pane.drag_velocity != 0) return std::nullopt;
  return s.text_pane.scroll;
}

struct LocalPoint {
  bool inside = false;
  Point local;
};

// The point on the bottom screen by layout (wide arithmetic: host points may be INT32_MIN).
LocalPoint bottom_screen_point(const TLMIRNRuntime& rt, std::int32_t x, std::int32_t y) {
  // Without an application the frame counts as stacked.
  const auto origin =
      base::bottom_screen_origin(rt.app ? rt.app->layout : base::LayoutMode::Stacked);
  if (!origin) return {};
  const std::int64_t lx = std::int64_t{x} - origin->x;
  const std::int64_t ly = std::int64_t{y} - origin->y;
  if (lx < 0 || lx >= kScreenWidth || ly < 0 || ly >= kScreenHeight) return {};
  // The application counts no touch at (0, 0).
  if (lx == 0 && ly == 0) return {true, {1, 0}};
  return {true, {static_cast<std::int32_t>(lx), static_cast<std::int32_t>(ly)}};
}

bool near_tap(const Point& p, const PendingTap& tap) {
  return p.y <= base::kTextAreaLastRow && std::llabs(std::int64_t{p.x} - tap.x) <= kTapSlack &&
         std::llabs(std::int64_t{p.y} - tap.y) <= kTapSlack;
}

void touch_down(TLMIRNRuntime& rt, std::int32_t x, std::int32_t y, const LocalPoint& at) {
  rt.input.pending_tap.reset();
  if (!at.inside) {
    if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight && rt.input.top_tap_enabled &&
        gameplay_on_top(rt)) {
      rt.input.auto_mode = false;
      rt.input.pressed_keys |= kKeyA;
    }
    return;
  }
  std::optional<PendingTap> armed;
  if (at.local.y <= base::kTextAreaLastRow) {
    if (const auto scroll = tap_advance_allowed(rt)) {
      armed = PendingTap{at.local.x, at.local.y, *scroll};
    }
  }
  if (gameplay_on_top(rt)) rt.input.auto_mode = false;
  rt.input.touch_active = true;
  rt.input.touch_point = at.local;
  rt.input.touch_start = at.local;
  rt.input.pending_tap = armed;
}

void touch_move(TLMIRNRuntime& rt, const LocalPoint& at) {
  if (!at.inside) {
    rt.input.pending_tap.reset();
    return;
  }
  if (!rt.input.touch_active) return;
  rt.input.touch_point = at.local;
  if (!rt.input.pending_tap) return;
  bool keep = near_tap(at.local, *rt.input.pending_tap);
  if (keep && rt.app && rt.app->session) {
    keep = rt.app->session->text_pane.scroll == rt.input.pending_tap->scroll;
  }
  if (!keep) rt.input.pending_tap.reset();
}

void touch_up(TLMIRNRuntime& rt, const LocalPoint& at) {
  rt.input.touch_active = false;
  rt.input.touch_point.reset();
  const std::optional<PendingTap> tap = rt.input.pending_tap;
  rt.input.pending_tap.reset();
  if (!tap || !at.inside || !near_tap(at.local, *tap)) return;
  const auto scroll = tap_advance_allowed(rt);
  if (scroll && *scroll == tap->scroll) rt.input.pressed_keys |= kKeyA;
}

void touch_cancel(TLMIRNRuntime& rt) {
  rt.input.touch_active = false;
  rt.input.touch_point.reset();
  rt.input.pending_tap.reset();
}

void handle_touch(TLMIRNRuntime& rt, TouchAction action, std::int32_t x, std::int32_t y) {
  const LocalPoint at = bottom_screen_point(rt, x, y);
  switch (action) {
    case TouchAction::Down:
      touch_down(rt, x, y, at);
      break;
    case TouchAction::Move:
      touch_move(rt, at);
      break;
    case TouchAction::Up:
      touch_up(rt, at);
      break;
    case TouchAction::Cancel:
      touch_cancel(rt);
      break;
    default:
      break;
  }
}

}  // namespace

}  // namespace mirn::plugin

using namespace mirn::plugin;

extern "C" {

void tlmirn_touch(TLMIRNRuntime* runtime, std::uint32_t action, std::int32_t x, std::int32_t y) {
  guarded(runtime, "tlmirn_touch", 0, [=](TLMIRNRuntime& rt) {
    handle_touch(rt, static_cast<TouchAction>(action), x, y);
    return 0;
  });
}

void tlmirn_pointer(TLMIRNRuntime* runtime, std::uint32_t phase, std::int32_t x, std::int32_t y,
                    std::uint32_t buttons) {
  guarded(runtime, "tlmirn_pointer", 0, [=](TLMIRNRuntime& rt) {
    switch (static_cast<PointerPhase>(phase)) {
      case PointerPhase::Move:
        if ((buttons & kPrimaryButton) != 0 || rt.input.touch_active)
          handle_touch(rt, TouchAction::Move, x, y);
        break;
      case PointerPhase::Press:
        handle_touch(rt, TouchAction::Down, x, y);
        break;
      case PointerPhase::Release:
        handle_touch(rt, TouchAction::Up, x, y);
        break;
      case PointerPhase::Cancel:
        touch_cancel(rt);
        break;
      default:
        break;
    }
    return 0;
  });
}

}  // extern "C"
