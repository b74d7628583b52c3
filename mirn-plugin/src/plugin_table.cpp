// The plug-in table and the slots that are thin layers over the runtime. Every slot catches
// everything: an exception leaving the library would end the host's process.
#include "mirn/plugin/plugin_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "mirn/base/utf8.hpp"
#include "mirn/plugin/last_error.hpp"
#include "mirn/plugin/option_keys.hpp"
#include "mirn/plugin/probe.hpp"
#include "mirn/plugin/save_description.hpp"
#include "plugin_handle.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {

namespace {

// The host callbacks whose log function runs on this thread, if any.
thread_local const TLHostCallbacks* t_in_host_log = nullptr;

// Common frame of the slots that return a value: a null handle, a call from inside this handle's
// own log function, and an exception from the body all give `fail`. The body may therefore throw
// and can take its handle as non-null.
template <class R, class F>
R int_slot(TLPluginHandle* h, R fail, F&& body) noexcept {
  if (h == nullptr || called_from_log_callback(*h)) return fail;
  try {
    return body(*h);
  } catch (...) {
    return fail;
  }
}

// The same guards as int_slot for slots without a result; a refused call or an exception ends
// quietly.
template <class F>
void void_slot(TLPluginHandle* h, F&& body) noexcept {
  if (h == nullptr || called_from_log_callback(*h)) return;
  try {
    body(*h);
  } catch (...) {
  }
}

// The host gets a pointer into `json`, which belongs to the caller, so the text must be used or
// copied before the callback returns. Callers hold no handle mutex here, as the host may call back
// into the plug-in.
void raise_event(const TLPluginHandle& h, const char* name, const std::string& json) {
  if (h.callbacks && h.callbacks->event != nullptr) {
    h.callbacks->event(h.callbacks->user, name, json.c_str());
  }
}

TLMIRNInfo read_info(TLPluginHandle& h) {
  TLMIRNInfo info{};
  // A failed query may have written part of the struct, so it is zeroed again and callers see an
  // idle runtime with no steps.
  if (tlmirn_get_info(h.runtime, &info) != 0) info = TLMIRNInfo{};
  return info;
}

// Turns the runtime's copy results into the table's: 1 becomes 0, -2 passes through, and
// everything else, 0 included, becomes -1.
std::int32_t copy_result(std::int32_t r) {
  if (r == 1) return 0;
  if (r == -2) return -2;
  return -1;
}

// --- slots ---

std::int32_t probe_game_slot(const char* game_root, const void*, char* out,
                             std::size_t cap) noexcept {
  return tlmirn_probe_game(game_root, out, cap);
}

std::int32_t describe_save_slot(const std::uint8_t* save, std::size_t len, const char* options,
                                char* out, std::size_t cap) noexcept {
  return describe_save(save, len, options, out, cap);
}

TLPluginHandle* create_slot(const TLPluginConfig* config,
                            const TLHostCallbacks* callbacks) noexcept {
  return create_plugin_instance(config, callbacks);
}

std::int32_t start_slot(TLPluginHandle* h) noexcept {
  return int_slot(h, -1, [](TLPluginHandle& h) -> std::int32_t {
    TLMIRNRuntime* rt = h.runtime;
    // A started handle sends nothing more: its runtime refuses the start anyway, and the held
    // values must not overwrite what the host set since.
    if (!h.started.load(std::memory_order_relaxed)) {
      // kNoVolume marks a volume the host has not set, in which case the runtime keeps its own.
      if (const std::int32_t v = h.held_music_volume.load(); v != kNoVolume) {
        send_command(rt, Command::MusicVolume, v);
      }
      if (const std::int32_t v = h.held_sound_volume.load(); v != kNoVolume) {
        send_command(rt, Command::SoundVolume, v);
      }
      // The tap setting has no unset state, so it is sent on the first start whichever way it
      // stands.
      send_command(rt, Command::BottomTap, h.bottom_tap.load(std::memory_order_relaxed) ? 1 : 0);
      if (const std::int32_t rate = h.held_refresh_rate.load(); rate > 0) {
        send_command(rt, Command::StepRate, rate);
      }
      if (h.muted.load(std::memory_order_relaxed)) send_command(rt, Command::Mute, 1);
    }
    // If the runtime refuses, `started` stays false, so another attempt sends the held values
    // again.
    if (tlmirn_start(rt) != 0) return -1;
    h.started.store(true, std::memory_order_relaxed);
    // A scale the host reported before start could not reach the runtime then.
    float scale = 1.0f;
    float created = 1.0f;
    {
      // Both scales are copied under one lock so that they belong together; the command goes out
      // after it is released.
      std::lock_guard lock(h.font_scale_mutex);
      scale = h.font_scale;
      created = h.created_font_scale;
    }
    // The comparison is with the scale the handle was created with. Created at 1.0 and now 1.5,
    // size 18 is sent; at 1.005 the difference is within 0.01 and nothing is sent.
    if (std::fabs(scale - created) > 0.01f)
      send_command(rt, Command::FontSize, scaled_font_size(scale));
    announce_translation_request(h);
    return 0;
  });
}

// What a tick leaves for its slot, read under the tick's own hold of the runtime lock.
struct TickOutcome {
  // The defaults describe a tick that did not finish: an error result, and `read` false to show
  // that info and request are still to be fetched.
  std::int32_t result = -1;
  bool read = false;
  TLMIRNInfo info{};
  std::optional<std::string> request;
};

// The tick and the reads share one hold, so info and request describe the state that this tick
// left. `read` tells a fault apart from a tick that finished with a negative result, which needs
// no second look.
TickOutcome run_tick(TLMIRNRuntime* runtime, double dt_seconds) {
  TickOutcome out = guarded(runtime, "tlmirn_tick", TickOutcome{}, [dt_seconds](TLMIRNRuntime& rt) {
    TickOutcome o;
    o.result = tick_runtime(rt, dt_seconds);
    o.read = true;
    o.info = runtime_info(rt);
    o.request = translation_request(rt);
    return o;
  });
  // A tick that faulted leaves the reads to a hold of their own, on what the fault left.
  if (!out.read) {
    locked(runtime, 0, [&out](TLMIRNRuntime& rt) {
      out.info = runtime_info(rt);
      out.request = translation_request(rt);
      return 0;
    });
  }
  return out;
}

std::int32_t tick_slot(TLPluginHandle* h, double dt_seconds) noexcept {
  return int_slot(h, -1, [dt_seconds](TLPluginHandle& h) -> std::int32_t {
    TickOutcome tick = run_tick(h.runtime, dt_seconds);
    const std::int32_t r = tick.result;
    const TLMIRNInfo& info = tick.info;
    {
      // get_status_slot feeds the same timing record, possibly from another thread, hence the
      // mutex around both.
      std::lock_guard lock(h.timing_mutex);
      record_frame_timing(h.frame_timing, info.steps, info.paused != 0, TimingClock::now());
    }
    // Announcements come before the result is looked at, so a failed tick still tells the host
    // about a waiting request or a finished screenshot.
    announce_translation_request(h, std::move(tick.request));
    if (info.screenshot_count != 0) {
      // The exchange stores the new count and yields the old one, so a screenshot is announced
      // once. With 2 announced and a count of 3, generation 3 is raised; on the next tick 3 is not
      // above 3 and nothing happens.
      const std::uint64_t old = h.announced_screenshot.exchange(info.screenshot_count);
      if (info.screenshot_count > old) {
        raise_event(h, "screenshot_ready",
                    fmt::format("{{\"generation\":{}}}", info.screenshot_count));
      }
    }
    // Negative runtime results become -1 and positive ones 1. Zero means the runtime has ended.
    if (r < 0) return -1;
    if (r > 0) return 1;
    // The host may keep ticking after the end; the exchange lets the exit event out the first
    // time, and later ticks just return 0.
    if (!h.exit_announced.exchange(true)) {
      raise_event(h, "request_exit", "{\"reason\":\"clean_exit\"}");
    }
    return 0;
  });
}

// Without a last sample the next reading starts afresh, so time spent in the background or paused
// is not measured as a slow step.
void forget_last_sample(TLPluginHandle& h) {
  std::lock_guard lock(h.timing_mutex);
  h.frame_timing.last_sample.reset();
}

void clear_axes(TLPluginHandle& h) {
  std::lock_guard lock(h.axis_mutex);
  h.axis_state = AxisState{};
}

void lifecycle_slot(TLPluginHandle* h, std::uint32_t event) noexcept {
  void_slot(h, [event](TLPluginHandle& h) {
    TLMIRNRuntime* rt = h.runtime;
    switch (static_cast<LifecycleEvent>(event)) {
      case LifecycleEvent::Resume:
      case LifecycleEvent::ResumeAgain:
        // The sample is dropped before the runtime is unpaused, so that a tick on another thread
        // cannot time its first step across the gap.
        forget_last_sample(h);
        tlmirn_set_paused(rt, false);
        break;
      // Input is let go before the pause so that no key stays held on return. The state is
      // persisted while the host still runs this code, and the caches go last, once the runtime is
      // paused.
      case LifecycleEvent::Background:
        clear_axes(h);
        forget_last_sample(h);
        tlmirn_clear_input(rt);
        tlmirn_persist(rt);
        tlmirn_set_paused(rt, true);
        send_command(rt, Command::ClearCaches, 0);
        break;
      // A plain pause neither persists nor clears caches, which sets it apart from going to the
      // background.
      case LifecycleEvent::Pause:
        clear_axes(h);
        forget_last_sample(h);
        tlmirn_clear_input(rt);
        tlmirn_set_paused(rt, true);
        break;
      case LifecycleEvent::ReleaseCaches:
        send_command(rt, Command::ClearCaches, 0);
        break;
      // Kept apart from `muted`, so that resuming audio does not undo a mute the user chose.
      // render_audio_slot silences its output if either is set.
      case LifecycleEvent::AudioSuspended:
        h.audio_suspended.store(true, std::memory_order_relaxed);
        break;
      case LifecycleEvent::AudioResumed:
        h.audio_suspended.store(false, std::memory_order_relaxed);
        break;
      default:
        break;
    }
  });
}

std::int32_t persist_slot(TLPluginHandle* h) noexcept {
  return int_slot(h, -1, [](TLPluginHandle& h) { return tlmirn_persist(h.runtime); });
}

void shutdown_slot(TLPluginHandle* h) noexcept {
  void_slot(h, [](TLPluginHandle& h) { tlmirn_shutdown(h.runtime); });
}

// The runtime is destroyed while the handle still exists, so the handle's callbacks outlive it,
// and the handle is deleted last. Called from the host's own log function this does nothing, and
// the handle stays alive.
void destroy_slot(TLPluginHandle* h) noexcept {
  void_slot(h, [](TLPluginHandle& h) {
    tlmirn_destroy(h.runtime);
    h.runtime = nullptr;
    delete &h;
  });
}

// Returns 1 with the descriptor filled, or 0 with `out` untouched when there is no handle or no
// frame yet. The descriptor borrows the runtime's front buffer; copy_frame_slot is the slot that
// copies pixels.
std::int32_t get_framebuffer_slot(TLPluginHandle* h, TLFrameDesc* out) noexcept {
  if (out == nullptr) return 0;
  return int_slot(h, 0, [out](TLPluginHandle& h) -> std::int32_t {
    // The pixels and their generation under one hold: a tick on another thread cannot come
    // between them.
    return locked(h.runtime, 0, [out](TLMIRNRuntime& rt) -> std::int32_t {
      FramePart& frame = rt.frames;
      if (frame.front.empty() || frame.width == 0 || frame.height == 0) return 0;
      TLFrameDesc desc{};
      desc.pixels = frame.front.data();
      desc.width = static_cast<std::int32_t>(frame.width);
      desc.height = static_cast<std::int32_t>(frame.height);
      // The stride is in bytes, four to an RGBA pixel: a frame 400 wide has rows of 1600.
      desc.stride = static_cast<std::int32_t>(frame.width * 4);
      desc.format = kFrameFormatRgba8;
      desc.generation = frame.generation;
      *out = desc;
      return 1;
    });
  });
}

void set_viewport_size_slot(TLPluginHandle* h, std::int32_t width, std::int32_t height) noexcept {
  // A size of zero or less is ignored, and the last usable viewport stays in force.
  if (width <= 0 || height <= 0) return;
  void_slot(h, [width, height](TLPluginHandle& h) {
    {
      std::lock_guard lock(h.viewport_mutex);
      h.viewport = {width, height};
    }
    if (h.auto_layout.load(std::memory_order_relaxed) &&
        h.started.load(std::memory_order_relaxed)) {
      // Wider than high gives 1, otherwise 0: 800 by 480 gives 1, 1080 by 2400 gives 0, and so
      // does a square.
      send_command(h.runtime, Command::Layout, height < width ? 1 : 0);
    }
  });
}

void render_audio_slot(TLPluginHandle* h, std::int16_t* out, std::int32_t,
                       std::int32_t frames) noexcept {
  if (out == nullptr || frames <= 0) return;
  // Meant for the host's audio thread: no handle mutex, no re-entry test (the pull never waits
  // on the runtime's lock).
  const std::size_t samples = static_cast<std::size_t>(frames) * 2;
  if (h == nullptr) {
    std::fill_n(out, samples, std::int16_t{0});
    return;
  }
  try {
    tlmirn_render_audio(h->runtime, out, frames);
  } catch (...) {
    std::fill_n(out, samples, std::int16_t{0});
    return;
  }
  // Silence is written over the pulled samples instead of skipping the pull, so the runtime is
  // asked for the same number of frames whether muted or not.
  if (h->muted.load(std::memory_order_relaxed) ||
      h->audio_suspended.load(std::memory_order_relaxed)) {
    std::fill_n(out, samples, std::int16_t{0});
  }
}

std::int32_t send_command_slot(TLPluginHandle* h, std::int32_t command,
                               std::int32_t value) noexcept {
  return int_slot(h, -1, [command, value](TLPluginHandle& h) -> std::int32_t {
    switch (static_cast<Command>(command)) {
      case Command::Mute: {
        // A negative value toggles the stored state, so -1 while muted unmutes. Zero unmutes and a
        // positive value mutes.
        const bool muted = value < 0 ? !h.muted.load(std::memory_order_relaxed) : value != 0;
        h.muted.store(muted, std::memory_order_relaxed);
        return send_command(h.runtime, Command::Mute, muted ? 1 : 0);
      }
      case Command::Layout: {
        std::int32_t layout = value;
        // A negative value switches to automatic and takes the layout from the viewport. Zero or
        // more fixes that layout and ends automatic mode, so later viewport changes no longer
        // alter it.
        if (value < 0) {
          h.auto_layout.store(true, std::memory_order_relaxed);
          layout = viewport_layout(h);
        } else {
          h.auto_layout.store(false, std::memory_order_relaxed);
        }
        return send_command(h.runtime, Command::Layout, layout);
      }
      // Differs from Mute in having no toggle and in reporting success whatever the runtime says.
      // Before start the flag is just stored, and start_slot sends it.
      case Command::MuteOutput: {
        const bool muted = value != 0;
        h.muted.store(muted, std::memory_order_relaxed);
        if (h.started.load(std::memory_order_relaxed)) {
          send_command(h.runtime, Command::Mute, muted ? 1 : 0);
        }
        return 0;
      }
      default:
        return send_runtime_command(h, command, value);
    }
  });
}

std::int32_t set_display_metrics_slot(TLPluginHandle* h, std::int32_t, std::int32_t,
                                      std::int32_t refresh_hz, float font_scale) noexcept {
  return int_slot(h, -1, [refresh_hz, font_scale](TLPluginHandle& h) -> std::int32_t {
    // NaN, infinity, zero and negative scales are passed over, but the refresh rate in the same
    // call still counts.
    if (std::isfinite(font_scale) && font_scale > 0.0f) {
      bool send = false;
      {
        std::lock_guard lock(h.font_scale_mutex);
        // The stored scale moves only when a change is large enough, so small steps add up: from
        // 1.0, a report of 1.006 is ignored, and 1.012 then differs by 0.012 and is sent.
        if (std::fabs(font_scale - h.font_scale) > 0.01f) {
          h.font_scale = font_scale;
          send = true;
        }
      }
      // Before start the runtime refuses the font size; the start slot sends the stored scale.
      if (send) send_command(h.runtime, Command::FontSize, scaled_font_size(font_scale));
    }
    // A negative rate means no report. Zero is passed on and replaces a rate held before start,
    // and start_slot then sends none.
    if (refresh_hz >= 0) send_runtime_command(h, command_number(Command::StepRate), refresh_hz);
    return 0;
  });
}

std::int32_t set_translation_options_slot(TLPluginHandle* h, std::int32_t enabled,
                                          std::int32_t overlay_active,
                                          std::uint64_t generation) noexcept {
  return int_slot(h, -1, [=](TLPluginHandle& h) -> std::int32_t {
    if (tlmirn_set_translation_options(h.runtime, enabled, overlay_active, generation) != 0) {
      return -1;
    }
    // New options can change which request is waiting, so the host is told here without having to
    // wait for a tick.
    announce_translation_request(h);
    return 0;
  });
}

std::int32_t copy_translation_request_slot(TLPluginHandle* h, char* out, std::size_t cap) noexcept {
  return int_slot(h, -1, [=](TLPluginHandle& h) {
    return copy_result(tlmirn_copy_translation_request(h.runtime, out, cap));
  });
}

std::int32_t submit_translation_slot(TLPluginHandle* h, const char* json) noexcept {
  return int_slot(h, -1, [json](TLPluginHandle& h) -> std::int32_t {
    if (tlmirn_submit_translation(h.runtime, json) != 0) return -1;
    // Once an answer is accepted the request is read again, so that a following one is announced
    // at once and a finished one is forgotten.
    announce_translation_request(h);
    return 0;
  });
}

std::int32_t copy_current_line_slot(TLPluginHandle* h, std::uint64_t* serial, char* speaker,
                                    std::size_t speaker_cap, char* text,
                                    std::size_t text_cap) noexcept {
  return int_slot(h, -1, [=](TLPluginHandle& h) {
    return copy_result(
        tlmirn_copy_current_line(h.runtime, serial, speaker, speaker_cap, text, text_cap));
  });
}

void get_status_slot(TLPluginHandle* h, TLStatus* inout) noexcept {
  if (inout == nullptr) return;
  void_slot(h, [inout](TLPluginHandle& h) {
    // The runtime's lock is taken and released inside this call, before the timing mutex, so the
    // two are not held together.
    const TLMIRNInfo info = read_info(h);
    std::uint32_t size = 0;
    // The caller states the size of its struct in the first four bytes. They are read before
    // anything is written back, since the final copy replaces them.
    std::memcpy(&size, inout, sizeof size);
    // Sizes from 40 to 71 are honoured as given and others count as 72: a host asking for 48 gets
    // the first 48 bytes, one asking for 100 gets 72.
    const std::uint32_t honoured = size >= 40 && size <= 71 ? size : 72;
    TLStatus status{};
    {
      std::lock_guard lock(h.timing_mutex);
      const auto now = TimingClock::now();
      // A sample is recorded here too, so the figures are current even if no tick has run since
      // the last status. The same `now` serves both calls, which keeps them consistent.
      record_frame_timing(h.frame_timing, info.steps, info.paused != 0, now);
      status.max_step_ns = info.paused != 0 ? 0 : max_recent_step_ns(h.frame_timing, now);
      status.timed_steps = h.frame_timing.timed_steps;
      status.timed_ns = h.frame_timing.timed_ns;
    }
    status.size = honoured;
    status.running = info.running;
    status.paused = info.paused;
    status.flags = h.started.load(std::memory_order_relaxed) ? kStatusStarted : 0u;
    status.width = info.width;
    status.height = info.height;
    status.fast_mode = info.fast;
    status.step_count = info.steps;
    status.constant_one = 1;
    std::memcpy(inout, &status, honoured);
  });
}

// The state text with the summary keys the host reads at the root; `out` gets it and a NUL.
std::int32_t copy_state_json_slot(TLPluginHandle* h, char* out, std::size_t cap) noexcept {
  return int_slot(h, -1, [out, cap](TLPluginHandle& h) {
    return locked(h.runtime, std::int32_t{-1},
                  [out, cap](TLMIRNRuntime& rt) { return copy_host_state_json(rt, out, cap); });
  });
}

std::int32_t copy_frame_slot(TLPluginHandle* h, void* out, std::size_t cap, std::uint32_t* width,
                             std::uint32_t* height) noexcept {
  return int_slot(h, 0, [=](TLPluginHandle& h) {
    return tlmirn_copy_frame(h.runtime, out, cap, width, height);
  });
}

const char* get_last_error_slot(TLPluginHandle* h) noexcept {
  // After a refused call from the log function this returns the re-entry error that
  // called_from_log_callback has just set. A null handle reads the thread's error as well, which
  // is where a failed probe leaves its message.
  if (h == nullptr || called_from_log_callback(*h)) return thread_last_error();
  try {
    const char* text = tlmirn_last_error(h->runtime);
    return text != nullptr ? text : "";
  } catch (...) {
    return "";
  }
}

std::int32_t set_option_table_slot(TLPluginHandle* h, const char* key, const char* value) noexcept {
  return set_option_slot(h, key, value);
}

// The entries are matched to the struct's members by position, so their order must follow
// TLEnginePlugin. A null entry is a slot this plug-in does not provide.
const TLEnginePlugin kPluginTable = {
    TL_ENGINE_PLUGIN_ABI_VERSION,
    "mirn",
    "mirn-android-2",
    1,
    1,
    probe_game_slot,
    describe_save_slot,
    create_slot,
    start_slot,
    tick_slot,
    lifecycle_slot,
    persist_slot,
    shutdown_slot,
    destroy_slot,
    get_framebuffer_slot,
    nullptr,
    set_viewport_size_slot,
    nullptr,
    render_audio_slot,
    input_event_slot,
    text_input_slot,
    release_input_slot,
    send_command_slot,
    set_display_metrics_slot,
    nullptr,
    set_translation_options_slot,
    copy_translation_request_slot,
    submit_translation_slot,
    copy_current_line_slot,
    get_status_slot,
    copy_state_json_slot,
    copy_frame_slot,
    get_last_error_slot,
    set_option_table_slot,
    nullptr,
    nullptr,
};

}  // namespace

// --- shared helpers ---

void forward_log_to_host(void* user, std::uint32_t level, const char* text) {
  const auto* callbacks = static_cast<const TLHostCallbacks*>(user);
  if (callbacks == nullptr || callbacks->log == nullptr) return;
  // The previous marker is kept and put back by the destructor, so nested logging from another
  // handle, or a log function that throws, leaves the thread's marker as it was.
  const TLHostCallbacks* outer = t_in_host_log;
  t_in_host_log = callbacks;
  struct Restore {
    const TLHostCallbacks* outer;
    ~Restore() { t_in_host_log = outer; }
  } restore{outer};
  callbacks->log(callbacks->user, static_cast<std::int32_t>(level), "mirn", text);
}

// A call is re-entrant when the log function running on this thread belongs to this very handle;
// other handles may still be used from it. Answering true also sets the thread's last error, so
// callers just return their failure value.
bool called_from_log_callback(const TLPluginHandle& h) noexcept {
  // The null test is needed because a handle may have no callbacks, and two null pointers would
  // otherwise compare equal.
  if (t_in_host_log == nullptr || t_in_host_log != h.callbacks.get()) return false;
  set_thread_last_error(kReentrantCall);
  return true;
}

// Before start the values start_slot needs are stored on the handle as well. The command goes to
// the runtime in either case, and its answer is returned even when the value was held.
std::int32_t send_runtime_command(TLPluginHandle& h, std::int32_t command, std::int32_t value) {
  if (!h.started.load(std::memory_order_relaxed)) {
    switch (static_cast<Command>(command)) {
      case Command::MusicVolume:
        // Held volumes are brought into 0 to 127, so 300 is kept as 127 and -5 as 0; a negative
        // volume thus cannot be stored as it came.
        h.held_music_volume.store(std::clamp(value, 0, 127));
        break;
      case Command::SoundVolume:
        h.held_sound_volume.store(std::clamp(value, 0, 127));
        break;
      case Command::StepRate:
        h.held_refresh_rate.store(value);
        break;
      case Command::BottomTap:
        h.bottom_tap.store(value != 0, std::memory_order_relaxed);
        break;
      default:
        break;
    }
  }
  return tlmirn_command(h.runtime, static_cast<std::uint32_t>(command), value);
}

std::int32_t send_command(TLMIRNRuntime* rt, Command command, std::int32_t value) {
  return tlmirn_command(rt, static_cast<std::uint32_t>(command), value);
}

std::int32_t scaled_font_size(float scale) {
  // The base size is 12: a scale of 1.5 gives 18, 3.0 gives 36 and is cut to 24, and 0.4 rounds to
  // 5 and is raised to 6. The clamp comes before the cast so that a huge scale cannot overflow the
  // integer.
  const double size = std::round(12.0 * static_cast<double>(scale));
  return static_cast<std::int32_t>(std::clamp(size, 6.0, 24.0));
}

std::int32_t viewport_layout(TLPluginHandle& h) {
  std::lock_guard lock(h.viewport_mutex);
  return viewport_orientation(h.viewport.width, h.viewport.height);
}

void announce_translation_request(TLPluginHandle& h) {
  std::optional<std::string> current =
      locked(h.runtime, std::optional<std::string>{},
             [](TLMIRNRuntime& rt) { return translation_request(rt); });
  announce_translation_request(h, std::move(current));
}

void announce_translation_request(TLPluginHandle& h, std::optional<std::string> current) {
  // The runtime's lock and the handle's are never held together, and the host hears of it with
  // neither held.
  bool announce = false;
  {
    std::lock_guard lock(h.announce_mutex);
    // After an exception while the record was being changed, it can no longer be relied on, so
    // this handle announces no more requests.
    if (h.announce_poisoned) return;
    try {
      if (!current) {
        // Forgetting the request when none is waiting lets the same text be announced again if it
        // comes back later.
        h.announced_request.reset();
      } else if (current != h.announced_request) {
        h.announced_request = std::move(current);
        announce = true;
      }
    } catch (...) {
      h.announce_poisoned = true;
      throw;
    }
  }
  if (announce) raise_event(h, "translation_request_ready", "{}");
}

const TLEnginePlugin* plugin_table() noexcept { return &kPluginTable; }

std::int32_t copy_text_layout(TLPluginHandle* h, std::uint64_t* out_revision, char* out,
                              std::size_t cap) noexcept {
  return int_slot(h, -1, [=](TLPluginHandle& h) {
    return tlmirn_copy_text_layout(h.runtime, out_revision, out, cap);
  });
}

}  // namespace mirn::plugin
