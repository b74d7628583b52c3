// The option keys a host sets by name: the table of every accepted spelling with the setting it
// changes and the rule its value is read by, and the decision of what one key and value ask
// for. Deciding changes nothing; the option slot carries the decision out against the handle
// and the runtime.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mirn/plugin/value_words.hpp"

namespace mirn::plugin {

enum class OptionSetting : std::uint8_t {
  Layout,
  AutoLayout,
  Orientation,
  ViewportSize,
  FontSize,
  TextSpeed,
  WaitInputAnim,
  BottomTap,
  MusicVolume,
  SoundVolume,
  MuteAudio,
  CustomFont,
  TextLayoutTracking,
  // Accepted and ignored.
  NoEffect,
};

enum class OptionValueRule : std::uint8_t {
  Layout,       // parse_layout_option
  Bool,         // parse_bool_option, which never fails
  Orientation,  // parse_orientation_option
  Size,         // parse_size_option
  FontSize,     // parse_font_size_option
  TextSpeed,    // parse_text_speed_option
  WaitAnim,     // parse_wait_anim_option
  Volume,       // parse_volume_option
  TrimmedText,  // the text trimmed of Unicode white space
  NotRead,
};

struct OptionRow {
  std::string_view key;
  OptionSetting setting;
  OptionValueRule rule;
};

inline constexpr std::array<OptionRow, 32> option_key_table = {{
    {"layout", OptionSetting::Layout, OptionValueRule::Layout},
    {"mirn.layout", OptionSetting::Layout, OptionValueRule::Layout},
    {"mirn_layout", OptionSetting::Layout, OptionValueRule::Layout},
    {"screen_layout", OptionSetting::Layout, OptionValueRule::Layout},
    {"auto_layout", OptionSetting::AutoLayout, OptionValueRule::Bool},
    {"mirn.auto_layout", OptionSetting::AutoLayout, OptionValueRule::Bool},
    {"orientation", OptionSetting::Orientation, OptionValueRule::Orientation},
    {"surface_orientation", OptionSetting::Orientation, OptionValueRule::Orientation},
    {"surface_size", OptionSetting::ViewportSize, OptionValueRule::Size},
    {"viewport_size", OptionSetting::ViewportSize, OptionValueRule::Size},
    {"font_size", OptionSetting::FontSize, OptionValueRule::FontSize},
    {"mirn.font_size", OptionSetting::FontSize, OptionValueRule::FontSize},
    {"text_speed", OptionSetting::TextSpeed, OptionValueRule::TextSpeed},
    {"mirn.text_speed", OptionSetting::TextSpeed, OptionValueRule::TextSpeed},
    {"mirn_text_speed", OptionSetting::TextSpeed, OptionValueRule::TextSpeed},
    {"wait_input_anim", OptionSetting::WaitInputAnim, OptionValueRule::WaitAnim},
    {"mirn.wait_input_anim", OptionSetting::WaitInputAnim, OptionValueRule::WaitAnim},
    {"bottom_tap_advances", OptionSetting::BottomTap, OptionValueRule::Bool},
    {"mirn.bottom_tap_advances", OptionSetting::BottomTap, OptionValueRule::Bool},
    {"music_volume", OptionSetting::MusicVolume, OptionValueRule::Volume},
    {"musicVolume", OptionSetting::MusicVolume, OptionValueRule::Volume},
    {"mirn.music_volume", OptionSetting::MusicVolume, OptionValueRule::Volume},
    {"sound_volume", OptionSetting::SoundVolume, OptionValueRule::Volume},
    {"soundVolume", OptionSetting::SoundVolume, OptionValueRule::Volume},
    {"mirn.sound_volume", OptionSetting::SoundVolume, OptionValueRule::Volume},
    {"mute_audio", OptionSetting::MuteAudio, OptionValueRule::Bool},
    {"custom_font_path", OptionSetting::CustomFont, OptionValueRule::TrimmedText},
    {"customFontPath", OptionSetting::CustomFont, OptionValueRule::TrimmedText},
    {"text_layout_tracking", OptionSetting::TextLayoutTracking, OptionValueRule::Bool},
    {"custom_font_policy", OptionSetting::NoEffect, OptionValueRule::NotRead},
    {"customFontPolicy", OptionSetting::NoEffect, OptionValueRule::NotRead},
    {"master_volume", OptionSetting::NoEffect, OptionValueRule::NotRead},
}};

// Keys are valid UTF-8 of 6 to 24 bytes.
inline constexpr std::size_t kMinOptionKeyBytes = 6;
inline constexpr std::size_t kMaxOptionKeyBytes = 24;
bool is_valid_option_key(std::string_view key);

// The row of a key, matched exactly and case-sensitively; none for an invalid or unknown key.
std::optional<OptionRow> find_option_key(std::string_view key);

// The layout the viewport asks for in automatic layout: 1 (side by side) when both sides are
// above 0 and the height is below the width, else 0 (stacked).
std::int32_t viewport_orientation(std::int32_t width, std::int32_t height);

// What a key and value ask for. Each alternative names what the slot does and returns.

// -1 and nothing changes, with no message.
struct OptionRefused {
  bool operator==(const OptionRefused&) const = default;
};
// 0 and nothing changes.
struct OptionNoEffect {
  bool operator==(const OptionNoEffect&) const = default;
};
// The numbered command with its value; its result is returned.
struct OptionCommand {
  std::int32_t command = 0;
  std::int32_t value = 0;
  bool operator==(const OptionCommand&) const = default;
};
// Automatic: `auto_layout` := true; once started, command 17 with the viewport's orientation.
// Otherwise `auto_layout` := false; once started, command 17 with `layout`. Before start 0.
struct OptionLayout {
  LayoutOption choice;
  bool operator==(const OptionLayout&) const = default;
};
// `auto_layout` := on; when on and started, command 17 with the viewport's orientation and its
// result; otherwise 0.
struct OptionAutoLayout {
  bool on = false;
  bool operator==(const OptionAutoLayout&) const = default;
};
// `viewport` := size; when `auto_layout` and started, command 17 with the viewport's orientation
// and its result; otherwise 0.
struct OptionViewport {
  ViewportSize size;
  bool operator==(const OptionViewport&) const = default;
};
// `muted` := muted; command 14 with 0 or 1 and its result.
struct OptionMute {
  bool muted = false;
  bool operator==(const OptionMute&) const = default;
};
// The custom font set to `path`, or cleared without one; that call's result.
struct OptionCustomFont {
  std::optional<std::string> path;
  bool operator==(const OptionCustomFont&) const = default;
};
// The runtime's and the application's text-layout tracking flag := on; 0.
struct OptionTextLayoutTracking {
  bool on = false;
  bool operator==(const OptionTextLayoutTracking&) const = default;
};

using OptionAction =
    std::variant<OptionRefused, OptionNoEffect, OptionCommand, OptionLayout, OptionAutoLayout,
                 OptionViewport, OptionMute, OptionCustomFont, OptionTextLayoutTracking>;

// The decision for a key as read and a value; a value that is not valid UTF-8 is read as the
// empty text.
OptionAction decide_option(std::string_view key, std::string_view value);

// The same for the host's C strings: a null key is refused, and at most 25 bytes of it are read;
// a null value is the empty text.
OptionAction decide_host_option(const char* key, const char* value);

}  // namespace mirn::plugin
