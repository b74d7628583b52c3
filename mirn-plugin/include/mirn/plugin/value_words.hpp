// The value words a host writes in its settings and option values: switches, layouts, font
// sizes, the waiting animation, volumes, text speeds, viewport sizes and orientations. Every
// rule reads its text trimmed of Unicode white space; words compare with ASCII letter case
// ignored. None of them throws.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace mirn::plugin {

// "1", "on", "yes" and "true" are true; every other text, the empty one too, is false.
bool parse_bool_option(std::string_view text);

struct LayoutOption {
  bool automatic = false;
  // 0 stacked, 1 side by side, 2 top only; 0 when automatic.
  std::int32_t layout = 0;

  bool operator==(const LayoutOption&) const = default;
};

// "-1", "auto", "automatic"; "0", "stacked", "vertical", "portrait"; "1", "landscape",
// "sidebyside", "side_by_side", "side-by-side", "horizontal"; "2", "top", "toponly",
// "top_only", "top-only". Anything else is unrecognised (none).
std::optional<LayoutOption> parse_layout_option(std::string_view text);

// 0 (the player's setting) for "0", "auto" and "automatic"; a decimal int32 with an optional
// sign gives max(value, 6) capped at 24. Anything else, a lone sign and overflow fail.
std::optional<std::int32_t> parse_font_size_option(std::string_view text);

// 1 for "1", "on", "true", "pulsing"; 0 for "0", "off", "false", "static"; -1 (the player's
// setting) for "-1", "auto", "automatic"; anything else fails.
std::optional<std::int32_t> parse_wait_anim_option(std::string_view text);

// A volume of 0..127. An integer (64 bits, optional sign) above 100 is a raw volume capped at
// 127, else a percentage. Any other text is read as a decimal number: non-finite fails, 0..1
// written with a "." is a fraction of 127, up to 100 a percentage, above it a raw volume. Every
// rounding is half away from zero. So "1" gives 1 and "1.0" gives 127.
std::optional<std::int32_t> parse_volume_option(std::string_view text);

// The same volume from a JSON value: a string by parse_volume_option, an integer by its integer
// rule (negative gives 0), a number with a fraction or an exponent as a decimal number whose
// range 0..1 is always a fraction. An integer beyond the signed 64-bit range counts as a number
// (127). Any other value fails. So 1 gives 1 and 1.0 gives 127.
std::optional<std::int32_t> volume_from_json(const nlohmann::json& value);

// -2 (the player's setting) for "auto" and "automatic"; 1 "slow"; 2 "normal" and "medium";
// 3 "fast"; -1 "instant". A decimal int64 with an optional sign: below -1 gives -2, -1 and 0
// give -1, above 0 gives min(value, 3). Anything else fails.
std::optional<std::int32_t> parse_text_speed_option(std::string_view text);

struct ViewportSize {
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const ViewportSize&) const = default;
};

// "{width}{separator}{height}": the separator is "x" when the text holds one, else "X", else
// ","; each side, trimmed, a decimal int32 with an optional sign of at least 1.
std::optional<ViewportSize> parse_size_option(std::string_view text);

// "portrait" and "vertical" give 1x2, "landscape" and "horizontal" 2x1; anything else fails.
std::optional<ViewportSize> parse_orientation_option(std::string_view text);

}  // namespace mirn::plugin
