// The host's tick: elapsed time into whole engine steps, each step's input from the recorded keys
// and touches, auto mode, and the frame presented when its pixels changed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <optional>

#include "mirn/app/app.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/step_gate.hpp"
#include "mirn/plugin/protocol.hpp"
#include "mirn/plugin/runtime_testing.hpp"
#include "mirn/session/story.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {

using session::KeyMask;

namespace {

// The civil date of a day count since 1970-01-01 (proleptic Gregorian, era based).
session::LocalDateTime civil_from_seconds(std::int64_t seconds) {
  // Rounds towards minus infinity, so `rest` stays within 0 to 86399. For -1 second, `days` is -1
  // and `rest` is 86399, which is 23:59:59 on 1969-12-31.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t rest = seconds - days * 86400;
  // Moves day 0 to 0000-03-01. With years starting in March, the leap day comes last and doesn't
  // shift the months before it.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For 1970-01-01, `doy` is 306, so `mp` is 10, `d` is 1 and `m` is
  // 1; the year then goes up by one because January belongs to the March year before.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  session::LocalDateTime out;
  out.year = static_cast<std::int32_t>(m <= 2 ? y + 1 : y);
  out.month = static_cast<std::uint8_t>(m);
  out.day = static_cast<std::uint8_t>(d);
  out.hour = static_cast<std::uint8_t>(rest / 3600);
  out.minute = static_cast<std::uint8_t>(rest % 3600 / 60);
  out.second = static_cast<std::uint8_t>(rest % 60);
  return out;
}

// The local time a test fixed in place of the clock, if any; outside tests only the flag is read.
struct FixedLocalTime {
  std::atomic<bool> fixed{false};
  std::mutex mutex;
  std::optional<session::LocalDateTime> value;
};

// One instance, built on first use and shared by `fix_local_time_for_testing` and `local_now`.
FixedLocalTime& fixed_local_time() {
  static FixedLocalTime fixed;
  return fixed;
}

// `pressed` can hold any key that went down since the last update; `repeat` holds direction keys
// only.
struct RepeatResult {
  KeyMask pressed = 0;
  KeyMask repeat = 0;
};

// Repeat runs while the same set of directions stays down; changing or releasing one starts the
// delay again. Phase 0 waits for `repeat_delay`, phase 1 for `repeat_interval`: with values of 20
// and 4, unchanged updates fire at 20, 24 and 28.
RepeatResult update_repeat(TLMIRNRuntime& rt, KeyMask held) {
  RepeatResult r;
  const KeyMask dirs = held & session::kDirectionKeys;
  if (dirs != 0 && dirs == (rt.input.repeat_prev & session::kDirectionKeys)) {
    // The count stops at 65535 so that it can't wrap to 0 and lose the time already held.
    if (rt.input.repeat_count < 65535) ++rt.input.repeat_count;
    const std::uint16_t limit =
        rt.input.repeat_phase == 0 ? rt.input.repeat_delay : rt.input.repeat_interval;
    if (rt.input.repeat_count >= limit) {
      r.repeat = dirs;
      rt.input.repeat_count = 0;
      rt.input.repeat_phase = 1;
    }
  } else {
    rt.input.repeat_count = 0;
    rt.input.repeat_phase = 0;
  }
  r.pressed = static_cast<KeyMask>(held & ~rt.input.repeat_prev);
  rt.input.repeat_prev = held;
  return r;
}

}  // namespace

// Builds one step's input and uses up the recorded presses and tap, so when a tick runs several
// steps only the first of them sees these.
session::InputState next_step_input(TLMIRNRuntime& rt, bool auto_hold_y) {
  KeyMask base = rt.input.held_keys;
  if (rt.input.hold_y || auto_hold_y) base |= session::kKeyY;
  if (rt.input.hold_l) base |= session::kKeyL;

  const KeyMask edges = rt.input.pressed_keys;
  rt.input.pressed_keys = 0;
  const std::optional<Point> tap = rt.input.touch_start;
  rt.input.touch_start.reset();

  bool touching = false;
  Point point;
  // A recorded tap wins over the current touch point, so a touch that began and ended between two
  // steps still reaches the engine at its starting place.
  if (tap) {
    touching = true;
    point = *tap;
  } else if (rt.input.touch_active && rt.input.touch_point) {
    touching = true;
    point = *rt.input.touch_point;
  }
  KeyMask held = static_cast<KeyMask>(base | edges);
  if (touching) held |= session::kKeyTouch;

  const RepeatResult first = update_repeat(rt, held);
  // The edges are added because a key released and pressed again between steps is still in
  // `repeat_prev`, so comparing held keys alone would miss the new press.
  auto pressed = static_cast<KeyMask>(first.pressed | edges);
  if (tap) pressed |= session::kKeyTouch;
  // A second update sets `repeat_prev` to what is still down. Without it, a direction tapped in
  // each of two successive steps would look like one long hold and count towards a repeat.
  if (edges != 0 || tap) {
    KeyMask settled = base;
    if (rt.input.touch_active && rt.input.touch_point) settled |= session::kKeyTouch;
    (void)update_repeat(rt, settled);
  }

  session::InputState input;
  input.touch_down = touching;
  input.touch_x = point.x;
  input.touch_y = point.y;
  input.pressed = pressed;
  input.held = held;
  input.repeat = first.repeat;

  return input;
}

namespace {

bool gameplay_on_top(const app::App& app) {
  return !app.screens.screens.empty() &&
         app.screens.screens.back().kind() == app::ScreenKind::Gameplay;
}

// Auto mode is checked on both sides of the update: before it, to decide whether Y is held for
// this step, and after it, because the step may have put another screen on top.
app::UpdateResult engine_step(TLMIRNRuntime& rt) {
  app::App& app = *rt.app;
  bool auto_hold_y = false;
  if (rt.input.auto_mode) {
    session::Session* s = app.session.get();
    // The order matters: `begin_auto_step` is called only with gameplay on top and a session
    // present. If any of the three tests fails, auto mode ends.
    auto_hold_y = gameplay_on_top(app) && s != nullptr && session::begin_auto_step(*s);
    rt.input.auto_mode = auto_hold_y;
  }
  const session::InputState input = next_step_input(rt, auto_hold_y);
  app::UpdateResult result = app::app_update(app, input, local_now());

  if (rt.input.auto_mode && rt.app) {
    if (!gameplay_on_top(app)) {
      rt.input.auto_mode = false;
    } else if (session::Session* s = app.session.get()) {
      rt.input.auto_mode = session::run_auto_steps(*s);
    }
  }
  return result;
}

}  // namespace

// The value is written before the flag is raised, so a reader that sees a newly set flag finds the
// time. Passing an empty optional brings back the real clock.
void fix_local_time_for_testing(std::optional<session::LocalDateTime> fixed) {
  FixedLocalTime& f = fixed_local_time();
  std::lock_guard lock(f.mutex);
  f.value = fixed;
  f.fixed.store(fixed.has_value());
}

session::LocalDateTime local_now() {
  if (FixedLocalTime& f = fixed_local_time(); f.fixed.load()) {
    std::lock_guard lock(f.mutex);
    // Checked again under the lock, since the fixed time may have been removed after the flag was
    // read.
    if (f.value) return *f.value;
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (seconds < 0) seconds = 0;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) != nullptr) {
    session::LocalDateTime out;
    out.year = tm.tm_year + 1900;
    out.month = static_cast<std::uint8_t>(tm.tm_mon < 0 ? 1 : std::min(tm.tm_mon + 1, 12));
    out.day = static_cast<std::uint8_t>(std::clamp(tm.tm_mday, 1, 31));
    out.hour = static_cast<std::uint8_t>(std::clamp(tm.tm_hour, 0, 23));
    out.minute = static_cast<std::uint8_t>(std::clamp(tm.tm_min, 0, 59));
    // `tm_sec` can be 60 for a leap second, which becomes 59 here.
    out.second = static_cast<std::uint8_t>(std::clamp(tm.tm_sec, 0, 59));
    return out;
  }
  // If the time zone conversion fails, the time is given in UTC.
  return civil_from_seconds(seconds);
}

session::LocalDateTime utc_civil_time(std::int64_t seconds) { return civil_from_seconds(seconds); }

// Returns 1 while the runtime goes on, paused or with no step due, 0 once it has halted and -1
// when it has faulted or isn't running. Time not yet used stays in `step_budget_ms` for the next
// tick.
std::int32_t tick_runtime(TLMIRNRuntime& rt, double dt) {
  if (!std::isfinite(dt)) dt = 0.0;
  if (rt.faults.faulted) return -1;
  if (!rt.started || !rt.app) {
    if (rt.halted) return 0;
    set_last_error(rt, kNotRunning);
    return -1;
  }
  if (rt.halted) return 0;
  // Returns before the elapsed time is added, so a pause leaves no steps to catch up on.
  if (rt.paused) return 1;
  const double step_ms = 1000.0 / static_cast<double>(std::clamp(rt.timing.step_rate, 1, 240));
  // A stalled host catches up by at most 250 ms, but the budget always holds two steps: a step
  // longer than that must still come, and a host ticking a little slower than the rate keeps
  // the time its ticks carry over.
  const double cap_ms = std::max(250.0, 2.0 * step_ms);
  rt.timing.step_budget_ms =
      std::min(rt.timing.step_budget_ms + std::clamp(dt, 0.0, 0.25) * 1000.0, cap_ms);
  // A step may run up to 2 ms early, which absorbs jitter in the host's ticks. At 60 steps a
  // second a step is 16.67 ms: a 16 ms tick still runs one and leaves the budget at -0.67, so the
  // early time is paid back later.
  if (rt.timing.step_budget_ms + 2.0 < step_ms) {
    rt.timing.step_budget_ms = std::max(rt.timing.step_budget_ms, -step_ms);
    return 1;
  }
  // Background threads stop at their safe points until the steps and the frame are done, so a
  // step's time is the step's alone.
  const base::StepRunning running;
  std::vector<std::string> messages;
  int steps = 0;
  // `rt.app` is tested before each step because `engine_step` dereferences it.
  while (steps < 4 && rt.timing.step_budget_ms + 2.0 >= step_ms && rt.app) {
    app::UpdateResult result = engine_step(rt);
    ++steps;
    note_session(rt);
    for (std::string& m : result.messages) messages.push_back(std::move(m));
    base::sat_inc(rt.timing.steps_run);
    rt.timing.step_budget_ms -= step_ms;
    if (result.exit_requested) {
      rt.halted = true;
      break;
    }
  }
  // After four steps at most one step's worth of time is kept. At 60 a second, a 100 ms tick runs
  // four, leaving 33.3 ms, which is cut to 16.7; the rest is dropped so a slow engine doesn't fall
  // further and further behind.
  if (steps == 4) rt.timing.step_budget_ms = std::min(rt.timing.step_budget_ms, step_ms);
  rt.timing.step_budget_ms = std::max(rt.timing.step_budget_ms, -step_ms);
  present_frame(rt);
  drain_engine_logs(rt);
  add_error_lines(rt, messages);
  return rt.halted ? 0 : 1;
}

}  // namespace mirn::plugin

using namespace mirn::plugin;

extern "C" {

// The seconds are passed on unchecked, as `tick_runtime` turns NaN and infinity into 0 and clamps
// the rest to 0 to 0.25.
std::int32_t tlmirn_tick(TLMIRNRuntime* runtime, double dt_seconds) {
  return guarded(runtime, "tlmirn_tick", std::int32_t{-1},
                 [dt_seconds](TLMIRNRuntime& rt) { return tick_runtime(rt, dt_seconds); });
}

void tlmirn_set_key(TLMIRNRuntime* runtime, std::uint32_t keys, bool pressed) {
  locked(runtime, 0, [keys, pressed](TLMIRNRuntime& rt) {
    const auto k = static_cast<mirn::session::KeyMask>(keys & kHostKeyBits);
    if (k == 0) return 0;
    if (pressed) {
      // Pressing A or B ends auto mode even if the key is already recorded as held.
      if ((k & (mirn::session::kKeyA | mirn::session::kKeyB)) != 0) rt.input.auto_mode = false;
      // Must come before `held_keys` is updated, or no key would count as new. Repeated press
      // calls for a held key add no further edge.
      rt.input.pressed_keys |= static_cast<mirn::session::KeyMask>(k & ~rt.input.held_keys);
      rt.input.held_keys |= k;
    } else {
      // `pressed_keys` is left alone, so a key pressed and released before the next step still
      // gives that step its press.
      rt.input.held_keys &= static_cast<mirn::session::KeyMask>(~k);
    }
    return 0;
  });
}

void tlmirn_clear_input(TLMIRNRuntime* runtime) {
  locked(runtime, 0, [](TLMIRNRuntime& rt) {
    rt.input.reset();
    return 0;
  });
}

}  // extern "C"
