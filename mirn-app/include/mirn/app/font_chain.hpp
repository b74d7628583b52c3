// The two font chains the application draws with, as ordered FontSets: the skin chain (menus,
// labels, dates) and the novel chain (the story's text). Each starts with the fonts a player or
// a novel chose and ends with the fallback font files the runtime collected, among them the
// device's fixed system fonts. The same file reached by several paths is added once.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mirn/gfx/text/glyph.hpp"
#include "mirn/vfs/novel.hpp"

namespace mirn::app {

// The device's system font files, in the order they are appended to the fallback list.
inline constexpr std::array<std::string_view, 8> kSystemFontFiles = {
    "/system/fonts/Roboto-Regular.ttf",
    "/system/fonts/RobotoStatic-Regular.ttf",
    "/system/fonts/Roboto-VF.ttf",
    "/system/fonts/NotoSans-Regular.ttf",
    "/system/fonts/NotoNaskhArabic-Regular.ttf",
    "/system/fonts/NotoSansArabic-Regular.ttf",
    "/system/fonts/NotoSansCJK-Regular.ttc",
    "/system/fonts/DroidSansFallback.ttf",
};

// The folders and font files a skin and the font chains are loaded from; each may be absent.
// A name found in the game root, or in a skin folder that has a root, must not lead out of that
// folder through a symbolic link; a skin folder without a root (one the host named) follows its
// links.
struct SkinSources {
  std::optional<std::filesystem::path> game_root;       // its "_default.ttf"
  std::optional<std::filesystem::path> skin_dir;        // its "font.ttf"
  std::optional<std::filesystem::path> novel_skin_dir;  // its "font.ttf", before the skin's
  std::optional<std::filesystem::path> custom_font;     // first of all
  // Last, in order. A view: the list must outlive the call it is passed to.
  std::span<const std::filesystem::path> fallback_font_files;
  // The folders skin_dir and novel_skin_dir were found in: the game root, the novel's folder.
  std::optional<std::filesystem::path> skin_root = std::nullopt;
  std::optional<std::filesystem::path> novel_root = std::nullopt;
};

// Appends a lazily loaded entry for each candidate that is a regular file starting with a font
// header (only the header is read now), skipping a file whose canonical path this call has
// already added. Unusable candidates are skipped silently.
void collect_font_files(gfx::FontSet& set, std::span<const std::filesystem::path> candidates);

// The custom font, "font.ttf" of the novel skin folder and of the skin folder, "_default.ttf"
// of the game root, then the fallback files. The custom font's path becomes the set's explicit
// font path when it is the first entry.
gfx::FontSet load_skin_fonts(const SkinSources& inputs);

// The custom font (always first when usable), the novel's "default.ttf" read through its file
// system, then the skin chain's candidates without the custom font.
gfx::FontSet load_novel_fonts(const vfs::Vfs& novel, const SkinSources& inputs);

// `list` followed by each fixed system font file that exists as a regular file and is not in
// it yet (paths compared component by component).
std::vector<std::filesystem::path> collect_system_fallback_fonts(
    std::vector<std::filesystem::path> list);

// The same rule over any candidate files.
std::vector<std::filesystem::path> append_existing_font_files(
    std::vector<std::filesystem::path> list, std::span<const std::string_view> candidates);

}  // namespace mirn::app
