// The option slot: a decided key and value carried out against the handle and the runtime.
#include <mutex>
#include <type_traits>
#include <variant>

#include "mirn/plugin/option_keys.hpp"
#include "plugin_handle.hpp"
#include "runtime_hold.hpp"

namespace mirn::plugin {

namespace {

bool is_started(const TLPluginHandle& h) { return h.started.load(std::memory_order_relaxed); }

// The layout command with the viewport's layout once started and in automatic layout; else 0.
std::int32_t follow_viewport(TLPluginHandle& h) {
  if (!h.auto_layout.load(std::memory_order_relaxed) || !is_started(h)) return 0;
  return send_command(h.runtime, Command::Layout, viewport_layout(h));
}

// Carries out one decided action. State on the handle is written before the runtime is told, so
// values set before start are remembered even where no command goes out yet.
std::int32_t carry_out(TLPluginHandle& h, const OptionAction& action) {
  return std::visit(
      [&h](const auto& a) -> std::int32_t {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, OptionRefused>) {
          return -1;
        } else if constexpr (std::is_same_v<A, OptionNoEffect>) {
          return 0;
        } else if constexpr (std::is_same_v<A, OptionCommand>) {
          // This path, unlike plain send_command, also stores volumes, tap setting and step rate
          // for start_slot while the handle is not started.
          return send_runtime_command(h, a.command, a.value);
        } else if constexpr (std::is_same_v<A, OptionLayout>) {
          h.auto_layout.store(a.choice.automatic, std::memory_order_relaxed);
          if (!is_started(h)) return 0;
          // Automatic takes the layout from the stored viewport; a fixed choice brings its own
          // number.
          const std::int32_t layout = a.choice.automatic ? viewport_layout(h) : a.choice.layout;
          return send_command(h.runtime, Command::Layout, layout);
        } else if constexpr (std::is_same_v<A, OptionAutoLayout>) {
          h.auto_layout.store(a.on, std::memory_order_relaxed);
          return follow_viewport(h);
        } else if constexpr (std::is_same_v<A, OptionViewport>) {
          {
            // The lock must end before follow_viewport runs, because viewport_layout takes the
            // same mutex and would deadlock.
            std::lock_guard lock(h.viewport_mutex);
            h.viewport = a.size;
          }
          return follow_viewport(h);
        } else if constexpr (std::is_same_v<A, OptionMute>) {
          // The flag is kept besides sending the command: render_audio_slot silences its output by
          // it, and start_slot sends it again.
          h.muted.store(a.muted, std::memory_order_relaxed);
          return send_command(h.runtime, Command::Mute, a.muted ? 1 : 0);
        } else if constexpr (std::is_same_v<A, OptionCustomFont>) {
          return tlmirn_set_custom_font(h.runtime, a.path ? a.path->c_str() : nullptr);
        } else {
          // A new kind of action falls through to this branch and stops the build until it gets a
          // branch of its own.
          static_assert(std::is_same_v<A, OptionTextLayoutTracking>);
          set_text_layout_tracking(h.runtime, a.on);
          return 0;
        }
      },
      action);
}

}  // namespace

std::int32_t set_option_slot(TLPluginHandle* h, const char* key, const char* value) noexcept {
  if (h == nullptr || called_from_log_callback(*h)) return -1;
  try {
    return carry_out(*h, decide_host_option(key, value));
  } catch (...) {
    return -1;
  }
}

}  // namespace mirn::plugin
