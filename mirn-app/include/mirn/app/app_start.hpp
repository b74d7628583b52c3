// The application made for the folder the host hands over: the player's settings it starts
// from, and the App with its first screen, a library's novel list or a single novel's gameplay
// over its session. A single novel's session is opened as a library's novels are.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mirn/app/app.hpp"
#include "mirn/app/library.hpp"
#include "mirn/audio/player.hpp"
#include "mirn/vfs/preferences.hpp"

namespace mirn::app {

struct StartSettings {
  vfs::Preferences preferences;
  bool config_found = false;  // config.ini is in the save root
};

// config.ini of the save root (case ignored; the host's folder, its links followed), else the
// defaults. A single novel (any folder that is no library) played without a config.ini takes
// the font size of its info.txt, clamped to 6..24, when that names one.
StartSettings read_start_settings(const std::filesystem::path& game_root,
                                  const std::filesystem::path& save_root, FolderKind kind);

// Everything an App is made from at the start.
struct AppStart {
  std::filesystem::path game_root;
  std::filesystem::path save_root;
  std::optional<std::filesystem::path> cache_root;
  std::optional<std::filesystem::path> custom_skin_dir;  // the host's skin folder
  StartSettings settings;  // read_start_settings, with the host's overrides
  std::vector<std::filesystem::path> fallback_font_files;
  std::uint64_t seed = 0;
  // The host's sound output: the library's player factory, or the one player of a single novel.
  audio::AudioPortFactory audio;
};

// The App for `folder` (find_novels of the game root), its roots, settings, seed and fallback
// font files set, not yet drawn.
//
// A library lists its novels with the skin configured by name: config.ini's skin in the save
// root, else in the game root (links inside it only), under the game root's "skins" folder,
// unless the host's skin folder is one. Any other folder is a single novel: its info.txt (else
// an entry named after the folder) opened with its saves in the save root and its skin from
// the host's skin folder and its own "skin" folder only. Without a config.ini, the default
// font size 12 becomes the info.txt size. The failure to open a single novel is "Failed to
// open MIRN novel: {}" with the storage error.
std::expected<std::unique_ptr<App>, std::string> create_app(AppStart start, NovelFolder folder);

}  // namespace mirn::app
