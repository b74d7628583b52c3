// The two small files that shape how a novel looks: a skin's skin.ini (menu font sizes and
// text colours) and a novel's img.ini (the size of the top screen's images).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "mirn/base/screen_geometry.hpp"
#include "mirn/vfs/error.hpp"
#include "mirn/vfs/ini.hpp"
#include "mirn/vfs/novel.hpp"

namespace mirn::vfs {

// A 5-bit colour: each component 0..31.
struct Rgb5 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  bool operator==(const Rgb5&) const = default;
};

// Filled in place by read_skin_ini over the skin loader's defaults.
struct SkinIniSettings {
  std::uint8_t select_font_size = 0;    // selectfontsize
  std::uint8_t about_font_size = 0;     // aboutfontsize
  std::uint8_t savemenu_font_size = 0;  // savemenuFontSize
  std::uint8_t label_font_size = 0;     // labelfontsize
  Rgb5 background_color;                // backgroundcolor
  Rgb5 text_color;                      // textcolor
  Rgb5 active_text_color;               // activetextcolor

  bool operator==(const SkinIniSettings&) const = default;
};

// The newest skin.ini version this engine reads.
inline constexpr std::string_view kMaxSkinVersion = "1.0";

// The size img.ini declares for the top screen's images; the screen's own size by default.
struct ScreenSize {
  std::int32_t width = base::kScreenWidth;
  std::int32_t height = base::kScreenHeight;
  bool from_file = false;

  bool operator==(const ScreenSize&) const = default;
};

// Applies the keys skin.ini names (ASCII case ignored, the last entry wins) to `settings`;
// absent keys leave their fields alone. A version newer than kMaxSkinVersion fails before
// anything is applied (SkinVersionTooNew); the first bad colour fails with InvalidColor and
// keeps what was applied before it.
[[nodiscard]] VfsResult<void> read_skin_ini(SkinIniSettings& settings, const IniFile& ini);

// "r,g,b" with three whole decimal components in 0..31, blanks around each allowed.
[[nodiscard]] VfsResult<Rgb5> parse_rgb5(std::string_view text);

// One component of `whole`; errors quote `whole`, not the item.
[[nodiscard]] VfsResult<std::uint8_t> parse_rgb5_component(std::string_view whole,
                                                           std::string_view item);

// The image size img.ini declares, from "width=" and "height=" keys, a looser search for the
// two words, or a line such as "320x240"; (256, 192, false) when it gives no usable pair.
ScreenSize read_img_ini(std::string_view text);

// The novel's "img.ini" read through the novel file system (routing, letter case, alternate
// folders and archives apply) and handed to read_img_ini. A missing, unreadable or oversized
// file gives (256, 192, false). Never fails.
ScreenSize load_screen_size(const Vfs& vfs);

}  // namespace mirn::vfs
