// The runtime record behind the tlmirn_ functions, and the helpers every entry point shares: the
// lock with its re-entrance check, the fault guard, the host log and the frame presentation.
// Private to mirn-plugin.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/audio/mixer.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/plugin/input_map.hpp"
#include "mirn/plugin/last_error.hpp"
#include "mirn/plugin/protocol.hpp"
#include "mirn/plugin/runtime.hpp"
#include "mirn/plugin/runtime_testing.hpp"
#include "mirn/session/input.hpp"

namespace mirn::app {
struct App;
}
namespace mirn::session {
struct Session;
}

namespace mirn::plugin {

// Releases an application (defined where the App is complete).
struct AppDeleter {
  void operator()(app::App* app) const noexcept;
};
using AppPtr = std::unique_ptr<app::App, AppDeleter>;

// A touch point in frame pixels.
using Point = FramePoint;

struct PendingTap {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint64_t scroll = 0;
};

struct HeldViewOptions {
  bool enabled = false;
  bool overlay_active = false;
};

// The built-in seed used when the host gives 0.
inline constexpr std::uint64_t kDefaultSeed = 0x4d49524e5345454dULL;  // "MIRNSEEM"
inline constexpr std::size_t kLogLineLimit = 64;
inline constexpr std::size_t kQueuedTranslationLimit = 64;

inline constexpr std::string_view kNotRunning = "MIRN runtime is not running.";

// The folders and the seed given at create; fixed from then on.
struct RuntimeRoots {
  std::string game_root;
  std::string save_root;
  std::optional<std::string> cache_root;
  std::optional<std::string> skin_dir;
  std::uint64_t seed = kDefaultSeed;
};

// Settings from the configuration and from commands before start, which the start applies.
struct HeldSettings {
  std::int32_t sample_rate = 0;
  std::int32_t config_font_size = 0;
  std::int32_t config_text_speed = 0;
  std::int32_t config_wait_anim = -1;
  base::LayoutMode layout = base::LayoutMode::Stacked;
  std::optional<std::uint8_t> start_music_volume;
  std::optional<std::uint8_t> start_sound_volume;
  std::optional<bool> start_muted;
  // The player's settings as read at start, before the host's overrides.
  std::uint8_t default_font_size = 12;
  std::uint8_t default_text_speed = 2;
  bool default_wait_anim = true;
};

// The host's keys and touches as recorded between engine steps, with the direction repeat and
// the flags that decide what a touch does.
struct InputPart {
  session::KeyMask held_keys = 0;
  // Keys that went down since the last step: a press shorter than a tick still reaches a step.
  session::KeyMask pressed_keys = 0;
  std::optional<Point> touch_point;
  // A touch that began since the last step.
  std::optional<Point> touch_start;
  // A bottom-screen tap that will press A when it ends where it began.
  std::optional<PendingTap> pending_tap;
  // The direction repeat.
  std::uint16_t repeat_delay = 20;    // steps before a held direction first repeats
  std::uint16_t repeat_interval = 5;  // steps between repeats after that
  session::KeyMask repeat_prev = 0;   // the keys of the last step
  std::uint16_t repeat_count = 0;     // steps the same directions have been held
  std::uint8_t repeat_phase = 0;      // 1 once repeating
  bool auto_mode = false;
  bool hold_y = false;
  bool hold_l = false;
  bool touch_active = false;
  bool top_tap_enabled = true;
  bool bottom_tap_enabled = false;

  // Lets go of every key, hold and touch and restarts the repeat; auto mode and the tap
  // settings stay.
  void reset() {
    held_keys = 0;
    pressed_keys = 0;
    hold_y = false;
    hold_l = false;
    touch_active = false;
    touch_point.reset();
    touch_start.reset();
    pending_tap.reset();
    repeat_prev = 0;
    repeat_count = 0;
    repeat_phase = 0;
  }
};

// Host time into engine steps: the step rate, the time carried over, the steps run.
struct TimingPart {
  std::int32_t step_rate = 60;
  // Milliseconds not yet run as steps; never below one step's worth of debt.
  double step_budget_ms = 0.0;
  std::uint64_t steps_run = 0;
};

// The presented frame and the one being drawn. The front frame is empty or holds
// width * height RGBA pixels; the generation grows with every frame presented.
struct FramePart {
  std::vector<std::uint8_t> front;
  std::vector<std::uint8_t> back;
  std::uint32_t width = base::layout_frame_size(base::LayoutMode::Stacked).width;
  std::uint32_t height = base::layout_frame_size(base::LayoutMode::Stacked).height;
  std::uint64_t generation = 0;
  // The rows in which `back` differs from `front`, when known: the next frame written into
  // `back` need only touch those and the rows composed anew.
  std::optional<base::RowSet> back_differs;

  // Makes the drawn frame the presented one, of `size`.
  void present_back(base::FrameSize size) {
    std::swap(front, back);
    width = size.width;
    height = size.height;
    generation = base::sat_add(generation, std::uint64_t{1});
  }
  // Gives `back` room for a frame the size of `front`, its memory touched now: the first frame
  // written into it then costs no page faults. `back` stays empty.
  void ready_back() {
    back.resize(front.size());
    back.clear();
  }
};

// The audio slot: guarded by its own lock alone, so the host's pull never waits on the runtime
// lock. `enabled` and `audible_frames` are read by the pull without any lock.
struct AudioPart {
  std::mutex lock;
  std::optional<audio::Mixer> mixer;
  std::atomic<bool> enabled{false};
  std::atomic<std::uint64_t> audible_frames{0};

  // Output off, then the mixer released.
  void drop() noexcept {
    enabled.store(false);
    std::lock_guard<std::mutex> hold(lock);
    mixer.reset();
  }
  void install(const audio::Mixer& m) {
    std::lock_guard<std::mutex> hold(lock);
    mixer = m;
  }
};

// What the host's translation bridge and font calls gave before the application existed, held
// for the start to apply.
struct BridgePart {
  std::vector<std::string> fallback_font_files;    // registered, in order
  std::optional<std::string> custom_font_path;     // the host's own font, if any
  std::vector<std::string> translation_font_dirs;  // each folder once
  std::deque<std::string> queued_translations;     // answers, the newest kQueuedTranslationLimit
  std::optional<std::string> prepared_overlay;     // the prepared translation overlay
  std::optional<HeldViewOptions> held_view_options;
  std::uint64_t held_view_generation = 0;
  bool text_layout_tracking = true;
};

// The host log: the sink, the last lines and error, the counters, and how far the session's log
// ring has been drained.
struct HostLogPart {
  TLMIRNLogSink sink = nullptr;
  void* user = nullptr;
  std::deque<std::string> lines;
  LastError last_error;
  std::uint64_t engine_logs_drained = 0;
  // Which session the drained count belongs to: raised whenever the application's session
  // changes (a novel left or another opened), so the drain starts again from the new ring's
  // first record.
  std::uint64_t session_serial = 0;
  const session::Session* drained_session = nullptr;
  std::uint64_t drained_serial = 0;
  std::uint64_t warning_count = 0;
  std::uint64_t error_count = 0;
};

// A contained fault and what it left: the state snapshot taken when it happened. Tests may ask
// for a fault in a named entry point.
struct FaultPart {
  bool faulted = false;
  std::optional<std::string> state_json;
  std::string inject_entry;
  bool inject_textless = false;
};

}  // namespace mirn::plugin

struct TLMIRNRuntime {
  // The runtime lock: taken once by every entry point but the audio pull.
  std::mutex lock;

  mirn::plugin::AppPtr app;
  mirn::plugin::RuntimeRoots roots;
  mirn::plugin::HeldSettings settings;
  mirn::plugin::InputPart input;
  mirn::plugin::TimingPart timing;
  mirn::plugin::FramePart frames;
  mirn::plugin::AudioPart audio;
  mirn::plugin::BridgePart bridge;
  mirn::plugin::HostLogPart log;
  mirn::plugin::FaultPart faults;

  // Life cycle
  bool started = false;
  bool paused = false;
  bool halted = false;
  bool stopped = false;
};

namespace mirn::plugin {

// --- Lock and guards ---

// Whether the calling thread already holds this runtime's lock (a call from its log sink).
bool holds_runtime_lock(const TLMIRNRuntime* rt) noexcept;

// Holds the runtime lock and records it for the re-entrance check.
class RuntimeLock {
 public:
  explicit RuntimeLock(TLMIRNRuntime& rt);
  ~RuntimeLock();
  RuntimeLock(const RuntimeLock&) = delete;
  RuntimeLock& operator=(const RuntimeLock&) = delete;

 private:
  TLMIRNRuntime& rt_;
};

// Sets the last error of a re-entrant call (the lock is already this thread's).
void fail_reentrant(TLMIRNRuntime& rt) noexcept;

// Contains a fault caught at an entry point while the lock is held (inside a catch handler).
void handle_fault(TLMIRNRuntime& rt) noexcept;

// Throws when a test asked for a fault in `entry`.
void maybe_inject_fault(TLMIRNRuntime& rt, std::string_view entry);

// Runs `body` under one hold of the lock: `fail` is returned for a null runtime, a re-entrant
// call, a lock that could not be taken and a failure inside, which leaves the runtime as it is.
// Every entry point and every slot that reaches the runtime goes through here, once per call.
template <class R, class F>
R locked(TLMIRNRuntime* rt, R fail, F&& body) noexcept {
  if (rt == nullptr) return fail;
  if (holds_runtime_lock(rt)) {
    fail_reentrant(*rt);
    return fail;
  }
  try {
    RuntimeLock hold(*rt);
    return body(*rt);
  } catch (...) {
    return fail;
  }
}

// The same with the fault handler around `body`: a failure inside is contained as a fault of
// the runtime (`entry` names the entry point for the tests' injected faults).
template <class R, class F>
R guarded(TLMIRNRuntime* rt, std::string_view entry, R fail, F&& body) noexcept {
  return locked(rt, fail, [&](TLMIRNRuntime& held) -> R {
    try {
      maybe_inject_fault(held, entry);
      return body(held);
    } catch (...) {
      handle_fault(held);
      return fail;
    }
  });
}

// --- Logs and errors ---

// Keeps the line, cut like a session log message, and hands it to the host's sink.
void push_log_line(TLMIRNRuntime& rt, LogLevel level, std::string_view text);
void drain_engine_logs(TLMIRNRuntime& rt);
void add_error_lines(TLMIRNRuntime& rt, const std::vector<std::string>& lines);
void set_last_error(TLMIRNRuntime& rt, std::string_view text);
// Notes the application's current session so the log drain follows session changes.
void note_session(TLMIRNRuntime& rt);

// The log file's text: every record of the ring, "[target] message\n", oldest first.
std::string format_log_ring(const session::Session& session);

// --- Paths ---

// Whether `inner`'s path components begin with all of `outer`'s (split on '/', empty and "."
// parts dropped, ".." kept as it is): "/t/./g/s" lies inside "/t/g", "/a/bc" not inside "/a/b".
bool lies_inside(std::string_view inner, std::string_view outer);
// Creates a folder with its missing parents; the system's error text on failure.
std::optional<std::string> create_folders(const std::string& path);

// --- Frames and application ---

// Renders and presents when the pixels changed (alpha ignored); nothing without an application.
void present_frame(TLMIRNRuntime& rt);
// Renders and presents without comparing (start, commands that must show at once).
void present_frame_always(TLMIRNRuntime& rt);

// Drops the application and the audio slot, audio off (shutdown and the fault handler).
void drop_app_and_audio(TLMIRNRuntime& rt) noexcept;

// The session of the application, or null.
session::Session* current_session(TLMIRNRuntime& rt);

// The state snapshot document of the runtime (the host state copy and the fault handler's
// snapshot): the application's snapshot, or the offline skeleton without one, with the values
// only the runtime knows. An empty label leaves the built value.
nlohmann::json build_state_json(TLMIRNRuntime& rt, std::uint64_t audible_frames,
                                std::string_view capture_status, std::string_view safepoint);

// --- Reads for the plug-in's slots, each on a runtime whose lock the caller holds ---

// The summary record of tlmirn_get_info.
TLMIRNInfo runtime_info(TLMIRNRuntime& rt);
// The diagnostics record of tlmirn_get_diagnostics; false (logged, the record zero) when the
// read failed.
bool read_diagnostics(TLMIRNRuntime& rt, TLMIRNDiagnostics& out);
// The running novel's translation request as the host copies it (up to its first NUL); none
// when there is none or it is too long to hand out.
std::optional<std::string> translation_request(TLMIRNRuntime& rt);
// The state text of the plug-in's state slot: the state snapshot with the summary keys the host
// reads at its root, copied into `out` with a NUL (1), -2 when `out` is missing or short, -1
// when the snapshot could not be built.
std::int32_t copy_host_state_json(TLMIRNRuntime& rt, char* out, std::size_t cap);

// The local date and time of the wall clock; the UTC civil date when the local conversion fails.
session::LocalDateTime local_now();
// The UTC civil date and time of a count of seconds since 1970-01-01.
session::LocalDateTime utc_civil_time(std::int64_t seconds);

// One mixer float as a 16-bit sample: clamped to -1..1, scaled by 32767, rounded half away from
// zero.
std::int16_t float_to_sample(float f);
// The rounding step alone: half away from zero, clamped to the 16-bit range.
std::int16_t sample_from_scaled(double scaled);

// The input of the next engine step from the recorded keys and touches, with the direction
// repeat advanced; consumes the step's edges and tap.
session::InputState next_step_input(TLMIRNRuntime& rt, bool auto_hold_y);

// The bodies of the entry points.
std::int32_t tick_runtime(TLMIRNRuntime& rt, double dt);
std::optional<std::string> start_session(TLMIRNRuntime& rt);
std::int32_t persist_runtime(TLMIRNRuntime& rt);
void shutdown_session(TLMIRNRuntime& rt);

}  // namespace mirn::plugin
