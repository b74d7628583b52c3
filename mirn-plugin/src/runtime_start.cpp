// The start of a runtime: the mixer, single novel or library, the player's settings with the
// host's overrides, the application with everything held for it, the first step and frame.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "mirn/app/app.hpp"
#include "mirn/app/app_start.hpp"
#include "mirn/app/font_chain.hpp"
#include "mirn/audio/decoder.hpp"
#include "mirn/audio/player.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/session/session.hpp"
#include "mirn/session/translation.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {

namespace fs = std::filesystem;

namespace {

// Clamps before narrowing: 300 becomes 24, where a bare cast to eight bits would give 44.
std::uint8_t clamp_font_size(std::int64_t size) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(size, 6, 24));
}

// The initial values of HeldSettings (0, 0 and -1) leave the player's preferences alone. A
// negative text speed becomes 255 and a positive one is capped at 3, so 7 gives 3. For the wait
// animation 0 is off and any positive value is on.
void apply_overrides(const TLMIRNRuntime& rt, vfs::Preferences& prefs) {
  if (rt.settings.config_font_size > 0)
    prefs.font_size = clamp_font_size(rt.settings.config_font_size);
  if (rt.settings.config_text_speed < 0) {
    prefs.text_speed = 255;
  } else if (rt.settings.config_text_speed > 0) {
    prefs.text_speed = static_cast<std::uint8_t>(std::min(rt.settings.config_text_speed, 3));
  }
  if (rt.settings.config_wait_anim >= 0) prefs.wait_input_anim = rt.settings.config_wait_anim != 0;
}

std::optional<fs::path> optional_path(const std::optional<std::string>& text) {
  return text ? std::optional<fs::path>(*text) : std::nullopt;
}

// A fixed date for the redraw made before the held settings are applied, so that draw does not
// depend on the clock. The first step then gets the real time.
constexpr session::LocalDateTime kFirstDrawDate{2026, 1, 1, 0, 0, 0};

}  // namespace

// Returns the error text, or nothing on success. The caller holds the runtime lock, and an
// exception from here reaches the fault handler of guarded.
std::optional<std::string> start_session(TLMIRNRuntime& rt) {
  if (rt.started) return std::string("MIRN runtime was already started.");
  // A runtime that faulted before its start has lost what it held for the application.
  if (rt.faults.faulted) return std::string(kNotRunning);
  if (rt.stopped) return std::string("MIRN runtime was already stopped.");
  // Set before the work that can fail, so a runtime gets one attempt: after a failed create_app
  // the next call is refused as already started.
  rt.started = true;

  // Here no step runs: the first decode's one-off costs are paid before the music thread's turn.
  audio::prepare_decoding();
  // A mixer is made even when the host gives no sample rate, because the application's audio port
  // needs one. It then runs at 48000 but is never installed for the host's pull.
  audio::Mixer mixer = audio::create_mixer(
      static_cast<std::uint32_t>(rt.settings.sample_rate > 0 ? rt.settings.sample_rate : 48000));
  if (rt.settings.sample_rate > 0) {
    rt.audio.install(mixer);
    // A host that paused before the start keeps the output silent until it resumes.
    rt.audio.enabled.store(!rt.paused);
  } else {
    rt.audio.enabled.store(false);
  }

  const fs::path game_root(rt.roots.game_root);
  const fs::path save_root(rt.roots.save_root);
  app::NovelFolder folder = app::find_novels(game_root);
  app::StartSettings settings = app::read_start_settings(game_root, save_root, folder.kind);
  vfs::Preferences& prefs = settings.preferences;
  // Taken before apply_overrides, otherwise the defaults would record the host's values instead of
  // the player's own.
  rt.settings.default_font_size = prefs.font_size;
  rt.settings.default_text_speed = prefs.text_speed;
  rt.settings.default_wait_anim = prefs.wait_input_anim;
  apply_overrides(rt, prefs);

  std::vector<fs::path> fallback_files(rt.bridge.fallback_font_files.begin(),
                                       rt.bridge.fallback_font_files.end());
  // `settings` and `folder` are moved from here, so `prefs`, a reference into `settings`, must not
  // be used below this call.
  auto made =
      app::create_app(app::AppStart{game_root, save_root, optional_path(rt.roots.cache_root),
                                    optional_path(rt.roots.skin_dir), std::move(settings),
                                    app::collect_system_fallback_fonts(std::move(fallback_files)),
                                    rt.roots.seed, audio::make_mixer_audio_port(mixer)},
                      std::move(folder));
  if (!made) return std::move(made.error());
  // The application stays in this local owner until it is fully set up. If a step below throws, it
  // is released here and rt.app never points to a half-prepared one.
  std::unique_ptr<app::App> built = std::move(*made);
  app::App& a = *built;
  app::redraw(a, kFirstDrawDate, true);

  // Everything the runtime held for the application.
  a.layout = rt.settings.layout;
  // Null when the application has no open session, so each use below is checked.
  session::Session* s = a.session.get();
  if (rt.settings.start_music_volume) {
    // A held volume is capped at 127, so 200 becomes 127. It goes to the preferences and,
    // separately, to the audio of a session that is already open.
    a.preferences.music_volume = std::min<std::uint8_t>(*rt.settings.start_music_volume, 127);
    if (s != nullptr) s->audio->set_music_volume(a.preferences.music_volume);
  }
  if (rt.settings.start_sound_volume) {
    a.preferences.sound_volume = std::min<std::uint8_t>(*rt.settings.start_sound_volume, 127);
    if (s != nullptr) s->audio->set_sound_volume(a.preferences.sound_volume);
  }
  if (rt.settings.start_muted && s != nullptr) s->audio->set_muted(*rt.settings.start_muted);
  if (rt.bridge.custom_font_path) app::set_custom_font(a, fs::path(*rt.bridge.custom_font_path));
  for (const std::string& dir : rt.bridge.translation_font_dirs)
    app::register_translation_font_dir(a, dir);
  if (rt.bridge.prepared_overlay) {
    // The session gets the overlay only after the application's own translation has accepted it.
    if (session::load_translation_overlay(a.translation, *rt.bridge.prepared_overlay) &&
        s != nullptr) {
      (void)session::load_translation_overlay(s->translation, *rt.bridge.prepared_overlay);
    }
  }
  if (rt.bridge.held_view_options) {
    // Copied and then reset, so the held options are applied once.
    const HeldViewOptions held = *rt.bridge.held_view_options;
    rt.bridge.held_view_options.reset();
    (void)app::apply_view_options(a, held.enabled, held.overlay_active,
                                  rt.bridge.held_view_generation);
  }
  std::deque<std::string> queued = std::move(rt.bridge.queued_translations);
  // A moved-from deque has unspecified contents, so it is emptied explicitly. The answers are then
  // applied oldest first.
  rt.bridge.queued_translations.clear();
  for (const std::string& json : queued) (void)app::apply_translation_json(a, json);
  a.text_layout_tracking = rt.bridge.text_layout_tracking;

  // The first engine step, with the real time.
  app::UpdateResult first = app::app_update(a, session::InputState{}, local_now());
  // The update just above counts as the first step.
  rt.timing.steps_run = 1;
  if (first.exit_requested) rt.halted = true;

  std::string title = "MIRN";
  if (a.session && a.session->novel) title = a.session->novel->title;

  // The two owners have different deleters, so the pointer is handed over by release and reset.
  // The calls below work through rt.app and must come after this line.
  rt.app.reset(built.release());
  note_session(rt);
  present_frame_always(rt);
  // Sizes the back buffer from the front one, so it has to follow the first presented frame.
  rt.frames.ready_back();
  // Needs the earlier note_session call, which ties the drain position to this session's log ring.
  drain_engine_logs(rt);
  add_error_lines(rt, first.messages);
  push_log_line(
      rt, LogLevel::Info,
      fmt::format("MIRN started '{}' ({}x{}, layout={}, rate={}Hz)", title, rt.frames.width,
                  rt.frames.height, static_cast<int>(base::layout_word(rt.settings.layout)),
                  rt.settings.sample_rate));
  return std::nullopt;
}

}  // namespace mirn::plugin

using namespace mirn::plugin;

extern "C" {

std::int32_t tlmirn_start(TLMIRNRuntime* runtime) {
  return guarded(runtime, "tlmirn_start", std::int32_t{-1}, [](TLMIRNRuntime& rt) {
    std::optional<std::string> failure = start_session(rt);
    if (!failure) return std::int32_t{0};
    // A returned failure is counted, logged and kept as the last error, but does not mark the
    // runtime as faulted as an exception would. The counter stops at its maximum instead of
    // wrapping.
    rt.log.error_count = mirn::base::sat_add(rt.log.error_count, std::uint64_t{1});
    push_log_line(rt, LogLevel::Error, *failure);
    set_last_error(rt, *failure);
    return std::int32_t{-1};
  });
}

}  // extern "C"
