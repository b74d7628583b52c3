/*
 * Runs the settings menu: it holds the values being edited, steps them by key or touch, and draws
 * them. Opening copies the pane's and the preferences' values into the menu's state, input edits
 * that state, and leaving through Back or a close key applies it. Volumes are the exception: a
 * step writes the preference and sets the player at once, so the change is heard while the menu is
 * open. Input and drawing share the same row and arrow geometry, and input sets the highlights
 * that drawing reads.
 */
#include "mirn/app/settings_menu.hpp"

#include <algorithm>
#include <string>

#include "mirn/app/buttons.hpp"
#include "mirn/app/skin.hpp"
#include "screen_util.hpp"

namespace mirn::app {

namespace {

using detail::inside;
using detail::kScreenRect;
using detail::kWhite;
using session::InputState;

constexpr std::uint32_t kSelectedLabel = 0xffffcd9b;
constexpr std::uint32_t kValueBox = 0xff120c0a;

// Indexed by row number, so the order must match the kRow constants that row_value and
// step_setting_value switch on.
constexpr std::array<std::string_view, kSettingsRowCount> kRowLabels = {"Font Size", "Text Speed",
                                                                        "Sound Vol.", "Music Vol."};

// Rows are 16 pixels high, 24 apart from y 32; the arrows sit at both ends of the value box.
constexpr std::int32_t kFirstRowY = 32;
constexpr std::int32_t kRowPitch = 24;
constexpr std::int32_t kRowHeight = 16;
constexpr std::int32_t kLeftArrowX = 124;
// The value box runs from 124 to 216. The arrows take its outer 16 pixels on both sides and leave
// 60 for the value.
constexpr std::int32_t kRightArrowX = 200;
constexpr std::int32_t kArrowSize = 16;

std::int32_t row_y(std::uint8_t row) { return kFirstRowY + kRowPitch * row; }

// The row whose band holds y, or none (kSettingsRowCount).
std::uint8_t row_at(std::int32_t y) {
  for (std::uint8_t row = 0; row < kSettingsRowCount; ++row) {
    // Rows leave gaps: row 0 holds y 32 to 47, row 1 starts at 56, and y 50 belongs to no row.
    if (y >= row_y(row) && y < row_y(row) + kRowHeight) return row;
  }
  return kSettingsRowCount;
}

// The arrow whose column holds x: kTouchLeftArrow, kTouchRightArrow or kTouchNoArrow.
std::uint8_t arrow_at(std::int32_t x) {
  if (x >= kLeftArrowX && x < kLeftArrowX + kArrowSize) return kTouchLeftArrow;
  if (x >= kRightArrowX && x < kRightArrowX + kArrowSize) return kTouchRightArrow;
  return kTouchNoArrow;
}

// Works in 64 bits, so a step down from 0 is clamped to 0 rather than wrapping to 255.
std::uint8_t step_volume(std::uint8_t step, int delta) {
  return static_cast<std::uint8_t>(
      std::clamp<std::int64_t>(std::int64_t{step} + delta, 0, kMaxVolumeStep));
}

std::string row_value(const SettingsMenuState& s, std::uint8_t row) {
  switch (row) {
    case kRowFontSize:
      return std::to_string(s.font_size);
    case kRowTextSpeed:
      // The remainder keeps an index from outside the menu within the table.
      return std::string(kTextSpeeds[s.speed_index % kTextSpeeds.size()].name);
    case kRowSoundVolume:
      return std::to_string(s.sound_step);
    default:
      return std::to_string(s.music_step);
  }
}

}  // namespace

std::uint8_t volume_for_step(std::uint8_t step) {
  // Step 15 gives 120; step 16 would give 128 and is capped at 127.
  return static_cast<std::uint8_t>(std::min(8 * std::uint32_t{step}, 127u));
}

std::uint8_t step_for_volume(std::uint8_t volume) {
  // Rounds up, so a volume above zero doesn't read as step 0: 1 gives 1, 120 gives 15 and 121
  // gives 16. It undoes volume_for_step, with 127 going back to 16.
  return static_cast<std::uint8_t>((std::min<std::uint32_t>(volume, 127) + 7) >> 3);
}

SettingsMenuState new_settings_menu(const session::TextPane& pane,
                                    const vfs::Preferences& preferences) {
  SettingsMenuState s;
  s.font_size = std::clamp(pane.font_size, kMinMenuFontSize, kMaxMenuFontSize);
  // The pane keeps its speed as a signed count per step; 255 ("max") reads as instant.
  const std::int8_t speed = pane.chars_per_tick;
  // As a signed byte 255 is -1, which lies outside 1 to 3 and takes index 0, as do 0 and speeds
  // above 3.
  s.speed_index = speed >= 1 && speed <= 3 ? static_cast<std::uint8_t>(speed) : 0;
  s.sound_step = step_for_volume(preferences.sound_volume);
  s.music_step = step_for_volume(preferences.music_volume);
  return s;
}

// Font size and text speed change in the menu's state and wait for apply_settings. The volume rows
// also write the preferences and the player.
void step_setting_value(SettingsMenuState& s, std::uint8_t row, int delta,
                        audio::AudioPlayer& audio, vfs::Preferences& preferences) {
  switch (row) {
    case kRowFontSize:
      s.font_size = static_cast<std::uint8_t>(std::clamp<std::int64_t>(
          std::int64_t{s.font_size} + delta, kMinMenuFontSize, kMaxMenuFontSize));
      break;
    case kRowTextSpeed: {
      const std::int64_t n = kTextSpeeds.size();
      // C++ remainders keep the sign, so n is added before the second one: with four speeds, index
      // 0 stepped by -1 gives (-1 + 4) % 4 = 3. The speeds wrap round, while the other rows stop
      // at their ends.
      s.speed_index =
          static_cast<std::uint8_t>(((std::int64_t{s.speed_index} + delta) % n + n) % n);
      break;
    }
    case kRowSoundVolume: {
      const std::uint8_t step = step_volume(s.sound_step, delta);
      // At either end the clamped step is unchanged, and neither the preference nor the player is
      // touched. A stored volume that isn't a multiple of 8 thus stays as it is.
      if (step == s.sound_step) break;
      s.sound_step = step;
      preferences.sound_volume = volume_for_step(step);
      audio.set_sound_volume(preferences.sound_volume);
      break;
    }
    case kRowMusicVolume: {
      const std::uint8_t step = step_volume(s.music_step, delta);
      if (step == s.music_step) break;
      s.music_step = step;
      preferences.music_volume = volume_for_step(step);
      audio.set_music_volume(preferences.music_volume);
      break;
    }
    default:
      break;
  }
}

// Copies font size and speed to the preferences and the running text. Volumes are absent because
// their steps have already been applied. Size and speed index are bounded again, as the state can
// be filled by other code.
void apply_settings(const SettingsMenuState& s, SettingsTargets targets,
                    vfs::Preferences& preferences) {
  const std::uint8_t font_size = std::clamp(s.font_size, kMinMenuFontSize, kMaxMenuFontSize);
  preferences.font_size = font_size;
  const std::uint8_t speed = kTextSpeeds[s.speed_index % kTextSpeeds.size()].speed;
  preferences.text_speed = speed;
  session::set_text_pane_font_size(targets.text_pane, targets.fonts, font_size);
  session::set_choice_font_size(targets.choices, targets.fonts, font_size,
                                targets.text_pane.text_colour);
  session::set_text_pane_speed(targets.text_pane, speed);
}

SettingsAnswer settings_menu_input(SettingsMenuState& s, SettingsTargets targets,
                                   const InputState& input, vfs::Preferences& preferences) {
  using namespace session;
  // Highlights are worked out anew from this step's input, so they go out when the key or finger
  // is lifted. touched_row may keep an old value, since an arrow is drawn pressed only together
  // with touch_side.
  s.back_highlight = (input.held & detail::kMenuCloseKeys) != 0;
  s.exit_highlight = false;
  s.touch_side = kTouchNoArrow;

  const KeyMask active = active_keys(input);
  // One direction acts per step; with several active, up comes first, then down, left and right.
  if (active & kKeyUp) {
    // Adding the row count before subtracting keeps the sum from going below zero: row 0 of four
    // gives 3, the last row.
    s.selected_row =
        static_cast<std::uint8_t>((s.selected_row + kSettingsRowCount - 1) % kSettingsRowCount);
  } else if (active & kKeyDown) {
    s.selected_row = static_cast<std::uint8_t>((s.selected_row + 1) % kSettingsRowCount);
  } else if (active & kKeyLeft) {
    step_setting_value(s, s.selected_row, -1, targets.audio, preferences);
  } else if (active & kKeyRight) {
    step_setting_value(s, s.selected_row, +1, targets.audio, preferences);
  }

  if (has_valid_touch(input)) {
    const std::int32_t x = input.touch_x;
    const std::int32_t y = input.touch_y;
    if (inside(s.back_rect, x, y)) {
      s.back_highlight = true;
      // Close keys count here as well, because this branch returns before the test for them at the
      // end. Without them, a finger resting on Back would block the B button.
      if (input.pressed & (kKeyTouch | detail::kMenuCloseKeys)) {
        apply_settings(s, targets, preferences);
        return SettingsAnswer::Leave;
      }
      return SettingsAnswer::Stay;
    }
    if (inside(s.exit_rect, x, y)) {
      s.exit_highlight = true;
      // Returns without apply_settings, so a changed font size or speed is still only in the
      // menu's state at this point.
      if (has_new_touch(input)) return SettingsAnswer::ExitGame;
    } else {
      const std::uint8_t row = row_at(y);
      const std::uint8_t side = arrow_at(x);
      // A touch counts when it meets both a row band and an arrow column; on a label or value it
      // doesn't even select the row.
      if (row < kSettingsRowCount && side != kTouchNoArrow) {
        s.selected_row = row;
        s.touched_row = row;
        s.touch_side = side;
        // Steps on the first contact alone, so a resting finger keeps the arrow lit without
        // running the value on.
        if (has_new_touch(input)) {
          step_setting_value(s, row, side == kTouchLeftArrow ? -1 : +1, targets.audio, preferences);
        }
      }
    }
  }

  // Tests newly pressed keys, not held ones: X is a close key, and a menu opened with it must not
  // shut while it is still down.
  if (input.pressed & detail::kMenuCloseKeys) {
    apply_settings(s, targets, preferences);
    return SettingsAnswer::Leave;
  }
  return SettingsAnswer::Stay;
}

void draw_settings_menu(const SettingsMenuState& s, gfx::Surface& bottom, Skin& skin) {
  if (skin.menu_bg) {
    gfx::copy_rect(bottom, *skin.menu_bg, kScreenRect, 0, 0);
  } else {
    gfx::fill_rect(bottom, {0, 0, bottom.width, bottom.height}, detail::kMenuBackground);
  }

  const std::uint8_t size = std::clamp<std::uint8_t>(skin.settings.label_font_size, 6, 20);
  const std::int64_t h = gfx::measure_line_height(skin.fonts, size);
  // Centres a text line in the 16-pixel row: a height of 12 moves it down 2. Taller lines start at
  // the row's top instead of above it.
  const auto o = static_cast<std::int32_t>(std::max<std::int64_t>(0, (16 - h) / 2));

  for (std::uint8_t i = 0; i < kSettingsRowCount; ++i) {
    const std::int32_t y = row_y(i);
    const std::uint32_t label_colour = i == s.selected_row ? kSelectedLabel : kWhite;
    // From x 32, a width of 92 ends at 124, just where the left arrow begins.
    detail::draw_first_line(bottom, skin.fonts, kRowLabels[i], 32, y + o, 92, kRowHeight, size,
                            label_colour);

    gfx::fill_rect(bottom, {kLeftArrowX, y, 92, kRowHeight}, kValueBox);
    const gfx::WrappedLine value =
        detail::first_line(row_value(s, i), 60, skin.fonts, size, kWhite);
    // Centres the value in the 60 pixels between the arrows: a width of 20 moves it right by 20,
    // and a value wider than that starts at the left.
    const auto dx =
        static_cast<std::int32_t>(std::max<std::int64_t>(0, (60 - std::int64_t{value.width}) / 2));
    detail::draw_line(bottom, value, skin.fonts, size, 140 + dx, y + o, 60, kRowHeight);

    const bool left_pressed = s.touched_row == i && s.touch_side == kTouchLeftArrow;
    const bool right_pressed = s.touched_row == i && s.touch_side == kTouchRightArrow;
    if (skin.ingame_tex) {
      // The pressed picture lies 16 pixels below the normal one in the texture, and the right
      // arrow is next to the left at x 48.
      gfx::blit(bottom, *skin.ingame_tex, {32, left_pressed ? 16 : 0, 16, 16}, kLeftArrowX, y);
      gfx::blit(bottom, *skin.ingame_tex, {48, right_pressed ? 16 : 0, 16, 16}, kRightArrowX, y);
    } else {
      draw_settings_arrow(bottom, skin.fonts, {kLeftArrowX, y, kArrowSize, kArrowSize}, "<",
                          left_pressed);
      draw_settings_arrow(bottom, skin.fonts, {kRightArrowX, y, kArrowSize, kArrowSize}, ">",
                          right_pressed);
    }
  }

  if (skin.ingame_tex) {
    gfx::blit(bottom, *skin.ingame_tex, {0, s.back_highlight ? 160 : 128, 96, 32}, s.back_rect.x,
              s.back_rect.y);
    gfx::blit(bottom, *skin.ingame_tex, {96, s.exit_highlight ? 160 : 128, 96, 32}, s.exit_rect.x,
              s.exit_rect.y);
  } else {
    draw_settings_button(bottom, skin.fonts, s.back_rect, "Back", s.back_highlight);
    draw_settings_button(bottom, skin.fonts, s.exit_rect, "Exit Game", s.exit_highlight);
  }
}

}  // namespace mirn::app
