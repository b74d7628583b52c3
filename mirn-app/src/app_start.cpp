#include "mirn/app/app_start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "mirn/app/novel_select.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/font_preload.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/vfs/paths.hpp"
#include "novel_opening.hpp"

namespace mirn::app {

namespace fs = std::filesystem;

namespace {

// config.ini found in `folder` (case ignored), read into settings; absent or unreadable gives
// none. `within` as for every lookup: the save root is the host's and follows its links.
std::optional<vfs::Preferences> read_settings_in(const fs::path& folder, vfs::Within within,
                                                 bool* found = nullptr) {
  const auto file = vfs::resolve_case_insensitive(folder, "config.ini", false, nullptr, within);
  if (found != nullptr) *found = file.has_value();
  if (!file) return std::nullopt;
  auto prefs = read_config_ini(*file);
  if (!prefs) return std::nullopt;
  return *prefs;
}

std::uint8_t clamp_font_size(std::uint8_t size) { return std::clamp<std::uint8_t>(size, 6, 24); }

// The entry of a single novel whose info.txt cannot be read: named after the game root's last
// component, with the game root as its path so later lookups resolve inside it.
NovelEntry fallback_entry(const fs::path& root) {
  NovelEntry entry;
  std::string name = root.filename().string();
  if (name.empty()) name = root.parent_path().filename().string();
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) name = "novel";
  entry.folder_name = name;
  entry.title = name;
  entry.path = root;
  return entry;
}

// A library's skin: config.ini's in the save root, else the game root's.
std::string library_skin_name(const AppStart& start) {
  if (start.settings.config_found) return start.settings.preferences.skin;
  return read_settings_in(start.game_root, vfs::Within::base_folder())
      .value_or(vfs::default_preferences())
      .skin;
}

void open_library(App& app, const AppStart& start, std::vector<NovelEntry> novels) {
  const std::string skin_name = library_skin_name(start);
  const SkinSources sources = detail::skin_sources_named(app, std::nullopt, skin_name);
  app.base_skin = load_skin(sources);
  app.skin = load_skin(sources);
  app.novels = std::move(novels);
  app.single_novel = false;
  app.in_game = false;
  app.screens.screens.push_back(Screen{new_novel_select(app.novels)});
  read_fonts_ahead(app);
}

std::expected<void, std::string> open_single_novel(App& app, AppStart& start) {
  auto read = read_novel_entry(start.game_root);
  NovelEntry entry = read ? std::move(*read) : fallback_entry(start.game_root);
  if (entry.font_size != 0 && !start.settings.config_found && app.preferences.font_size == 12) {
    app.preferences.font_size = clamp_font_size(entry.font_size);
  }
  auto opened = detail::open_novel_session(app, std::move(entry),
                                           {start.save_root, std::nullopt, std::move(start.audio)});
  if (!opened) {
    return std::unexpected(fmt::format("Failed to open MIRN novel: {}", opened.error().message()));
  }
  app.single_novel = true;
  return {};
}

}  // namespace

StartSettings read_start_settings(const fs::path& game_root, const fs::path& save_root,
                                  FolderKind kind) {
  StartSettings out;
  const std::optional<vfs::Preferences> stored =
      read_settings_in(save_root, vfs::Within::anywhere(), &out.config_found);
  out.preferences = stored.value_or(vfs::default_preferences());
  if (kind != FolderKind::Library && !out.config_found) {
    if (auto entry = read_novel_entry(game_root); entry && entry->font_size != 0) {
      out.preferences.font_size = clamp_font_size(entry->font_size);
    }
  }
  return out;
}

std::expected<std::unique_ptr<App>, std::string> create_app(AppStart start, NovelFolder folder) {
  const bool library = folder.kind == FolderKind::Library;
  // A single novel's one player is made from the host's output; the App makes no other.
  auto app = std::make_unique<App>(library ? start.audio : audio::make_recording_audio_port());
  App& a = *app;
  a.preferences = start.settings.preferences;
  a.game_root = start.game_root;
  a.save_root = start.save_root;
  a.cache_root = start.cache_root;
  a.custom_skin_dir = start.custom_skin_dir;
  a.session_seed = start.seed;
  a.fallback_font_files = start.fallback_font_files;
  if (library) {
    open_library(a, start, std::move(folder.novels));
  } else if (auto opened = open_single_novel(a, start); !opened) {
    return std::unexpected(std::move(opened.error()));
  } else if (a.session) {
    // The story's first lines draw with these fonts: loading them here keeps the reads out of
    // its first steps, which would otherwise make them while the thread has yet to.
    gfx::load_entries_ahead(a.session->fonts);
    gfx::ready_glyph_index(a.session->fonts);
  }
  set_fallback_font_files(a, std::move(start.fallback_font_files));
  return app;
}

}  // namespace mirn::app
