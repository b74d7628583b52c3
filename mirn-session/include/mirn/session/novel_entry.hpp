// One novel of a library list: where its folder is, its title and font size from info.txt, and
// its list images. The session keeps the entry of the novel it plays; the application's library
// scan makes the entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mirn::session {

// Where a novel's list image lives: an existing regular file, the ".png" image or the raw
// ".dta" texture.
struct NovelImage {
  std::filesystem::path path;
  bool is_dta = false;

  bool operator==(const NovelImage&) const = default;
};

struct NovelEntry {
  // The folder's last path component when it is an ordinary name in valid UTF-8, else empty.
  std::string folder_name;
  // The folder as it was given (not made canonical).
  std::filesystem::path path;
  std::string title;
  std::optional<NovelImage> icon;
  std::optional<NovelImage> thumbnail;
  // info.txt's "fontsize" clamped to 0..255; 0 when absent or not positive.
  std::uint8_t font_size = 0;

  bool operator==(const NovelEntry&) const = default;
};

}  // namespace mirn::session
