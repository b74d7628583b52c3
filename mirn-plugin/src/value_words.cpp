/*
 * Turns option texts, and JSON values for volumes, into the numbers and small structs of the
 * settings. Texts are trimmed first; the word rules also lower-case them through word_of and
 * compare whole words, and some then fall back to a number. Volumes from text and from JSON end in
 * the same two rules, one for integers and one for other numbers. A text that fits no rule gives
 * an empty optional, so the caller chooses the default, except in parse_bool_option, which answers
 * false. The functions share no state and can be called in any order.
 */
#include "mirn/plugin/value_words.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "mirn/base/screen_geometry.hpp"
#include "mirn/base/unicode_space.hpp"
#include "word_text.hpp"

namespace mirn::plugin {

namespace {

using detail::ascii_lower;
using detail::parse_decimal;

// The text trimmed and lower-cased, as every word rule compares it.
std::string word_of(std::string_view text) {
  return ascii_lower(base::trim_unicode_white_space(text));
}

constexpr std::int32_t kMaxVolume = 127;

// A volume already limited to 0..127 in floating point, rounded half away from zero.
std::int32_t rounded_volume(double v) {
  // std::clamp lets a NaN through, and casting that to an integer is undefined, so callers must
  // pass a finite value.
  return static_cast<std::int32_t>(std::round(std::clamp(v, 0.0, double{kMaxVolume})));
}

// The integer rule: above 100 a raw volume, else a percentage of 127.
std::int32_t volume_from_integer(std::int64_t value) {
  // Testing both ends first leaves 1 to 100 for the product, which cannot overflow. Adding 50
  // rounds to the nearest: 50 gives (6350 + 50) / 100 = 64 and 100 gives 127, while 101 is taken
  // as it stands.
  if (value > 100) return static_cast<std::int32_t>(std::min<std::int64_t>(value, kMaxVolume));
  if (value <= 0) return 0;
  return static_cast<std::int32_t>((value * kMaxVolume + 50) / 100);
}

// The rule for numbers that are not integers, `fraction` telling whether 0..1 is a fraction.
std::optional<std::int32_t> volume_from_number(double value, bool fraction) {
  // Infinity and NaN arrive here from texts such as "inf", "nan" or "1e400".
  if (!std::isfinite(value)) return std::nullopt;
  // With `fraction` set, 0.5 gives 63.5, rounded to 64, and 1.0 gives 127. Just above 1 the
  // percentage rule takes over: 1.5 gives 1.905, rounded to 2.
  if (fraction && value >= 0.0 && value <= 1.0) return rounded_volume(value * kMaxVolume);
  if (value > 100.0) return rounded_volume(std::min(value, double{kMaxVolume}));
  return rounded_volume(std::max(value, 0.0) * kMaxVolume / 100.0);
}

// Whether a number text beyond the range of double is too large rather than too small: the
// decimal exponent of its first significant digit is not negative.
bool too_large(std::string_view text) {
  // Only the magnitude matters here; the caller puts the sign back.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  // Far beyond any double either way, and far from overflowing the sum below.
  constexpr std::int64_t kFar = std::int64_t{1} << 40;
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    const std::string_view digits = text.substr(e + 1);
    const auto value = parse_decimal<std::int64_t>(digits);
    // An exponent that does not fit 64 bits still shows its direction by its sign, so it is
    // replaced by the far value on that side.
    exponent = value ? std::clamp(*value, -kFar, kFar) : (digits.starts_with('-') ? -kFar : kFar);
  }
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::size_t lead = whole.find_first_not_of('0');
  if (lead != std::string_view::npos) {
    // The digits after the first nonzero one give its power of ten: "0012" has 4 - 2 - 1 = 1. For
    // "1e400" the sum is 0 + 400, so the number is too large.
    return static_cast<std::int64_t>(whole.size() - lead - 1) + exponent >= 0;
  }
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  const std::size_t first = fraction.find_first_not_of('0');
  // Zeros after the point push the first digit down: "0.001e-400" has two, giving -400 - 2 - 1 =
  // -403, so it is too small.
  const std::int64_t places =
      std::min<std::int64_t>(first == std::string_view::npos ? 0 : first, kFar);
  return exponent - places - 1 >= 0;
}

// A decimal floating-point text as a whole, with an optional sign.
std::optional<double> parse_decimal_number(std::string_view text) {
  // std::from_chars takes no leading plus, so it is removed here. Without the second test "+-5"
  // would then be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Out of range is a number too: one that rounds to an infinity, or to zero.
  if (ec == std::errc::result_out_of_range && ptr == end) {
    // from_chars leaves `value` alone when the result is out of range and does not say in which
    // direction, so the result is built here.
    const double magnitude = too_large(text) ? std::numeric_limits<double>::infinity() : 0.0;
    return text.front() == '-' ? -magnitude : magnitude;
  }
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

// There is no error result: an empty text, an unknown word and even "2" are all false.
bool parse_bool_option(std::string_view text) {
  const std::string word = word_of(text);
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

std::optional<LayoutOption> parse_layout_option(std::string_view text) {
  const std::string word = word_of(text);
  const auto chosen = [](base::LayoutMode layout) {
    return LayoutOption{false, base::layout_word(layout)};
  };
  if (word == "-1" || word == "auto" || word == "automatic") {
    // The automatic choice carries the stacked layout along, so the layout field is filled in
    // either case.
    return LayoutOption{true, base::layout_word(base::LayoutMode::Stacked)};
  }
  if (word == "0" || word == "stacked" || word == "vertical" || word == "portrait") {
    return chosen(base::LayoutMode::Stacked);
  }
  if (word == "1" || word == "landscape" || word == "sidebyside" || word == "side_by_side" ||
      word == "side-by-side" || word == "horizontal") {
    return chosen(base::LayoutMode::SideBySide);
  }
  if (word == "2" || word == "top" || word == "toponly" || word == "top_only" ||
      word == "top-only") {
    return chosen(base::LayoutMode::TopOnly);
  }
  return std::nullopt;
}

std::optional<std::int32_t> parse_font_size_option(std::string_view text) {
  const std::string word = word_of(text);
  // Zero has to be caught before the clamp, which would make it 6. Other numbers are pulled into
  // range: "3" gives 6 and "30" gives 24.
  if (word == "0" || word == "auto" || word == "automatic") return 0;
  const auto value = parse_decimal<std::int32_t>(word);
  if (!value) return std::nullopt;
  return std::clamp(*value, 6, 24);
}

// 1 is on, 0 is off and -1 leaves the choice automatic. Other numbers are not interpreted, so "2"
// gives none.
std::optional<std::int32_t> parse_wait_anim_option(std::string_view text) {
  const std::string word = word_of(text);
  if (word == "1" || word == "on" || word == "true" || word == "pulsing") return 1;
  if (word == "0" || word == "off" || word == "false" || word == "static") return 0;
  if (word == "-1" || word == "auto" || word == "automatic") return -1;
  return std::nullopt;
}

std::optional<std::int32_t> parse_volume_option(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode_white_space(text);
  // The integer rule goes first, so "1" is one percent and gives 1, while "1.0" has a point,
  // counts as the full fraction and gives 127. "1e0" has no point and is one percent again.
  if (const auto integer = parse_decimal<std::int64_t>(trimmed)) {
    return volume_from_integer(*integer);
  }
  const auto number = parse_decimal_number(trimmed);
  if (!number) return std::nullopt;
  return volume_from_number(*number, trimmed.find('.') != std::string_view::npos);
}

std::optional<std::int32_t> volume_from_json(const nlohmann::json& value) {
  if (value.is_string()) return parse_volume_option(value.get_ref<const std::string&>());
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // Casting such a value to a signed integer would make it negative and so silent; as a double
    // it is limited to 127.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return volume_from_number(static_cast<double>(v), true);
    }
    return volume_from_integer(static_cast<std::int64_t>(v));
  }
  if (value.is_number_integer()) return volume_from_integer(value.get<std::int64_t>());
  // A JSON float from 0 to 1 is a fraction however it was written, so 1e0 gives 127 here, unlike
  // the same characters in a string.
  if (value.is_number_float()) return volume_from_number(value.get<double>(), true);
  return std::nullopt;
}

// Automatic is -2 here, whereas the JSON settings use 0 for it, so results of the two readers must
// not be mixed. Numbers below -1 are automatic, -1 and 0 are instant, and those above 3 count as
// 3.
std::optional<std::int32_t> parse_text_speed_option(std::string_view text) {
  const std::string word = word_of(text);
  if (word == "auto" || word == "automatic") return -2;
  if (word == "slow") return 1;
  if (word == "normal" || word == "medium") return 2;
  if (word == "fast") return 3;
  if (word == "instant") return -1;
  const auto value = parse_decimal<std::int64_t>(word);
  if (!value) return std::nullopt;
  if (*value < -1) return -2;
  if (*value <= 0) return -1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(*value, 3));
}

std::optional<ViewportSize> parse_size_option(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode_white_space(text);
  // A comma is looked for only when there is no "x" in either case. Both sides are trimmed again,
  // so "640 x 480" is accepted.
  std::size_t at = trimmed.find('x');
  if (at == std::string_view::npos) at = trimmed.find('X');
  if (at == std::string_view::npos) at = trimmed.find(',');
  if (at == std::string_view::npos) return std::nullopt;
  const auto width =
      parse_decimal<std::int32_t>(base::trim_unicode_white_space(trimmed.substr(0, at)));
  const auto height =
      parse_decimal<std::int32_t>(base::trim_unicode_white_space(trimmed.substr(at + 1)));
  if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
  return ViewportSize{*width, *height};
}

std::optional<ViewportSize> parse_orientation_option(std::string_view text) {
  const std::string word = word_of(text);
  // The pair gives a proportion, one wide to two high or the reverse, and no size in pixels.
  if (word == "portrait" || word == "vertical") return ViewportSize{1, 2};
  if (word == "landscape" || word == "horizontal") return ViewportSize{2, 1};
  return std::nullopt;
}

}  // namespace mirn::plugin
