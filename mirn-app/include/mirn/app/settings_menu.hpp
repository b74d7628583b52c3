// The settings menu over the gameplay screen: four rows (font size, text speed, sound and music
// volume) changed by the direction keys or their arrows, "Back" and "Exit Game". Volumes change
// at once; the font size and text speed reach the running story when the menu is left.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "mirn/audio/player.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/font_set.hpp"
#include "mirn/session/choice.hpp"
#include "mirn/session/input.hpp"
#include "mirn/session/text_pane.hpp"
#include "mirn/vfs/preferences.hpp"

namespace mirn::app {

struct Skin;

inline constexpr std::uint8_t kSettingsRowCount = 4;
// The rows, in the order UP and DOWN walk them.
inline constexpr std::uint8_t kRowFontSize = 0;
inline constexpr std::uint8_t kRowTextSpeed = 1;
inline constexpr std::uint8_t kRowSoundVolume = 2;
inline constexpr std::uint8_t kRowMusicVolume = 3;

// touch_side: the "<" arrow, the ">" arrow, or none.
inline constexpr std::uint8_t kTouchLeftArrow = 0;
inline constexpr std::uint8_t kTouchRightArrow = 1;
inline constexpr std::uint8_t kTouchNoArrow = 2;

inline constexpr std::uint8_t kMinMenuFontSize = 6;
inline constexpr std::uint8_t kMaxMenuFontSize = 24;
inline constexpr std::uint8_t kMaxVolumeStep = 16;

// The text speeds by index: shown name and the speed byte stored.
struct TextSpeedEntry {
  std::string_view name;
  std::uint8_t speed;
};
inline constexpr std::array<TextSpeedEntry, 4> kTextSpeeds = {{
    {"max", 255},  // the whole text at once
    {"slow", 1},
    {"med", 2},
    {"fast", 3},
}};

struct SettingsMenuState {
  gfx::Rect back_rect{16, 160, 96, 32};
  gfx::Rect exit_rect{144, 160, 96, 32};
  std::uint8_t touched_row = 0;  // the row whose arrow the touch last hit
  std::uint8_t touch_side = kTouchNoArrow;
  std::uint8_t speed_index = 0;  // into kTextSpeeds
  std::uint8_t selected_row = kRowFontSize;
  std::uint8_t font_size = 12;  // 6..24
  std::uint8_t sound_step = 0;  // 0..16
  std::uint8_t music_step = 0;  // 0..16
  bool back_highlight = false;
  bool exit_highlight = false;
};

// What the menu changes of the running story: its text pane and choice list (laid out with its
// font set) and its audio player.
struct SettingsTargets {
  session::TextPane& text_pane;
  session::ChoiceList& choices;
  gfx::FontSet& fonts;
  audio::AudioPlayer& audio;
};

// A volume step s as a volume: min(8 * s, 127).
std::uint8_t volume_for_step(std::uint8_t step);
// A volume as a step: (min(v, 127) + 7) >> 3, so 127 gives 16.
std::uint8_t step_for_volume(std::uint8_t volume);

// A menu for the pane's current font size (clamped to 6..24) and speed (an index only for the
// speeds 1, 2 and 3, else "max") and the preferences' volumes.
SettingsMenuState new_settings_menu(const session::TextPane& pane,
                                    const vfs::Preferences& preferences);

enum class SettingsAnswer : std::uint8_t {
  Stay = 0,
  Leave = 1,     // the settings have been applied
  ExitGame = 2,  // "Exit Game" was touched; nothing but the volumes was applied
};

// One step of input: directions (newly pressed or repeating) select and change rows, touches
// press the arrows and buttons, B, START or X leave.
SettingsAnswer settings_menu_input(SettingsMenuState& state, SettingsTargets targets,
                                   const session::InputState& input, vfs::Preferences& preferences);

// Changes one row by `delta` (+1 or -1): the font size clamps to 6..24, the speed wraps, a
// volume step clamps to 0..16 and, only when it changed, sets the preferences' volume and the
// player's at once.
void step_setting_value(SettingsMenuState& state, std::uint8_t row, int delta,
                        audio::AudioPlayer& audio, vfs::Preferences& preferences);

// Writes the font size and text speed into the preferences, the text pane and the choice list;
// the pane's current text is revealed whole.
void apply_settings(const SettingsMenuState& state, SettingsTargets targets,
                    vfs::Preferences& preferences);

// Paints the menu on the bottom surface.
void draw_settings_menu(const SettingsMenuState& state, gfx::Surface& bottom, Skin& skin);

}  // namespace mirn::app
