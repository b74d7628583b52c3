/*
 * Turns an option key and value, both text, into an OptionAction that says what to do without
 * doing it. The table maps the key to a setting, the setting picks the rule that reads the value,
 * and the result is wrapped for the caller to carry out. An unknown key, or a value its rule
 * cannot read, gives OptionRefused.
 */
#include "mirn/plugin/option_keys.hpp"

#include "mirn/base/screen_geometry.hpp"
#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/plugin/host_text.hpp"
#include "mirn/plugin/protocol.hpp"

namespace mirn::plugin {

static_assert(kOptionKeyReadLimit == kMaxOptionKeyBytes + 1,
              "one byte beyond the longest key tells a longer one");

namespace {

// A command carrying a parsed value, or the refusal of a value its rule could not read.
OptionAction command_or_refusal(Command command, std::optional<std::int32_t> value) {
  // Tests for presence, not for zero: a parsed 0, such as "off" for the waiting animation, still
  // becomes a command.
  if (!value) return OptionRefused{};
  return OptionCommand{command_number(command), *value};
}

}  // namespace

bool is_valid_option_key(std::string_view key) {
  return key.size() >= kMinOptionKeyBytes && key.size() <= kMaxOptionKeyBytes &&
         base::is_valid_utf8(key);
}

std::optional<OptionRow> find_option_key(std::string_view key) {
  if (!is_valid_option_key(key)) return std::nullopt;
  for (const OptionRow& row : option_key_table) {
    // Exact bytes are compared, so unlike the value words a key's letter case matters.
    if (row.key == key) return row;
  }
  return std::nullopt;
}

std::int32_t viewport_orientation(std::int32_t width, std::int32_t height) {
  // A square, or a side of zero or less, counts as stacked; 1280x720 is side by side.
  const bool landscape = width > 0 && height > 0 && height < width;
  return base::layout_word(landscape ? base::LayoutMode::SideBySide : base::LayoutMode::Stacked);
}

OptionAction decide_option(std::string_view key, std::string_view value) {
  const auto row = find_option_key(key);
  if (!row) return OptionRefused{};
  // Text in invalid UTF-8 is not refused here but read as empty: a switch turns false, a layout is
  // refused, and the custom font goes through without a path.
  if (!base::is_valid_utf8(value)) value = {};

  switch (row->setting) {
    case OptionSetting::Layout:
      if (const auto choice = parse_layout_option(value)) return OptionLayout{*choice};
      return OptionRefused{};
    case OptionSetting::AutoLayout:
      return OptionAutoLayout{parse_bool_option(value)};
    case OptionSetting::Orientation:
      if (const auto size = parse_orientation_option(value)) return OptionViewport{*size};
      return OptionRefused{};
    case OptionSetting::ViewportSize:
      if (const auto size = parse_size_option(value)) return OptionViewport{*size};
      return OptionRefused{};
    case OptionSetting::FontSize:
      return command_or_refusal(Command::FontSize, parse_font_size_option(value));
    case OptionSetting::TextSpeed:
      return command_or_refusal(Command::TextSpeed, parse_text_speed_option(value));
    case OptionSetting::WaitInputAnim:
      return command_or_refusal(Command::WaitInputAnim, parse_wait_anim_option(value));
    case OptionSetting::BottomTap:
      return OptionCommand{command_number(Command::BottomTap), parse_bool_option(value) ? 1 : 0};
    case OptionSetting::MusicVolume:
      return command_or_refusal(Command::MusicVolume, parse_volume_option(value));
    case OptionSetting::SoundVolume:
      return command_or_refusal(Command::SoundVolume, parse_volume_option(value));
    case OptionSetting::MuteAudio:
      return OptionMute{parse_bool_option(value)};
    case OptionSetting::CustomFont: {
      const std::string_view path = base::trim_unicode_white_space(value);
      if (path.empty()) return OptionCustomFont{};
      // Copied, because the view points into the host's text.
      return OptionCustomFont{std::string(path)};
    }
    case OptionSetting::TextLayoutTracking:
      return OptionTextLayoutTracking{parse_bool_option(value)};
    case OptionSetting::NoEffect:
      return OptionNoEffect{};
  }
  return OptionRefused{};
}

OptionAction decide_host_option(const char* key, const char* value) {
  const auto key_text = read_host_text(key, kOptionKeyReadLimit);
  if (!key_text) return OptionRefused{};
  // A null value is read as empty; any other must end in a NUL, as it is measured without a limit.
  return decide_option(*key_text, value == nullptr ? std::string_view() : std::string_view(value));
}

}  // namespace mirn::plugin
