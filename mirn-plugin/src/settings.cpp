#include "mirn/plugin/settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "mirn/base/screen_geometry.hpp"
#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/plugin/value_words.hpp"
#include "word_text.hpp"

namespace mirn::plugin {

namespace {

using nlohmann::json;

// The value of the first spelling present in `object`, or null.
const json* first_present(const json& object, std::initializer_list<std::string_view> spellings) {
  for (std::string_view key : spellings) {
    const auto it = object.find(key);
    if (it != object.end()) return &*it;
  }
  return nullptr;
}

// A JSON integer (no fraction, no exponent) within the signed 64-bit range.
std::optional<std::int64_t> int64_of(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

const std::string* string_of(const json& value) {
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// The flag rule: a word, an integer other than 0, or a boolean; other values keep `flag`.
void read_flag(const json* value, bool& flag) {
  if (value == nullptr) return;
  if (const std::string* text = string_of(*value)) {
    flag = parse_bool_option(*text);
  } else if (const auto n = int64_of(*value)) {
    flag = *n != 0;
  } else if (value->is_boolean()) {
    flag = value->get<bool>();
  }
}

void read_layout(const json* value, PluginSettings& s) {
  if (value == nullptr) return;
  if (const std::string* text = string_of(*value)) {
    if (const auto choice = parse_layout_option(*text)) {
      s.auto_layout = choice->automatic;
      s.layout = choice->layout;
    }
  } else if (const auto n = int64_of(*value)) {
    s.auto_layout = *n < 0;
    s.layout = base::layout_word(base::layout_from_word(*n));
  }
}

void read_font_size(const json* value, std::int32_t& size) {
  if (value == nullptr) return;
  if (const std::string* text = string_of(*value)) {
    if (const auto parsed = parse_font_size_option(*text)) size = *parsed;
  } else if (const auto n = int64_of(*value)) {
    size = *n < 1 ? 0 : static_cast<std::int32_t>(std::clamp<std::int64_t>(*n, 6, 24));
  }
}

// The settings' own speed numbers: 0 is the player's setting and -1 instant.
std::int32_t text_speed_of_number(std::int64_t n) {
  if (n < -1) return 0;
  if (n <= 0) return -1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, 3));
}

std::int32_t text_speed_of(const json& value) {
  if (const std::string* text = string_of(value)) {
    const std::string word = detail::ascii_lower(base::trim_unicode_white_space(*text));
    if (word == "auto" || word == "automatic") return 0;
    if (word == "slow") return 1;
    if (word == "normal" || word == "medium") return 2;
    if (word == "fast") return 3;
    if (word == "instant") return -1;
    const auto n = detail::parse_decimal<std::int64_t>(word);
    return n ? text_speed_of_number(*n) : 0;
  }
  if (const auto n = int64_of(value)) return text_speed_of_number(*n);
  return 0;
}

void read_wait_anim(const json* value, std::int32_t& anim) {
  if (value == nullptr) return;
  if (const std::string* text = string_of(*value)) {
    anim = parse_wait_anim_option(*text).value_or(-1);
  } else if (const auto n = int64_of(*value)) {
    anim = *n < 0 ? -1 : (*n > 0 ? 1 : 0);
  } else if (value->is_boolean()) {
    anim = value->get<bool>() ? 1 : 0;
  }
}

std::uint64_t seed_of(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return 0;
}

// A path text: trimmed when `trim`, never empty and never holding a NUL (which would cut the
// path short where the file system sees it).
std::optional<std::string> path_of(const json* value, bool trim) {
  if (value == nullptr) return std::nullopt;
  const std::string* text = string_of(*value);
  if (text == nullptr) return std::nullopt;
  const std::string_view path = trim ? base::trim_unicode_white_space(*text) : *text;
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

// Finds the top-level keys whose (last) value is a negative integer below the signed 64-bit
// range. The JSON reader holds such a number as a floating-point one, yet it has neither fraction
// nor exponent, so every rule here must see a negative integer.
class HugeNegativeIntegers {
 public:
  std::set<std::string> keys;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const std::string& token) {
    if (depth_ == 1 && token.starts_with('-') && token.find_first_of(".eE") == std::string::npos) {
      keys.insert(key_);
    }
    return true;
  }
  bool string(std::string&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    ++depth_;
    return true;
  }
  bool key(std::string& k) {
    if (depth_ == 1) {
      key_ = k;
      keys.erase(k);  // a repeated key: its last value counts
    }
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  std::size_t depth_ = 0;
  std::string key_;
};

// Gives the negative integers below the signed 64-bit range their place among the integers: the
// lowest one stands for them, every rule treating all negative integers below -1 alike.
void restore_huge_negative_integers(std::string_view text, json& doc) {
  constexpr double kLowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  const bool any = std::any_of(doc.begin(), doc.end(), [](const json& value) {
    return value.is_number_float() && value.get<double>() <= kLowest;
  });
  if (!any) return;
  HugeNegativeIntegers found;
  if (!json::sax_parse(text.begin(), text.end(), &found)) return;
  for (const std::string& key : found.keys) doc[key] = std::numeric_limits<std::int64_t>::min();
}

void read_json_settings(std::string_view text, PluginSettings& s) {
  if (text.empty() || !base::is_valid_utf8(text)) return;
  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;
  restore_huge_negative_integers(text, doc);

  read_layout(first_present(doc, {"layout", "screen_layout", "mirn_layout", "mirn.layout"}), s);
  read_flag(first_present(doc, {"auto_layout", "mirn.auto_layout"}), s.auto_layout);
  read_font_size(first_present(doc, {"font_size", "mirn.font_size"}), s.font_size);
  if (const json* v = first_present(doc, {"text_speed", "mirn.text_speed", "mirn_text_speed"})) {
    s.text_speed = text_speed_of(*v);
  }
  read_wait_anim(first_present(doc, {"wait_input_anim", "mirn.wait_input_anim"}),
                 s.wait_input_anim);
  read_flag(first_present(doc, {"top_tap_advances"}), s.top_tap_advances);
  read_flag(first_present(doc, {"bottom_tap_advances", "mirn.bottom_tap_advances"}),
            s.bottom_tap_advances);
  if (const json* v = first_present(doc, {"seed"})) s.seed = seed_of(*v);
  if (const json* v = first_present(doc, {"music_volume", "musicVolume"})) {
    s.held_music_volume = volume_from_json(*v);
  }
  if (const json* v = first_present(doc, {"sound_volume", "soundVolume"})) {
    s.held_sound_volume = volume_from_json(*v);
  }
  s.skin_dir = path_of(first_present(doc, {"skin_dir"}), false);
  s.translation_fonts_dir = path_of(first_present(doc, {"translation_fonts_dir"}), true);
  s.overlay_path =
      path_of(first_present(doc, {"prepared_overlay_path", "translation_overlay_path"}), true);
  s.custom_font_path = path_of(first_present(doc, {"custom_font_path", "customFontPath"}), true);
}

}  // namespace

float effective_font_scale(float font_scale) {
  return std::isfinite(font_scale) && font_scale > 0.0f ? font_scale : 1.0f;
}

std::int32_t font_size_for_scale(float effective_scale) {
  const double scale = effective_scale;
  if (!(std::fabs(scale - 1.0) > 0.01)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(12.0 * scale), 6.0, 24.0));
}

PluginSettings read_plugin_settings(std::optional<std::string_view> settings_json,
                                    float font_scale) noexcept {
  PluginSettings defaults;
  defaults.font_scale = effective_font_scale(font_scale);
  defaults.font_size = font_size_for_scale(defaults.font_scale);
  try {
    PluginSettings s = defaults;
    if (settings_json) read_json_settings(*settings_json, s);
    return s;
  } catch (...) {
    // Only running out of memory can land here; the settings are then the defaults.
    return defaults;
  }
}

}  // namespace mirn::plugin
