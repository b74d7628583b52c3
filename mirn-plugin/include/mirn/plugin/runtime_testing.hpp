// For tests only (never exported from the shared library): make an entry point of a runtime fail
// from inside, as an unexpected internal failure would, to show that the fault is contained; fix
// the local time that the engine reads, so that frames showing a date do not follow the clock;
// read the runtime's own state that no public copy shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mirn/plugin/runtime.hpp"
#include "mirn/session/input.hpp"

namespace mirn::plugin {

// The next call of the entry point named `entry` ("tlmirn_tick", "tlmirn_start", ...) on this
// runtime throws inside its fault guard, after the lock is taken. The read-only copies that
// catch their own failures ("tlmirn_copy_state_json", "tlmirn_get_diagnostics") take it too.
void inject_fault_for_testing(TLMIRNRuntime* rt, std::string_view entry);
// The same with a failure that carries no text of its own (not a standard exception).
void inject_textless_fault_for_testing(TLMIRNRuntime* rt, std::string_view entry);

// The runtime's own state that tests check, copied under its lock: the life cycle, the audio
// switch, the recorded input, the timing, the presented frame and the host log's counters.
// What the engine shows is read through the public copies instead (tlmirn_get_info,
// tlmirn_get_diagnostics, the state text).
struct RuntimeView {
  // The life cycle.
  bool started = false;          // the start ran
  bool paused = false;           // the host paused it
  bool halted = false;           // the novel asked to exit
  bool faulted = false;          // a fault was contained
  bool stopped = false;          // shut down
  bool audio_enabled = false;    // the pull may mix
  bool mixer_installed = false;  // the start made one, and nothing dropped it since
  bool fault_snapshot = false;   // a state snapshot was kept when a fault ended the application
  // The recorded input.
  bool auto_mode = false;
  bool hold_y = false;
  session::KeyMask held_keys = 0;
  session::KeyMask pressed_keys = 0;  // went down since the last engine step
  bool touch_started = false;         // a touch began since the last engine step
  // Timing, frame, audio and log.
  std::int32_t step_rate = 0;
  double step_budget_ms = 0.0;         // time not yet run as steps
  std::uint64_t steps_run = 0;         // engine steps since the start
  std::uint64_t frame_generation = 0;  // frames presented
  std::size_t frame_bytes = 0;         // the presented frame's size; 0 before the first
  std::uint64_t audible_frames = 0;    // frames the pull mixed that were not silent
  std::uint64_t warning_count = 0;     // warnings the host log counted
  std::uint64_t error_count = 0;       // errors the host log counted
};

// The view of a runtime (all zero for a null one); also read where the calling thread already
// holds its lock.
RuntimeView view_for_testing(TLMIRNRuntime* rt);

// From now on every runtime of this process reads `fixed` as the local date and time (the date
// line of the gameplay screen and of the save menu, the date of a slot save); std::nullopt gives
// the clock back.
void fix_local_time_for_testing(std::optional<session::LocalDateTime> fixed);

}  // namespace mirn::plugin
