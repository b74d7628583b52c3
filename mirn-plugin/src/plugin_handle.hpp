// The plug-in handle the host holds between create and destroy, and the helpers its slots share.
// Private to mirn-plugin.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mirn/plugin/engine_plugin.h"
#include "mirn/plugin/frame_timing.hpp"
#include "mirn/plugin/input_map.hpp"
#include "mirn/plugin/protocol.hpp"
#include "mirn/plugin/runtime.hpp"
#include "mirn/plugin/value_words.hpp"

namespace mirn::plugin {

// A held volume that is not set.
inline constexpr std::int32_t kNoVolume = -1;

}  // namespace mirn::plugin

struct TLPluginHandle {
  // Held until start; slots that send the matching commands before start update them, so the
  // start's re-send never undoes what the host set in between. kNoVolume when not set.
  std::atomic<std::int32_t> held_music_volume{mirn::plugin::kNoVolume};
  std::atomic<std::int32_t> held_sound_volume{mirn::plugin::kNoVolume};
  // Owned: destroyed by the destroy slot.
  TLMIRNRuntime* runtime = nullptr;
  std::unique_ptr<TLHostCallbacks> callbacks;
  std::atomic<std::uint64_t> announced_screenshot{0};

  std::mutex viewport_mutex;
  mirn::plugin::ViewportSize viewport;

  std::mutex axis_mutex;
  mirn::plugin::AxisState axis_state;

  std::mutex timing_mutex;
  mirn::plugin::FrameTimingRing frame_timing;

  std::mutex announce_mutex;
  std::optional<std::string> announced_request;
  // Set when a failure left announced_request half-changed; the announce then stays silent.
  bool announce_poisoned = false;

  std::atomic<std::int32_t> held_refresh_rate{0};

  std::mutex font_scale_mutex;
  // The scale last applied, and the one create applied through the configuration.
  float font_scale = 1.0f;
  float created_font_scale = 1.0f;

  std::atomic<std::uint32_t> pointer_buttons{0};

  std::mutex cursor_mutex;
  mirn::plugin::VirtualCursor cursor;

  std::atomic<bool> bottom_tap{true};
  std::atomic<bool> muted{false};
  std::atomic<bool> audio_suspended{false};
  std::atomic<bool> started{false};
  std::atomic<bool> exit_announced{false};
  std::atomic<bool> auto_layout{false};
};

namespace mirn::plugin {

// The log sink given to the runtime: forwards to the host's log function with the tag "mirn",
// and notes for the slots that the host's code now runs inside the runtime's lock.
void forward_log_to_host(void* user, std::uint32_t level, const char* text);

// Whether the calling thread is inside the log function of this handle's host: any slot that
// could wait on the runtime or a handle mutex must not run then. Sets the thread's last error.
bool called_from_log_callback(const TLPluginHandle& h) noexcept;

// Sends a numbered command. Before start, the volumes, the step rate and the bottom-screen tap
// also become the held value the start sends again.
std::int32_t send_runtime_command(TLPluginHandle& h, std::int32_t command, std::int32_t value);

// Sends a named command straight to the runtime, holding nothing.
std::int32_t send_command(TLMIRNRuntime* rt, Command command, std::int32_t value);

// 12 times the scale rounded half away from zero, limited to 6..24.
std::int32_t scaled_font_size(float scale);

// 1 (side by side) for a landscape viewport, else 0.
std::int32_t viewport_layout(TLPluginHandle& h);

// Tells the host of a new translation request (after start, ticks, options and answers).
void announce_translation_request(TLPluginHandle& h);
// The same with the request text already read (under the hold of the call that read it).
void announce_translation_request(TLPluginHandle& h, std::optional<std::string> current);

// The slots kept in their own files.
TLPluginHandle* create_plugin_instance(const TLPluginConfig* config,
                                       const TLHostCallbacks* callbacks) noexcept;
void input_event_slot(TLPluginHandle* h, const TLInputEvent* event) noexcept;
void text_input_slot(TLPluginHandle* h, const char* utf8) noexcept;
void release_input_slot(TLPluginHandle* h) noexcept;
std::int32_t set_option_slot(TLPluginHandle* h, const char* key, const char* value) noexcept;

}  // namespace mirn::plugin
