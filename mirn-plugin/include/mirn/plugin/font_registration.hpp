// Which font files and translation font folders a create call registers for the host's fonts
// folder, in registration order: five preferred file names, the folder's font files in path
// order, the device's fixed system font files, then the folder itself and its sibling
// "translation". Only file status and folder listings are read.
#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "mirn/app/font_chain.hpp"

namespace mirn::plugin {

// Looked up in the fonts folder, in this order, before the folder is scanned.
inline constexpr std::array<std::string_view, 5> preferred_font_names = {
    "Konatu.ttf", "KonatuTohaba.ttf", "ume-pmo3.ttf", "ume-tmo3.ttf", "NotoSansCJKsc-Regular.otf"};

// The desktop system fonts a host may also have, after the device's.
inline constexpr std::array<std::string_view, 4> desktop_font_files = {
    "/System/Library/Fonts/Helvetica.ttc",
    "/System/Library/Fonts/Core/Helvetica.ttc",
    "/System/Library/Fonts/AppleSDGothicNeo.ttc",
    "/System/Library/Fonts/Core/AppleSDGothicNeo.ttc",
};

// Registered after the folder's own fonts, in this order, where they exist: the device's system
// fonts (the application's own list), then the desktop ones.
inline constexpr auto system_font_files = [] {
  std::array<std::string_view, app::kSystemFontFiles.size() + desktop_font_files.size()> all{};
  std::copy(app::kSystemFontFiles.begin(), app::kSystemFontFiles.end(), all.begin());
  std::copy(desktop_font_files.begin(), desktop_font_files.end(),
            all.begin() + app::kSystemFontFiles.size());
  return all;
}();

// The paths of the font files in one folder, in listing order: regular files (links followed)
// whose extension is "ttf", "ttc" or "otf" in any letter case. A folder that cannot be listed
// gives none; an entry whose status cannot be read is skipped.
std::vector<std::filesystem::path> scan_font_dir(const std::filesystem::path& dir);

struct FontRegistration {
  // For the fallback-font registration, in order; each file once by its canonical path (or by
  // the path as built when it has none), each given as built, never canonicalised.
  std::vector<std::filesystem::path> font_files;
  // For the translation font folders, in order.
  std::vector<std::filesystem::path> translation_font_dirs;

  bool operator==(const FontRegistration&) const = default;
};

// What a create call registers for `fonts_dir` (the host's text): nothing when it is empty or
// not valid UTF-8. `system_files` stands in for the device's list where tests need another.
FontRegistration plan_font_registration(
    std::string_view fonts_dir, std::span<const std::string_view> system_files = system_font_files);

}  // namespace mirn::plugin
