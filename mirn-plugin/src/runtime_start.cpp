// The start of a runtime: the mixer, single novel or library, the player's settings with the
// host's overrides, the application with everything held for it, the first step and frame.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "mirn/app/app.hpp"
#include "mirn/app/font_chain.hpp"
#include "mirn/app/library.hpp"
#include "mirn/app/novel_select.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/audio/player.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/session/error.hpp"
#include "mirn/session/session.hpp"
#include "mirn/session/translation.hpp"
#include "mirn/vfs/archive.hpp"
#include "mirn/vfs/paths.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file inside `base` named by a novel path, found without regard to ASCII case.
bool has_novel_file(const fs::path& base, std::string_view name) {
  auto normal = vfs::normalize_vfs_path(name);
  if (!normal) return false;
  return vfs::resolve_case_insensitive(base, *normal, false).has_value();
}

bool is_single_novel(const fs::path& root) {
  if (has_novel_file(root, "info.txt") || has_novel_file(root, "script/main.scr") ||
      has_novel_file(root, "scripts/main.scr")) {
    return true;
  }
  if (app::resolve_in_dir(root, vfs::archive_file_name(vfs::ArchiveCategory::Script), false)) {
    return true;
  }
  // A library only when its novels folder yields at least one novel.
  const auto novels = app::resolve_in_dir(root, "novels", true);
  if (!novels) return true;
  const auto list = app::list_novels(*novels);
  return !list || list->empty();
}

// config.ini found in `folder` (case ignored), read into settings; absent or unreadable gives
// none. `within` as for every lookup: the save root is the host's and follows its links.
std::optional<vfs::Preferences> read_settings_in(const fs::path& folder, vfs::Within within,
                                                 bool* found = nullptr) {
  const auto file = vfs::resolve_case_insensitive(folder, "config.ini", false, nullptr, within);
  if (found != nullptr) *found = file.has_value();
  if (!file) return std::nullopt;
  auto prefs = app::read_config_ini(*file);
  if (!prefs) return std::nullopt;
  return *prefs;
}

std::uint8_t clamp_font_size(std::int64_t size) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(size, 6, 24));
}

void apply_overrides(const TLMIRNRuntime& rt, vfs::Preferences& prefs) {
  if (rt.config_font_size > 0) prefs.font_size = clamp_font_size(rt.config_font_size);
  if (rt.config_text_speed < 0) {
    prefs.text_speed = 255;
  } else if (rt.config_text_speed > 0) {
    prefs.text_speed = static_cast<std::uint8_t>(std::min(rt.config_text_speed, 3));
  }
  if (rt.config_wait_anim >= 0) prefs.wait_input_anim = rt.config_wait_anim != 0;
}

// The entry of a single novel whose info.txt cannot be read: named after the game root's last
// component, with the game root as its path so later lookups resolve inside it.
session::NovelEntry fallback_entry(const fs::path& root) {
  session::NovelEntry entry;
  std::string name = root.filename().string();
  if (name.empty()) name = root.parent_path().filename().string();
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) name = "novel";
  entry.folder_name = name;
  entry.title = name;
  entry.path = root;
  return entry;
}

constexpr session::LocalDateTime kFirstDrawDate{2026, 1, 1, 0, 0, 0};

}  // namespace

std::optional<std::string> start_session(TLMIRNRuntime& rt) {
  if (rt.started) return std::string("MIRN runtime was already started.");
  // A runtime that faulted before its start has lost what it held for the application.
  if (rt.faulted) return std::string(kNotRunning);
  if (rt.stopped) return std::string("MIRN runtime was already stopped.");
  rt.started = true;

  audio::Mixer mixer =
      audio::create_mixer(static_cast<std::uint32_t>(rt.sample_rate > 0 ? rt.sample_rate : 48000));
  if (rt.sample_rate > 0) {
    {
      std::lock_guard<std::mutex> audio(rt.audio_lock);
      rt.audio_slot = mixer;
    }
    // A host that paused before the start keeps the output silent until it resumes.
    rt.audio_enabled.store(!rt.paused);
  } else {
    rt.audio_enabled.store(false);
  }

  const fs::path game_root(rt.game_root);
  const fs::path save_root(rt.save_root);
  const bool single = is_single_novel(game_root);

  bool config_found = false;
  std::optional<vfs::Preferences> stored =
      read_settings_in(save_root, vfs::Within::anywhere(), &config_found);
  vfs::Preferences prefs = stored.value_or(vfs::default_preferences());
  if (single && !config_found) {
    if (auto entry = app::read_novel_entry(game_root); entry && entry->font_size != 0) {
      prefs.font_size = clamp_font_size(entry->font_size);
    }
  }
  rt.default_font_size = prefs.font_size;
  rt.default_text_speed = prefs.text_speed;
  rt.default_wait_anim = prefs.wait_input_anim;
  apply_overrides(rt, prefs);

  std::vector<fs::path> fallback_files(rt.fallback_font_files.begin(),
                                       rt.fallback_font_files.end());
  fallback_files = app::collect_system_fallback_fonts(std::move(fallback_files));
  const std::optional<fs::path> custom_skin =
      rt.skin_dir && is_folder(*rt.skin_dir) ? std::optional<fs::path>(*rt.skin_dir) : std::nullopt;

  std::unique_ptr<app::App> built;
  if (!single) {
    // The skin is chosen from config.ini in the save root, else in the game root.
    std::optional<vfs::Preferences> skin_prefs;
    bool found = false;
    skin_prefs = read_settings_in(save_root, vfs::Within::anywhere(), &found);
    if (!found) skin_prefs = read_settings_in(game_root, vfs::Within::base_folder(), &found);
    const std::string skin_name = skin_prefs.value_or(vfs::default_preferences()).skin;
    std::optional<fs::path> skin_folder = custom_skin;
    if (!skin_folder) {
      // A name that is not one ordinary path component finds no folder.
      auto named = vfs::resolve_skin_dir(game_root, skin_name);
      if (named && is_folder(*named)) skin_folder = std::move(named);
    }
    app::SkinSources sources{game_root, skin_folder, std::nullopt, std::nullopt, fallback_files};
    if (skin_folder && skin_folder != custom_skin) sources.skin_root = game_root;
    auto novels_dir = app::resolve_in_dir(game_root, "novels", true);
    auto novels = app::list_novels(novels_dir.value_or(game_root / "novels"));
    if (!novels) {
      return fmt::format("Failed to open MIRN root: {}",
                         session::EngineError::vfs(std::move(novels.error())).message());
    }
    built = std::make_unique<app::App>(audio::make_mixer_audio_port(mixer));
    built->base_skin = app::load_skin(sources);
    built->skin = app::load_skin(sources);
    built->novels = std::move(*novels);
    built->single_novel = false;
    built->in_game = false;
    built->screens.screens.push_back(app::Screen{app::new_novel_select(built->novels)});
  } else {
    auto novel_vfs =
        app::open_novel_vfs(game_root, save_root,
                            rt.cache_root ? std::optional<fs::path>(*rt.cache_root) : std::nullopt);
    if (!novel_vfs) {
      return fmt::format("Failed to open MIRN novel: {}",
                         session::EngineError::vfs(std::move(novel_vfs.error())).message());
    }
    auto read_entry = app::read_novel_entry(game_root);
    session::NovelEntry entry = read_entry ? *read_entry : fallback_entry(game_root);
    if (entry.font_size != 0 && !config_found && prefs.font_size == 12) {
      prefs.font_size = clamp_font_size(entry.font_size);
    }
    const std::optional<fs::path> novel_skin = app::resolve_in_dir(game_root, "skin", true);
    app::SkinSources sources{game_root, custom_skin, novel_skin, std::nullopt, fallback_files};
    sources.novel_root = game_root;
    built = std::make_unique<app::App>(audio::make_recording_audio_port());
    built->skin = app::load_skin(sources);
    gfx::FontSet fonts = app::load_novel_fonts(*novel_vfs, sources);

    session::SessionConfig config;
    config.novel = entry;
    config.seed = rt.seed;
    config.debug_level = prefs.debug_level;
    config.text_speed = prefs.text_speed;
    config.sound_volume = prefs.sound_volume;
    config.music_volume = prefs.music_volume;
    config.background_colour = built->skin.settings.background_color;
    config.text_colour = built->skin.settings.text_color;
    config.active_text_colour = built->skin.settings.active_text_color;
    config.font_size = prefs.font_size != 0   ? clamp_font_size(prefs.font_size)
                       : entry.font_size != 0 ? clamp_font_size(entry.font_size)
                                              : 12;
    // The session's player takes over the mixer made above.
    std::unique_ptr<audio::AudioPlayer> player = audio::make_mixer_audio_port(mixer)();
    built->session =
        session::create_session(std::move(*novel_vfs), std::move(player), std::move(fonts), config);
    built->single_novel = true;
    built->in_game = true;
    built->screens.screens.push_back(app::Screen{app::GameplayState{}});
  }
  app::App& a = *built;
  a.preferences = prefs;
  app::set_fallback_font_files(a, fallback_files);
  a.game_root = game_root;
  a.save_root = save_root;
  if (rt.cache_root) a.cache_root = fs::path(*rt.cache_root);
  if (rt.skin_dir) a.custom_skin_dir = fs::path(*rt.skin_dir);
  a.session_seed = rt.seed;
  app::redraw(a, kFirstDrawDate, true);

  // Everything the runtime held for the application.
  a.layout = rt.layout;
  session::Session* s = a.session.get();
  if (rt.start_music_volume) {
    a.preferences.music_volume = std::min<std::uint8_t>(*rt.start_music_volume, 127);
    if (s != nullptr) s->audio->set_music_volume(a.preferences.music_volume);
  }
  if (rt.start_sound_volume) {
    a.preferences.sound_volume = std::min<std::uint8_t>(*rt.start_sound_volume, 127);
    if (s != nullptr) s->audio->set_sound_volume(a.preferences.sound_volume);
  }
  if (rt.start_muted && s != nullptr) s->audio->set_muted(*rt.start_muted);
  if (rt.custom_font_path) app::set_custom_font(a, fs::path(*rt.custom_font_path));
  for (const std::string& dir : rt.translation_font_dirs)
    app::register_translation_font_dir(a, dir);
  if (rt.prepared_overlay) {
    if (session::load_translation_overlay(a.translation, *rt.prepared_overlay) && s != nullptr) {
      (void)session::load_translation_overlay(s->translation, *rt.prepared_overlay);
    }
  }
  if (rt.held_view_options) {
    const HeldViewOptions held = *rt.held_view_options;
    rt.held_view_options.reset();
    (void)app::apply_view_options(a, held.enabled, held.overlay_active, rt.held_view_generation);
  }
  std::deque<std::string> queued = std::move(rt.queued_translations);
  rt.queued_translations.clear();
  for (const std::string& json : queued) (void)app::apply_translation_json(a, json);
  a.text_layout_tracking = rt.text_layout_tracking;

  // The first engine step, with the real time.
  app::UpdateResult first = app::app_update(a, session::InputState{}, local_now());
  rt.steps_run = 1;
  if (first.exit_requested) rt.halted = true;

  std::string title = "MIRN";
  if (a.session && a.session->novel) title = a.session->novel->title;

  rt.app.reset(built.release());
  note_session(rt);
  present_frame_always(rt);
  drain_engine_logs(rt);
  add_error_lines(rt, first.messages);
  push_log_line(
      rt, 0,
      fmt::format("MIRN started '{}' ({}x{}, layout={}, rate={}Hz)", title, rt.frame_width,
                  rt.frame_height, static_cast<int>(base::layout_word(rt.layout)), rt.sample_rate));
  return std::nullopt;
}

}  // namespace mirn::plugin

using namespace mirn::plugin;

extern "C" {

std::int32_t tlmirn_start(TLMIRNRuntime* runtime) {
  return guarded(runtime, "tlmirn_start", std::int32_t{-1}, [](TLMIRNRuntime& rt) {
    std::optional<std::string> failure = start_session(rt);
    if (!failure) return std::int32_t{0};
    rt.error_count = mirn::base::sat_add(rt.error_count, std::uint64_t{1});
    push_log_line(rt, 2, *failure);
    set_last_error(rt, *failure);
    return std::int32_t{-1};
  });
}

}  // extern "C"
