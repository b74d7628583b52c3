// The host's settings at create: the settings JSON and the display font scale read into one
// record, from which the create call fills the runtime's configuration and the handle. Reading
// touches no file and never fails: an unusable text or value keeps the default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirn::plugin {

struct PluginSettings {
  // The effective display font scale: finite and above 0.
  float font_scale = 1.0f;
  // 0 stacked, 1 side by side, 2 top only.
  std::int32_t layout = 0;
  bool auto_layout = false;
  // 0: the player's setting; otherwise 6..24.
  std::int32_t font_size = 0;
  // 0: the player's setting; -1 instant; 1..3 characters per step.
  std::int32_t text_speed = 0;
  // -1: the player's setting; 0 static; 1 pulsing.
  std::int32_t wait_input_anim = -1;
  bool top_tap_advances = true;
  bool bottom_tap_advances = true;
  // 0 selects the built-in seed.
  std::uint64_t seed = 0;
  // 0..127, held by the handle until start.
  std::optional<std::int32_t> held_music_volume;
  std::optional<std::int32_t> held_sound_volume;
  std::optional<std::string> skin_dir;
  std::optional<std::string> translation_fonts_dir;
  // The prepared translation overlay file.
  std::optional<std::string> overlay_path;
  std::optional<std::string> custom_font_path;

  bool operator==(const PluginSettings&) const = default;
};

// `font_scale` when it is finite and above 0, else 1.
float effective_font_scale(float font_scale);

// The initial font size of an effective scale: 0 (the player's setting) when it lies within
// 0.01 of 1, else 12 times it rounded half away from zero, limited to 6..24.
std::int32_t font_size_for_scale(float effective_scale);

// The settings of a create call: the defaults, the font size of the effective scale of
// `font_scale`, then whatever `settings_json` gives. The text is used only when present, valid
// UTF-8, not empty and a JSON object. Each setting is looked up under its spellings in order;
// the first present decides, even when its value is unusable (the setting then keeps its
// default).
PluginSettings read_plugin_settings(std::optional<std::string_view> settings_json,
                                    float font_scale) noexcept;

}  // namespace mirn::plugin
