// The create slot: the host's configuration and settings JSON into a runtime, its fonts and
// translation folders, and the handle.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mirn/app/library.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/plugin/font_registration.hpp"
#include "mirn/plugin/last_error.hpp"
#include "mirn/plugin/settings.hpp"
#include "mirn/session/translation.hpp"
#include "mirn/vfs/paths.hpp"
#include "plugin_handle.hpp"
#include "runtime_hold.hpp"

namespace mirn::plugin {

namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view kMissingConfig = "Missing TLMIRNConfig.";

// A host text that is present, valid UTF-8 and not empty.
std::optional<std::string_view> usable_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  if (view.empty() || !base::is_valid_utf8(view)) return std::nullopt;
  return view;
}

// The fallback skin, given only when the folder exists. is_directory takes an error code, so a
// failed lookup yields none rather than an exception.
std::optional<std::string> default_skin_dir(const char* assets_dir) {
  const auto assets = usable_text(assets_dir);
  if (!assets) return std::nullopt;
  // The host's assets folder follows its links.
  const auto dir =
      app::resolve_in_dir(fs::path(*assets), "skins/default", true, vfs::Within::anywhere());
  if (!dir) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) return std::nullopt;
  return dir->string();
}

TLPluginHandle* create_instance(const TLPluginConfig& config, const TLHostCallbacks* callbacks) {
  std::unique_ptr<TLHostCallbacks> callbacks_copy;
  // The host's struct is copied, so it need not outlive this call. The runtime is handed the
  // address of the copy, which stays the same when the pointer moves into the handle.
  if (callbacks != nullptr) callbacks_copy = std::make_unique<TLHostCallbacks>(*callbacks);

  std::optional<std::string_view> json;
  // A null settings text stays none, distinct from an empty text.
  if (config.settings_json != nullptr) json = std::string_view(config.settings_json);
  const PluginSettings settings = read_plugin_settings(json, config.font_scale);

  // Kept in a local because rt_config.skin_dir points into it during tlmirn_create. A skin folder
  // from the settings wins over the default one.
  std::optional<std::string> skin_dir = settings.skin_dir;
  if (!skin_dir) skin_dir = default_skin_dir(config.assets_dir);

  TLMIRNConfig rt_config{};
  rt_config.game_root = config.game_root;
  rt_config.save_root = config.save_root;
  rt_config.cache_root = config.cache_root;
  rt_config.skin_dir = skin_dir ? skin_dir->c_str() : nullptr;
  // A rate of zero or less means 48000.
  rt_config.sample_rate = config.sample_rate > 0 ? config.sample_rate : 48000;
  rt_config.layout = settings.layout;
  rt_config.font_size = settings.font_size;
  rt_config.text_speed = settings.text_speed;
  rt_config.wait_input_anim = settings.wait_input_anim;
  rt_config.top_tap_advances = settings.top_tap_advances ? 1 : 0;
  rt_config.seed = settings.seed;

  // Without callbacks the runtime gets no log sink.
  TLMIRNRuntime* rt = tlmirn_create(&rt_config, callbacks_copy ? forward_log_to_host : nullptr,
                                    callbacks_copy.get());
  if (rt == nullptr) return nullptr;
  // Should anything below fail, the runtime goes before the callbacks copy its log sink uses.
  struct RuntimeGuard {
    TLMIRNRuntime* rt;
    ~RuntimeGuard() {
      if (rt != nullptr) tlmirn_destroy(rt);
    }
  } guard{rt};
  // The handle has no destructor that frees the runtime, so on failure the guard alone destroys
  // it.
  auto handle = std::make_unique<TLPluginHandle>();
  handle->runtime = rt;

  if (settings.custom_font_path) tlmirn_set_custom_font(rt, settings.custom_font_path->c_str());

  const std::string_view fonts_dir = config.fonts_dir != nullptr ? config.fonts_dir : "";
  // An empty folder text gives an empty plan, without even the system fonts. Otherwise files are
  // added in plan order: preferred names, the scanned folder in path order, then system files.
  const FontRegistration fonts = plan_font_registration(fonts_dir);
  for (const fs::path& file : fonts.font_files) tlmirn_add_fallback_font(rt, file.c_str());
  for (const fs::path& dir : fonts.translation_font_dirs) add_translation_font_dir(rt, dir);
  if (settings.translation_fonts_dir) {
    add_translation_font_dir(rt, fs::path(*settings.translation_fonts_dir));
  }
  if (settings.overlay_path) {
    // The checked reader: a FIFO or device named here must not block create, nor a huge file
    // fill memory; a file that cannot be read is ignored.
    if (auto text = session::read_translation_overlay_file(fs::path(*settings.overlay_path))) {
      hold_prepared_overlay(rt, std::move(*text));
    }
  }

  handle->held_music_volume = settings.held_music_volume.value_or(kNoVolume);
  handle->held_sound_volume = settings.held_sound_volume.value_or(kNoVolume);
  // Moved only after the last step that may throw: on a failure the handle is destroyed before the
  // guard acts, and the callbacks would then go before the runtime that logs through them.
  handle->callbacks = std::move(callbacks_copy);
  handle->held_refresh_rate = config.refresh_rate;
  handle->font_scale = settings.font_scale;
  handle->created_font_scale = settings.font_scale;
  handle->bottom_tap = settings.bottom_tap_advances;
  handle->muted = config.start_muted != 0;
  handle->auto_layout = settings.auto_layout;
  // Disarmed once nothing more can fail: from here the handle owns the runtime.
  guard.rt = nullptr;
  return handle.release();
}

}  // namespace

TLPluginHandle* create_plugin_instance(const TLPluginConfig* config,
                                       const TLHostCallbacks* callbacks) noexcept {
  if (config == nullptr) {
    set_thread_last_error(kMissingConfig);
    return nullptr;
  }
  // An exception leaving this noexcept function would end the process, so it becomes the thread's
  // last error and a null result.
  try {
    return create_instance(*config, callbacks);
  } catch (...) {
    set_thread_fault_error();
    return nullptr;
  }
}

}  // namespace mirn::plugin
