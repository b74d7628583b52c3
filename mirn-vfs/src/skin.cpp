/*
 * Turns the text of skin settings into checked values: the version, font sizes, colors and the
 * screen size. read_skin_ini is strict and stops with an error at a version that is too new or a
 * malformed color, which parse_rgb5 splits and parse_rgb5_component checks part by part. The
 * img.ini path is lenient: load_screen_size hands the decoded text to read_img_ini, which tries
 * three stages, the later ones only while a dimension is still below 1, and ends in a default
 * ScreenSize instead of an error.
 */
#include "mirn/vfs/skin.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "mirn/base/unicode_space.hpp"
#include "mirn/vfs/paths.hpp"

namespace mirn::vfs {

namespace {

// Stage 1 of img.ini: the exact key, else the last key equal ignoring ASCII case; 0 if none.
std::int32_t img_key_value(const IniFile& ini, std::string_view key) {
  if (auto v = ini_get(ini, key)) return ini_int(*v);
  if (auto v = ini_get_ignore_case(ini, key)) return ini_int(*v);
  return 0;
}

// Stage 2 of img.ini: after the first occurrence of the word, the first '=' anywhere later,
// and the number that follows it (line breaks included).
void img_text_search(std::string_view lower, std::string_view word, std::int32_t& value) {
  // The word may sit inside a longer one: in "linewidth = 640" the search for "width" still
  // reaches 640. When the word or a later '=' is missing, value keeps what the first stage gave
  // it.
  const std::size_t at = lower.find(word);
  if (at == std::string_view::npos) return;
  const std::size_t eq = lower.find('=', at + word.size());
  if (eq == std::string_view::npos) return;
  value = ini_int(lower.substr(eq + 1));
}

}  // namespace

// `whole` serves only the error, so that the message shows the full color and not just the bad
// part.
std::expected<std::uint8_t, VfsError> parse_rgb5_component(std::string_view whole,
                                                           std::string_view item) {
  auto invalid = [&] { return std::unexpected(VfsError::invalid_color(std::string(whole))); };
  std::string_view s = ini_trim(item);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return invalid();
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return invalid();
    n = n * 10 + (c - '0');
    // Stopping past 2147483648 keeps n * 10 + 9 far inside 64 bits however many digits follow.
    if (n > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return invalid();
  }
  // The sign is applied before the range check, so "-0" and "+31" pass while "-1" and "32" are
  // refused.
  if (negative) n = -n;
  if (n < 0 || n > 31) return invalid();
  return static_cast<std::uint8_t>(n);
}

std::expected<Rgb5, VfsError> parse_rgb5(std::string_view text) {
  std::array<std::string_view, 3> items;
  std::size_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = text.find(',', pos);
    const std::string_view item =
        text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    // A fourth item is refused before it could be written past the array; "1,2,3," fails here
    // because the text after the last comma counts as an empty item.
    if (count == items.size()) return std::unexpected(VfsError::invalid_color(std::string(text)));
    items[count++] = item;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (count != items.size()) return std::unexpected(VfsError::invalid_color(std::string(text)));
  Rgb5 rgb;
  std::uint8_t* const out[3] = {&rgb.r, &rgb.g, &rgb.b};
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto c = parse_rgb5_component(text, items[i]);
    if (!c) return std::unexpected(std::move(c.error()));
    *out[i] = *c;
  }
  return rgb;
}

// Values are stored as they are read, and a missing key leaves its field alone. A version error
// comes before any store, but a bad color leaves the font sizes and earlier colors already set.
std::expected<void, VfsError> read_skin_ini(SkinIniSettings& settings, const IniFile& ini) {
  if (auto version = ini_get_ignore_case(ini, "version")) {
    // Byte order, the shorter text smaller at equal prefixes: "1", "0.9" and "01.5" pass,
    // "1.0.1", "1.1" and "10" do not.
    if (version->compare(kMaxSkinVersion) > 0) {
      return std::unexpected(
          VfsError::skin_version_too_new(std::string(*version), std::string(kMaxSkinVersion)));
    }
  }

  const std::pair<std::string_view, std::uint8_t*> sizes[] = {
      {"selectfontsize", &settings.select_font_size},
      {"aboutfontsize", &settings.about_font_size},
      {"savemenuFontSize", &settings.savemenu_font_size},
      {"labelfontsize", &settings.label_font_size},
  };
  // Out-of-range sizes are clamped, not refused: 300 becomes 255 and -5 becomes 0.
  for (const auto& [key, field] : sizes) {
    if (auto v = ini_get_ignore_case(ini, key)) {
      *field = static_cast<std::uint8_t>(std::clamp(ini_int(*v), 0, 255));
    }
  }

  const std::pair<std::string_view, Rgb5*> colors[] = {
      {"backgroundcolor", &settings.background_color},
      {"textcolor", &settings.text_color},
      {"activetextcolor", &settings.active_text_color},
  };
  for (const auto& [key, field] : colors) {
    if (auto v = ini_get_ignore_case(ini, key)) {
      auto rgb = parse_rgb5(*v);
      if (!rgb) return std::unexpected(std::move(rgb.error()));
      *field = *rgb;
    }
  }
  return {};
}

ScreenSize read_img_ini(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const IniFile ini = parse_ini(text);
  std::int32_t width = img_key_value(ini, "width");
  std::int32_t height = img_key_value(ini, "height");

  // Only the missing dimension is searched for, so a width found by key survives while the height
  // comes from the loose search.
  if (width < 1 || height < 1) {
    const std::string lower = ascii_lower(text);
    if (width < 1) img_text_search(lower, "width", width);
    if (height < 1) img_text_search(lower, "height", height);
  }

  // A line such as "640x480" replaces both dimensions, even if one was already known, so the pair
  // comes from one place. Lines without two positive numbers are passed over.
  if (width < 1 || height < 1) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = base::trim_unicode_white_space(line);
      if (line.empty() || line.front() == '#' || line.front() == ';') continue;
      const std::size_t x = line.find_first_of("xX");
      if (x == std::string_view::npos) continue;
      const std::int32_t w = ini_int(line.substr(0, x));
      const std::int32_t h = ini_int(line.substr(x + 1));
      if (w > 0 && h > 0) {
        width = w;
        height = h;
        break;
      }
    }
  }

  // One dimension alone is not enough; the result carries both or is the default.
  if (width < 1 || height < 1) return ScreenSize{};
  return ScreenSize{width, height, true};
}

ScreenSize load_screen_size(const Vfs& vfs) {
  const auto bytes = vfs_read(vfs, "img.ini");
  if (!bytes || bytes->size() > kMaxSettingFileBytes) return ScreenSize{};
  return read_img_ini(decode_text_bytes(*bytes));
}

}  // namespace mirn::vfs
