// Numbered commands: keys for the next step, auto mode and holds, the text history, menus,
// settings, screenshots, slots and caches. Before start only the settings the start applies are
// accepted.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "mirn/app/app.hpp"
#include "mirn/plugin/protocol.hpp"
#include "mirn/session/story.hpp"
#include "mirn/session/text_pane.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {

namespace {

using session::kKeyA;
using session::kKeyB;
using session::kKeyStart;

// Empty when the screen stack is empty. Comparing that empty result with a ScreenKind is false, so
// callers need no separate check.
std::optional<app::ScreenKind> top_screen(const app::App& app) {
  if (app.screens.screens.empty()) return std::nullopt;
  return app.screens.screens.back().kind();
}

// The gameplay screen on top, with a session whose choice list is closed.
bool gameplay_ready(const app::App& app) {
  // The screen test alone is not enough: the session pointer must be tested before choice_is_open
  // dereferences it.
  return top_screen(app) == app::ScreenKind::Gameplay && app.session != nullptr &&
         !session::choice_is_open(*app.session);
}

// Negative values have no special meaning here, unlike in Mute or FontSize: -5 gives 0 and 200
// gives 127.
std::uint8_t volume_of(std::int32_t value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 127));
}

// Zero and below select 60; above that the range is 1 to 240, so 500 becomes 240.
std::int32_t step_rate_of(std::int32_t value) { return value <= 0 ? 60 : std::min(value, 240); }

void set_bottom_tap(TLMIRNRuntime& rt, std::int32_t value) {
  rt.input.bottom_tap_enabled = value != 0;
  // A tap already waiting is dropped with the switch, so none recorded earlier is left behind.
  // Turning taps on leaves it alone.
  if (value == 0) rt.input.pending_tap.reset();
}

// The commands that touch only the runtime, alike before and after start; false for others.
bool runtime_only_command(TLMIRNRuntime& rt, Command command, std::int32_t value) {
  switch (command) {
    case Command::StepRate:
      rt.timing.step_rate = step_rate_of(value);
      return true;
    case Command::BottomTap:
      set_bottom_tap(rt, value);
      return true;
    default:
      return false;
  }
}

// Before start: the fields the start applies.
std::int32_t held_command(TLMIRNRuntime& rt, std::uint32_t command, std::int32_t value) {
  switch (static_cast<Command>(command)) {
    case Command::Mute:
      // Negative toggles, and an unset value counts as unmuted, so a first toggle stores true.
      // Zero stores false and a positive value true.
      rt.settings.start_muted = value < 0 ? !rt.settings.start_muted.value_or(false) : value != 0;
      return 0;
    case Command::MusicVolume:
      rt.settings.start_music_volume = volume_of(value);
      return 0;
    case Command::SoundVolume:
      rt.settings.start_sound_volume = volume_of(value);
      return 0;
    default:
      // Unknown numbers end here too, so before start they are reported as not running rather than
      // as unknown.
      set_last_error(rt, kNotRunning);
      return -1;
  }
}

// The text history a line up or down, a page up or down.
session::BacklogScroll history_scroll(Command command) {
  switch (command) {
    case Command::HistoryLineUp:
      return session::BacklogScroll::LineUp;
    case Command::HistoryLineDown:
      return session::BacklogScroll::LineDown;
    case Command::HistoryPageUp:
      return session::BacklogScroll::PageUp;
    default:
      return session::BacklogScroll::PageDown;
  }
}

void scroll_history(TLMIRNRuntime& rt, Command command) {
  app::App& app = *rt.app;
  // With another screen on top, no session or an open choice list the scroll is dropped silently,
  // and the command still returns 0.
  if (!gameplay_ready(app)) return;
  session::scroll_backlog(app.session->text_pane, history_scroll(command));
  present_frame(rt);
}

std::uint8_t text_speed_of(const TLMIRNRuntime& rt, std::int32_t value) {
  // Below -1 asks for the configured default, used only when it lies in 1 to 127 and not capped at
  // 3. With a default of 5, -2 gives 5; with a default of 0 it gives 255.
  if (value < -1) {
    return rt.settings.default_text_speed >= 1 && rt.settings.default_text_speed <= 127
               ? rt.settings.default_text_speed
               : std::uint8_t{255};
  }
  // Both -1 and 0 give 255. Positive values are capped, so 9 becomes 3.
  if (value <= 0) return 255;
  return static_cast<std::uint8_t>(std::min(value, 3));
}

// The commands that only set input the next step reads.
bool is_step_input(Command command) {
  // Menu is left out although it may only press a key, because on the gameplay screen it opens a
  // menu at once.
  switch (command) {
    case Command::PressA:
    case Command::PressB:
    case Command::ToggleAuto:
    case Command::HoldFast:
    case Command::HoldL:
      return true;
    default:
      return false;
  }
}

// Needs rt.app to be set, which tlmirn_command checks first. Commands that need a session do
// nothing without one and still return 0.
std::int32_t run_command(TLMIRNRuntime& rt, std::uint32_t command, std::int32_t value) {
  app::App& app = *rt.app;
  // Most commands change something drawn; the next step redraws whatever it finds. Input for
  // the next step changes only what that step draws from.
  if (is_step_input(static_cast<Command>(command))) {
    app::mark_input_changed(app);
  } else {
    // This runs before the switch, so a command that then fails or is unknown marks the state as
    // well.
    app::mark_drawn_state_changed(app);
  }
  session::Session* s = app.session.get();
  switch (static_cast<Command>(command)) {
    case Command::PressA:
      // A press by hand ends auto mode. Key bits are or-ed in, so A and B sent before the same
      // step both count, while A sent twice counts once.
      rt.input.auto_mode = false;
      rt.input.pressed_keys |= kKeyA;
      return 0;
    case Command::PressB:
      rt.input.auto_mode = false;
      rt.input.pressed_keys |= kKeyB;
      return 0;
    case Command::ToggleAuto:
      // Where gameplay is not ready this switches auto mode off instead of toggling it.
      rt.input.auto_mode = gameplay_ready(app) ? !rt.input.auto_mode : false;
      return 0;
    case Command::HoldFast:
      rt.input.hold_y = value != 0;
      return 0;
    case Command::Menu: {
      rt.input.auto_mode = false;
      const std::optional<app::ScreenKind> top = top_screen(app);
      // Only the screen kind is tested, not gameplay_ready, so an open choice list does not keep
      // the menu from opening.
      if (top == app::ScreenKind::Gameplay) {
        app::open_settings_menu(app);
        present_frame(rt);
      } else if (top == app::ScreenKind::SettingsMenu || top == app::ScreenKind::SaveLoadMenu ||
                 top == app::ScreenKind::ConfirmDialog) {
        // An open menu or dialog gets a B press for the next step, so nothing is presented here.
        rt.input.pressed_keys |= kKeyB;
      } else {
        rt.input.pressed_keys |= kKeyStart;
      }
      return 0;
    }
    case Command::SaveMenu:
      rt.input.auto_mode = false;
      app::open_save_menu(app);
      present_frame(rt);
      return 0;
    case Command::LoadMenu:
      rt.input.auto_mode = false;
      app::open_load_menu(app);
      present_frame(rt);
      return 0;
    case Command::HistoryLineUp:
    case Command::HistoryLineDown:
    case Command::HistoryPageUp:
    case Command::HistoryPageDown:
      scroll_history(rt, static_cast<Command>(command));
      return 0;
    case Command::HoldL:
      rt.input.hold_l = value != 0;
      return 0;
    case Command::ReplaySound:
      if (s != nullptr) (void)s->audio->replay_sound();
      return 0;
    case Command::Mute:
      // The value reads as it does before start, but it acts on the session's audio and leaves
      // start_muted alone.
      if (s != nullptr) s->audio->set_muted(value < 0 ? !s->audio->is_muted() : value != 0);
      return 0;
    case Command::Backlight:
      if (s != nullptr) {
        // Levels 0 to 3 are set directly. Any other value moves to the next level and wraps, so -1
        // takes 1 to 2 and 3 to 0.
        s->backlight_level = value >= 0 && value <= 3
                                 ? static_cast<std::uint8_t>(value)
                                 : static_cast<std::uint8_t>((s->backlight_level + 1) % 4);
      }
      present_frame(rt);
      return 0;
    case Command::Screenshot:
      app::capture_screenshot(app);
      return 0;
    case Command::Layout:
      app.layout = base::layout_from_word(value);
      // present_frame would return early if nothing had been composed since the last write,
      // leaving the old layout on show. This call copies the frame regardless.
      present_frame_always(rt);
      return 0;
    case Command::FontSize: {
      // Only a given size is clamped: 3 becomes 6 and 40 becomes 24. The default is used as it
      // stands.
      const std::uint8_t size = value <= 0 ? rt.settings.default_font_size
                                           : static_cast<std::uint8_t>(std::clamp(value, 6, 24));
      app::set_font_size(app, size);
      present_frame(rt);
      return 0;
    }
    case Command::TextSpeed: {
      const std::uint8_t speed = text_speed_of(rt, value);
      // The preference is stored even without a session; a running one also gets the speed at
      // once.
      app.preferences.text_speed = speed;
      if (s != nullptr) session::set_text_pane_speed(s->text_pane, speed);
      return 0;
    }
    case Command::MusicVolume:
      app.preferences.music_volume = volume_of(value);
      if (s != nullptr) s->audio->set_music_volume(volume_of(value));
      return 0;
    case Command::SoundVolume:
      app.preferences.sound_volume = volume_of(value);
      if (s != nullptr) s->audio->set_sound_volume(volume_of(value));
      return 0;
    case Command::WaitInputAnim:
      // Negative restores the default here, where for Mute it toggles.
      app.preferences.wait_input_anim = value < 0 ? rt.settings.default_wait_anim : value != 0;
      return 0;
    case Command::SaveSlot: {
      // This must come before the cast to unsigned, which would turn -1 into 18446744073709551615.
      if (value < 0) {
        set_last_error(rt, fmt::format("Invalid save slot {}.", value));
        return -1;
      }
      auto saved = app::save_slot_and_redraw(app, static_cast<std::uint64_t>(value), local_now());
      // Draining can overwrite the last error with an engine error line, so it comes before the
      // slot's own message is set, and that message is the one the host reads.
      drain_engine_logs(rt);
      if (!saved) {
        set_last_error(rt, fmt::format("Failed to save slot {}: {}", value, saved.error()));
        return -1;
      }
      return 0;
    }
    case Command::LoadSlot: {
      if (value < 0) {
        set_last_error(rt, fmt::format("Invalid load slot {}.", value));
        return -1;
      }
      auto loaded = app::load_slot_and_redraw(app, static_cast<std::uint64_t>(value), local_now());
      // Presented and drained before the result is checked, so a failed load also shows its
      // current frame and passes on its log lines.
      present_frame(rt);
      drain_engine_logs(rt);
      if (!loaded) {
        set_last_error(rt, fmt::format("Failed to load slot {}: {}", value, loaded.error()));
        return -1;
      }
      return 0;
    }
    case Command::ClearCaches:
      app::clear_caches(app);
      return 0;
    default:
      set_last_error(rt,
                     fmt::format("Unknown MIRN command {}.", static_cast<std::int32_t>(command)));
      return -1;
  }
}

}  // namespace

}  // namespace mirn::plugin

using namespace mirn::plugin;

extern "C" std::int32_t tlmirn_command(TLMIRNRuntime* runtime, std::uint32_t command,
                                       std::int32_t value) {
  return guarded(runtime, "tlmirn_command", std::int32_t{-1},
                 [command, value](TLMIRNRuntime& rt) -> std::int32_t {
                   // This must stay first: neither function below handles StepRate or BottomTap,
                   // so they would fail as not running before start and as unknown after it.
                   if (runtime_only_command(rt, static_cast<Command>(command), value)) return 0;
                   if (!rt.app) return held_command(rt, command, value);
                   return run_command(rt, command, value);
                 });
}
