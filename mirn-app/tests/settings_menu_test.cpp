/*
 * Checks how the settings menu turns keys and touches into new values, and how it draws itself
 * plain and with a skin. A Story holds the text pane, choice list and recording audio port the
 * menu acts on; menu_for reads the pane and the preferences into a SettingsMenuState, which
 * settings_menu_input then changes from one InputState at a time. A volume change reaches the
 * preferences and the audio port in the same call, while font size and text speed stay in the menu
 * state until a call answers Leave. The answer ExitGame leaves those two unapplied. The drawing
 * tests mostly set the state by hand and compare pixels, and the last test writes pictures to
 * disk.
 */
#include "mirn/app/settings_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app_test_util.hpp"
#include "mirn/app/buttons.hpp"
#include "mirn/app/screen_stack.hpp"
#include "mirn/app/skin.hpp"

namespace mirn::app {
namespace {

using audio::AudioCommand;
using audio::SetMusicVolumeCmd;
using audio::SetSoundVolumeCmd;
using session::InputState;
using session::KeyMask;
using testing::bitmap_ink;
using testing::expect_button;
using testing::pixel;

constexpr std::uint32_t kWhite = 0xffffffff;
constexpr std::uint32_t kPaneBg = 0xff101010;
// Differs from the other two pane colours, so the leave test can tell that a choice line laid out
// again kept the colour it was given.
constexpr std::uint32_t kPaneText = 0xffc0c0c0;
constexpr std::uint32_t kPaneActive = 0xff40e0ff;

// The last three fields are the newly pressed, the held and the repeating keys. A press sets the
// first two, as on the frame a key goes down.
InputState press(KeyMask keys) { return {false, 0, 0, keys, keys, 0}; }
// Only the held mask is set. The menu may light a button for this, but it must not change a value
// or leave.
InputState hold(KeyMask keys) { return {false, 0, 0, 0, keys, 0}; }
// Held and repeating, but not newly pressed, so a row that moves on this input moved because of
// the repeat mask alone.
InputState repeat(KeyMask keys) { return {false, 0, 0, 0, keys, keys}; }
// A touch counts as held in both cases; `fresh` decides whether it is also newly pressed. The
// extra `keys` count as newly pressed whatever `fresh` says, so touch(50, 170, false, kKeyB) is B
// going down while an older touch rests on the screen.
InputState touch(std::int32_t x, std::int32_t y, bool fresh, KeyMask keys = 0) {
  return {true,
          x,
          y,
          static_cast<KeyMask>((fresh ? session::kKeyTouch : 0) | keys),
          static_cast<KeyMask>(session::kKeyTouch | keys),
          0};
}

// The parts of a running story the menu changes; every font set is empty, so the built-in
// bitmap font measures (size 12: line height 14, pane rows 15 high).
struct Story {
  // Must stay the first member: members are initialised in declaration order, and both `pane` and
  // `choices` are built from the fonts.
  gfx::FontSet fonts;
  session::TextPane pane;
  session::ChoiceList choices;
  audio::RecordingAudioPort audio;

  // The defaults give size 12 and speed index 2 in the menu, matching the default preferences, so
  // a test that changes nothing finds pane and preferences in agreement.
  explicit Story(std::uint8_t font_size = 12, std::uint8_t speed = 2)
      : pane(session::create_text_pane(fonts, font_size, speed, kPaneBg, kPaneText, kPaneActive)),
        choices(session::create_choice_list(fonts, font_size)) {}
  // Refers to this story's own members, so what the menu does through the targets can be checked
  // on the story after the call.
  SettingsTargets targets() { return {pane, choices, fonts, audio}; }
};

// Font size and speed come from the pane, the two volumes from the preferences. Changing `prefs`
// later does not move the steps already stored in the returned state.
SettingsMenuState menu_for(Story& story, const vfs::Preferences& prefs) {
  return new_settings_menu(story.pane, prefs);
}

// Gives the row's value as text so that one expected string serves numbers and speed names alike.
// The default branch is the music row.
std::string shown_value(const SettingsMenuState& s, std::uint8_t row) {
  switch (row) {
    case kRowFontSize:
      return std::to_string(s.font_size);
    case kRowTextSpeed:
      return std::string(kTextSpeeds[s.speed_index].name);
    case kRowSoundVolume:
      return std::to_string(s.sound_step);
    default:
      return std::to_string(s.music_step);
  }
}

// ---- Creation ---------------------------------------------------------------------------

TEST(SettingsMenu, CreationFromThePaneAndThePreferences) {
  struct Case {
    std::uint8_t pane_size, pane_speed, sound, music;
    std::uint8_t font_size, speed_index, sound_step, music_step;
  };
  // The steps round up: volume 1 is already step 1, 9 is step 2 and 121 is step 16, while 120 is
  // exactly step 15. Volumes above the range, such as 200 and 255, stop at step 16. Pane speeds 1
  // to 3 map to the same index; the others tried here (0, 4, 128 and 255) become index 0, which is
  // "max".
  const Case cases[] = {
      {12, 2, 127, 64, 12, 2, 16, 8},  // the defaults
      {6, 1, 0, 1, 6, 1, 0, 1},       {24, 3, 120, 121, 24, 3, 15, 16},
      {13, 255, 8, 9, 13, 0, 1, 2},   {12, 4, 255, 200, 12, 0, 16, 16},
      {12, 0, 7, 15, 12, 0, 1, 2},    {12, 128, 64, 63, 12, 0, 8, 8},
  };
  for (const Case& c : cases) {
    Story story(c.pane_size, c.pane_speed);
    vfs::Preferences prefs;
    prefs.sound_volume = c.sound;
    prefs.music_volume = c.music;
    const SettingsMenuState s = menu_for(story, prefs);
    EXPECT_EQ(s.font_size, c.font_size) << int{c.pane_size};
    EXPECT_EQ(s.speed_index, c.speed_index) << int{c.pane_speed};
    EXPECT_EQ(s.sound_step, c.sound_step) << int{c.sound};
    EXPECT_EQ(s.music_step, c.music_step) << int{c.music};
    EXPECT_EQ(s.selected_row, 0);
    EXPECT_EQ(s.touch_side, kTouchNoArrow);
    EXPECT_FALSE(s.back_highlight || s.exit_highlight);
    EXPECT_EQ(s.back_rect.x, 16);
    EXPECT_EQ(s.exit_rect.x, 144);
  }
}

// Step 16 would be 8 * 16 = 128, one above the top volume, so it gives 127 instead. Reading 127
// back rounds up to 16, which keeps the round trip exact at that end too.
TEST(SettingsMenu, VolumeStepsAndVolumes) {
  for (std::uint32_t step = 0; step <= 16; ++step) {
    const std::uint8_t v = volume_for_step(static_cast<std::uint8_t>(step));
    EXPECT_EQ(v, step == 16 ? 127u : 8 * step);
    EXPECT_EQ(step_for_volume(v), step) << "a volume the menu set reads back as its step";
  }
}

// ---- Changing the rows by keys ----------------------------------------------------------

TEST(SettingsMenu, LeftAndRightOnEveryRowAtBothEnds) {
  struct Case {
    std::uint8_t row;
    std::uint8_t from;  // font size, speed index or volume step
    KeyMask key;
    std::string shown;
    bool audio_called;
  };
  // Font size stops at 6 and 24 and the volumes stop at 0 and 16, but the speeds go round: "fast"
  // is followed by "max", and LEFT from "max" gives "fast". A volume row already at its end must
  // not send a command, which is why those cases expect no audio call.
  const Case cases[] = {
      {kRowFontSize, 24, session::kKeyRight, "24", false},
      {kRowFontSize, 23, session::kKeyRight, "24", false},
      {kRowFontSize, 6, session::kKeyLeft, "6", false},
      {kRowFontSize, 7, session::kKeyLeft, "6", false},
      {kRowTextSpeed, 0, session::kKeyLeft, "fast", false},
      {kRowTextSpeed, 3, session::kKeyRight, "max", false},
      {kRowTextSpeed, 0, session::kKeyRight, "slow", false},
      {kRowTextSpeed, 1, session::kKeyRight, "med", false},
      {kRowTextSpeed, 2, session::kKeyRight, "fast", false},
      {kRowTextSpeed, 2, session::kKeyLeft, "slow", false},
      {kRowTextSpeed, 1, session::kKeyLeft, "max", false},
      {kRowSoundVolume, 0, session::kKeyLeft, "0", false},
      {kRowSoundVolume, 16, session::kKeyRight, "16", false},
      {kRowSoundVolume, 15, session::kKeyRight, "16", true},
      {kRowSoundVolume, 1, session::kKeyLeft, "0", true},
      {kRowMusicVolume, 0, session::kKeyLeft, "0", false},
      {kRowMusicVolume, 16, session::kKeyRight, "16", false},
      {kRowMusicVolume, 15, session::kKeyRight, "16", true},
      {kRowMusicVolume, 16, session::kKeyLeft, "15", true},
  };
  for (const Case& c : cases) {
    Story story;
    vfs::Preferences prefs;
    SettingsMenuState s = menu_for(story, prefs);
    // The starting value is put only into the menu state, so it can disagree with the preferences.
    // For sound from 0 the preferences still hold 127; a LEFT that stored its clamped value again
    // would overwrite them with 0 and fail the comparison below.
    s.selected_row = c.row;
    s.font_size = c.row == kRowFontSize ? c.from : s.font_size;
    s.speed_index = c.row == kRowTextSpeed ? c.from : s.speed_index;
    s.sound_step = c.row == kRowSoundVolume ? c.from : s.sound_step;
    s.music_step = c.row == kRowMusicVolume ? c.from : s.music_step;
    const vfs::Preferences before = prefs;
    EXPECT_EQ(settings_menu_input(s, story.targets(), press(c.key), prefs), SettingsAnswer::Stay);
    EXPECT_EQ(shown_value(s, c.row), c.shown) << int{c.row} << " from " << int{c.from};
    EXPECT_EQ(s.selected_row, c.row);

    // Only a volume that changed reaches the preferences and the player, at once.
    std::vector<AudioCommand> expected;
    vfs::Preferences after = before;
    if (c.audio_called) {
      // The expected volume is derived from the step shown: "15" gives 120, "16" gives 127 and "0"
      // gives 0.
      const std::uint8_t v = volume_for_step(static_cast<std::uint8_t>(std::stoi(c.shown)));
      if (c.row == kRowSoundVolume) {
        expected.push_back(SetSoundVolumeCmd{v});
        after.sound_volume = v;
      } else {
        expected.push_back(SetMusicVolumeCmd{v});
        after.music_volume = v;
      }
    }
    // Comparing the whole list also catches a second command, or one sent for the other volume.
    EXPECT_EQ(story.audio.commands(), expected) << int{c.row} << " from " << int{c.from};
    EXPECT_EQ(prefs, after) << "font size and speed wait for the menu to be left";
  }
}

TEST(SettingsMenu, RightOnMusicAtStep15SetsVolume127AtOnce) {
  Story story;
  vfs::Preferences prefs;
  // Exactly step 15, so a single RIGHT reaches the top step, where the volume rises by 7 rather
  // than by 8.
  prefs.music_volume = 120;
  SettingsMenuState s = menu_for(story, prefs);
  ASSERT_EQ(s.music_step, 15);
  s.selected_row = kRowMusicVolume;
  settings_menu_input(s, story.targets(), press(session::kKeyRight), prefs);
  EXPECT_EQ(prefs.music_volume, 127);
  EXPECT_EQ(story.audio.music_volume(), 127);
}

TEST(SettingsMenu, UpAndDownWalkTheRowsAndWrap) {
  Story story;
  vfs::Preferences prefs;
  SettingsMenuState s = menu_for(story, prefs);
  // Four presses from row 0 visit each row once and come back to the start, so the UP that follows
  // has to wrap from row 0 to row 3.
  const std::uint8_t downs[] = {1, 2, 3, 0};
  for (std::uint8_t want : downs) {
    settings_menu_input(s, story.targets(), press(session::kKeyDown), prefs);
    EXPECT_EQ(s.selected_row, want);
  }
  settings_menu_input(s, story.targets(), press(session::kKeyUp), prefs);
  EXPECT_EQ(s.selected_row, 3);
  settings_menu_input(s, story.targets(), press(session::kKeyUp), prefs);
  EXPECT_EQ(s.selected_row, 2);
  // The first direction that applies: UP over DOWN, DOWN over LEFT and RIGHT.
  settings_menu_input(s, story.targets(), press(session::kKeyUp | session::kKeyDown), prefs);
  EXPECT_EQ(s.selected_row, 1);
  settings_menu_input(s, story.targets(), press(session::kKeyDown | session::kKeyRight), prefs);
  EXPECT_EQ(s.selected_row, 2);
  // The last press moved onto the sound row with RIGHT also down. An empty list shows that RIGHT
  // was not then applied to that row as well.
  EXPECT_TRUE(story.audio.commands().empty());
}

TEST(SettingsMenu, HoldingRightRepeatsAtTheRepeatRate) {
  Story story;
  vfs::Preferences prefs;
  SettingsMenuState s = menu_for(story, prefs);
  ASSERT_EQ(s.font_size, 12);
  settings_menu_input(s, story.targets(), press(session::kKeyRight), prefs);
  EXPECT_EQ(s.font_size, 13);
  // Five frames of plain holding, to show that the menu keeps no repeat timer of its own but waits
  // for the repeat mask.
  for (int i = 0; i < 5; ++i)
    settings_menu_input(s, story.targets(), hold(session::kKeyRight), prefs);
  EXPECT_EQ(s.font_size, 13) << "held without repeating";
  settings_menu_input(s, story.targets(), repeat(session::kKeyRight), prefs);
  EXPECT_EQ(s.font_size, 14);
  settings_menu_input(s, story.targets(), repeat(session::kKeyLeft), prefs);
  EXPECT_EQ(s.font_size, 13);
}

// ---- Touches ----------------------------------------------------------------------------

TEST(SettingsMenu, AHeldTouchOnAnArrowSelectsAndLightsItANewOneChangesTheRow) {
  Story story;
  vfs::Preferences prefs;
  prefs.sound_volume = 64;
  SettingsMenuState s = menu_for(story, prefs);
  ASSERT_EQ(s.sound_step, 8);

  // The point lies in the right arrow column (x 200..215) and in row 2, whose band starts at 32 +
  // 24 * 2 = 80 and is 16 high.
  EXPECT_EQ(settings_menu_input(s, story.targets(), touch(205, 85, false), prefs),
            SettingsAnswer::Stay);
  EXPECT_EQ(s.selected_row, kRowSoundVolume);
  EXPECT_EQ(s.touched_row, kRowSoundVolume);
  EXPECT_EQ(s.touch_side, kTouchRightArrow);
  EXPECT_EQ(s.sound_step, 8) << "a held touch does not change the value";
  EXPECT_TRUE(story.audio.commands().empty());

  settings_menu_input(s, story.targets(), touch(205, 85, true), prefs);
  EXPECT_EQ(s.sound_step, 9);
  // Step 9 times 8.
  EXPECT_EQ(prefs.sound_volume, 72);
  EXPECT_EQ(story.audio.commands(), (std::vector<AudioCommand>{SetSoundVolumeCmd{72}}));

  settings_menu_input(s, story.targets(), press(0), prefs);
  // Only the side is cleared on release. `touched_row` keeps its old value, so code that lights an
  // arrow must check `touch_side` before it trusts the row.
  EXPECT_EQ(s.touch_side, kTouchNoArrow) << "released";
  EXPECT_EQ(s.touched_row, kRowSoundVolume);
}

TEST(SettingsMenu, ArrowColumnsAndRowBands) {
  struct Case {
    std::int32_t x, y;
    std::uint8_t row;  // kSettingsRowCount: no arrow
    std::uint8_t side;
  };
  // The cases sit on the edges. The arrows cover x 124..139 and 200..215, and row n covers y from
  // 32 + 24 * n for 16 pixels, so y 47 is the last line of row 0, y 48..55 is the gap, and row 1
  // starts at 56. The value box between the arrows does not react.
  const Case cases[] = {
      {124, 32, 0, kTouchLeftArrow},  {139, 47, 0, kTouchLeftArrow},
      {140, 40, 4, kTouchNoArrow},    {123, 40, 4, kTouchNoArrow},
      {199, 60, 4, kTouchNoArrow},    {200, 56, 1, kTouchRightArrow},
      {215, 71, 1, kTouchRightArrow}, {216, 60, 4, kTouchNoArrow},
      {130, 48, 4, kTouchNoArrow},    {130, 55, 4, kTouchNoArrow},
      {130, 80, 2, kTouchLeftArrow},  {210, 119, 3, kTouchRightArrow},
      {210, 120, 4, kTouchNoArrow},   {130, 31, 4, kTouchNoArrow},
  };
  for (const Case& c : cases) {
    Story story;
    vfs::Preferences prefs;
    SettingsMenuState s = menu_for(story, prefs);
    // Row 1 rather than the initial 0, so that a touch wrongly taken as row 0 shows up as a
    // changed selection.
    s.selected_row = 1;
    const SettingsMenuState before = s;
    settings_menu_input(s, story.targets(), touch(c.x, c.y, true), prefs);
    EXPECT_EQ(s.touch_side, c.side) << c.x << "," << c.y;
    if (c.row == kSettingsRowCount) {
      EXPECT_EQ(s.selected_row, 1) << c.x << "," << c.y;
      EXPECT_EQ(s.font_size, before.font_size);
      EXPECT_EQ(s.speed_index, before.speed_index);
      EXPECT_EQ(s.sound_step, before.sound_step);
      EXPECT_EQ(s.music_step, before.music_step);
    } else {
      EXPECT_EQ(s.selected_row, c.row) << c.x << "," << c.y;
      EXPECT_EQ(s.touched_row, c.row);
    }
  }
}

// ---- Leaving ----------------------------------------------------------------------------

// A pane with 30 lines at size 12 (11 rows) scrolled to its bottom, typing a message, and an
// open choice with its second option selected.
void fill_story(Story& story) {
  for (int i = 0; i < 29; ++i)
    session::append_text(story.pane, "line " + std::to_string(i), story.fonts);
  session::append_text(story.pane, "the newest message", story.fonts);
  // The last message must still be typing here; otherwise the later checks that leaving reveals
  // the text, and that Exit Game does not, would prove nothing.
  ASSERT_FALSE(session::is_text_revealed(story.pane));
  const std::vector<std::string> options = {"first", "second", "third"};
  session::set_choice_options(story.choices, options, story.fonts, 12, kPaneText);
  session::select_choice(story.choices, 1);
}

TEST(SettingsMenu, LeavingAppliesFontSizeAndSpeedToThePaneAndTheChoices) {
  for (KeyMask key : {session::kKeyB, session::kKeyStart, session::kKeyX}) {
    Story story;
    fill_story(story);
    // 30 lines less 11 visible rows puts the bottom at scroll 19.
    ASSERT_EQ(story.pane.scroll, 30u - 11u);
    vfs::Preferences prefs;
    SettingsMenuState s = menu_for(story, prefs);
    s.font_size = 6;
    s.speed_index = 0;  // "max"
    // Holding one of the leave keys only lights Back. Leaving takes a new press, so a key still
    // down from an earlier screen does not close the menu.
    EXPECT_EQ(settings_menu_input(s, story.targets(), hold(key), prefs), SettingsAnswer::Stay);
    EXPECT_TRUE(s.back_highlight) << "held: lit";
    EXPECT_EQ(prefs.font_size, 12) << "not applied yet";
    EXPECT_EQ(settings_menu_input(s, story.targets(), press(key), prefs), SettingsAnswer::Leave);

    EXPECT_EQ(prefs.font_size, 6);
    // Index 0 is the one speed whose stored value is not its index: "max" is saved as 255, which
    // the creation test reads back as index 0.
    EXPECT_EQ(prefs.text_speed, 255);
    EXPECT_EQ(story.pane.font_size, 6);
    EXPECT_EQ(story.pane.line_height, 9);  // 6 + 2, plus 1
    // 19 whole rows fit, so the bottom moves up to 30 - 19 = 11 and the old scroll of 19 would run
    // past the end of the text.
    EXPECT_EQ(story.pane.rows, 176u / 9u);
    EXPECT_EQ(story.pane.scroll, 30u - 19u) << "kept within the new bottom";
    EXPECT_TRUE(session::is_text_revealed(story.pane));
    EXPECT_LT(story.pane.chars_per_tick, 1) << "instant";
    EXPECT_EQ(story.choices.font_size, 6);
    EXPECT_EQ(story.choices.line_height, 9);
    EXPECT_EQ(story.choices.selected, 1u) << "laid out again, the selection kept";
    EXPECT_EQ(story.choices.lines.size(), 3u);
    EXPECT_EQ(story.choices.lines[0].colour, kPaneText);
  }

  // Each speed reaches the preferences and the pane; a larger size keeps the scroll.
  for (std::uint8_t index = 1; index <= 3; ++index) {
    Story story;
    fill_story(story);
    vfs::Preferences prefs;
    SettingsMenuState s = menu_for(story, prefs);
    s.speed_index = index;
    s.font_size = 24;
    ASSERT_EQ(settings_menu_input(s, story.targets(), press(session::kKeyB), prefs),
              SettingsAnswer::Leave);
    EXPECT_EQ(prefs.text_speed, index);
    EXPECT_EQ(story.pane.chars_per_tick, index);
    EXPECT_TRUE(session::is_text_revealed(story.pane));
    EXPECT_EQ(prefs.font_size, 24);
    EXPECT_EQ(story.pane.line_height, 27);
    EXPECT_EQ(story.pane.rows, 6u);
    // At size 24 only 6 rows fit and the bottom lies at 24. The old scroll of 19 is still in range
    // and stays, so the view is then no longer at the bottom.
    EXPECT_EQ(story.pane.scroll, 30u - 11u);
    EXPECT_EQ(story.choices.line_height, 27);
  }
}

// One state serves all the steps. A Leave answer does not lock or reset it, so each step sets the
// font size it expects to see applied.
TEST(SettingsMenu, TheBackButton) {
  Story story;
  vfs::Preferences prefs;
  SettingsMenuState s = menu_for(story, prefs);
  s.font_size = 20;
  // A held touch lights Back and stays.
  EXPECT_EQ(settings_menu_input(s, story.targets(), touch(16, 160, false), prefs),
            SettingsAnswer::Stay);
  EXPECT_TRUE(s.back_highlight);
  EXPECT_EQ(prefs.font_size, 12);
  // A new touch on Back leaves; so does B pressed while the touch on Back is held.
  EXPECT_EQ(settings_menu_input(s, story.targets(), touch(111, 191, true), prefs),
            SettingsAnswer::Leave);
  EXPECT_EQ(prefs.font_size, 20);
  s.font_size = 18;
  EXPECT_EQ(settings_menu_input(s, story.targets(), touch(50, 170, false, session::kKeyB), prefs),
            SettingsAnswer::Leave);
  EXPECT_EQ(prefs.font_size, 18);
  // Right of Back, left of Exit Game: nothing.
  EXPECT_EQ(settings_menu_input(s, story.targets(), touch(112, 170, true), prefs),
            SettingsAnswer::Stay);
  EXPECT_FALSE(s.back_highlight || s.exit_highlight);
  // A touch at 0,0 is none; A does nothing here.
  EXPECT_EQ(settings_menu_input(s, story.targets(), touch(0, 0, true), prefs),
            SettingsAnswer::Stay);
  EXPECT_EQ(settings_menu_input(s, story.targets(), press(session::kKeyA), prefs),
            SettingsAnswer::Stay);
}

TEST(SettingsMenu, ExitGameAsksWithoutApplyingFontSizeAndSpeed) {
  Story story;
  fill_story(story);
  vfs::Preferences prefs;
  SettingsMenuState s = menu_for(story, prefs);
  // A volume changed on the way survives.
  s.selected_row = kRowMusicVolume;
  // The default music volume 64 is step 8; one LEFT gives step 7 and so volume 56.
  settings_menu_input(s, story.targets(), press(session::kKeyLeft), prefs);
  ASSERT_EQ(prefs.music_volume, 56);
  s.font_size = 20;
  s.speed_index = 3;

  EXPECT_EQ(settings_menu_input(s, story.targets(), touch(200, 170, false), prefs),
            SettingsAnswer::Stay);
  EXPECT_TRUE(s.exit_highlight);
  EXPECT_EQ(settings_menu_input(s, story.targets(), touch(144, 160, true), prefs),
            SettingsAnswer::ExitGame);
  // Size 20 and speed 3 exist only in the menu state at this point. The pane keeps its old layout
  // and goes on typing its message.
  EXPECT_EQ(prefs.font_size, 12);
  EXPECT_EQ(prefs.text_speed, 2);
  EXPECT_EQ(prefs.music_volume, 56);
  EXPECT_EQ(story.pane.font_size, 12);
  EXPECT_EQ(story.pane.chars_per_tick, 2);
  EXPECT_FALSE(session::is_text_revealed(story.pane));

  // B while a touch is held inside Exit Game applies and leaves.
  EXPECT_EQ(settings_menu_input(s, story.targets(), touch(239, 191, false, session::kKeyB), prefs),
            SettingsAnswer::Leave);
  EXPECT_TRUE(s.exit_highlight);
  EXPECT_EQ(prefs.font_size, 20);
  EXPECT_EQ(prefs.text_speed, 3);
}

// What the application does with "Exit Game": the question pushed without a transition over
// the menu; Cancel returns to the menu, OK asks to leave the novel.
TEST(SettingsMenu, ExitGameLeadsToTheLeaveQuestion) {
  Story story;
  vfs::Preferences prefs;
  gfx::Surface top_out = gfx::surface_new_filled(256, 192, 0xff000000);
  gfx::Surface bottom_out = top_out;
  GuiStack stack;
  push_screen(stack, Screen{GameplayState{}}, TransitionKind::None, top_out, bottom_out);
  push_screen(stack, Screen{menu_for(story, prefs)}, TransitionKind::FadeBottom, top_out,
              bottom_out);
  // Cancel has to come first: it pops the dialog, so that the second pass finds the menu on top
  // again. With the dialog still there, std::get would throw. The OK pass leaves its dialog on the
  // stack.
  for (bool confirm : {false, true}) {
    // Fetched again in each pass and not used after the push, which changes the container the
    // reference points into.
    auto& menu = std::get<SettingsMenuState>(stack.screens.back().state);
    ASSERT_EQ(settings_menu_input(menu, story.targets(), touch(190, 175, true), prefs),
              SettingsAnswer::ExitGame);
    push_screen(stack, Screen{new_confirm_dialog(ConfirmAction::LeaveNovel, 0)},
                TransitionKind::None, top_out, bottom_out);
    auto& dialog = std::get<ConfirmDialogState>(stack.screens.back().state);
    EXPECT_EQ(dialog.message, "Return to main menu?");
    const ConfirmResult r =
        confirm_dialog_input(dialog, press(confirm ? session::kKeyA : session::kKeyB));
    EXPECT_EQ(r.answer, confirm ? ConfirmAnswer::LeaveNovel : ConfirmAnswer::Cancel);
    if (!confirm) {
      ASSERT_TRUE(pop_screen(stack, TransitionKind::None, top_out, bottom_out));
      EXPECT_EQ(stack.screens.back().kind(), ScreenKind::SettingsMenu);
    }
  }
}

// ---- Plain drawing with the built-in bitmap font ---------------------------------------

void expect_ink(const gfx::Surface& s, std::string_view text, std::uint32_t size, std::int32_t x,
                std::int32_t y, std::uint32_t colour) {
  const auto ink = bitmap_ink(text, size, x, y);
  // Without ink the loop would check nothing and the test would pass for text that was not drawn.
  ASSERT_FALSE(ink.empty());
  for (const auto& [px, py] : ink) {
    ASSERT_EQ(pixel(s, px, py), colour) << text << " at " << px << "," << py;
  }
}

// Every pixel of `r` equal to `colour`.
void expect_fill(const gfx::Surface& s, gfx::Rect r, std::uint32_t colour) {
  // Right and bottom edges are exclusive. The casts keep the bounds signed, like the coordinates
  // compared with them.
  for (std::int32_t y = r.y; y < r.y + static_cast<std::int32_t>(r.h); ++y) {
    for (std::int32_t x = r.x; x < r.x + static_cast<std::int32_t>(r.w); ++x) {
      ASSERT_EQ(pixel(s, x, y), colour) << x << "," << y;
    }
  }
}

// The pixels of `r` that are not `background`.
int count_not(const gfx::Surface& s, gfx::Rect r, std::uint32_t background) {
  int n = 0;
  for (std::int32_t y = r.y; y < r.y + static_cast<std::int32_t>(r.h); ++y) {
    for (std::int32_t x = r.x; x < r.x + static_cast<std::int32_t>(r.w); ++x) {
      // The comparison adds 1 for a differing pixel and 0 for an equal one.
      n += pixel(s, x, y) != background;
    }
  }
  return n;
}

TEST(SettingsMenuDrawing, PlainLook) {
  Skin skin;  // no textures, no fonts: the bitmap font at the label size 12 (line height 14)
  // Built without new_settings_menu, so the button rectangles used below are the state's own
  // defaults.
  SettingsMenuState s;
  s.font_size = 9;
  s.speed_index = 0;
  s.sound_step = 16;
  s.music_step = 8;
  // Selected and touched rows differ on purpose: the lit label must follow `selected_row`, the lit
  // arrow `touched_row` together with `touch_side`.
  s.selected_row = kRowTextSpeed;
  s.touched_row = kRowMusicVolume;
  s.touch_side = kTouchRightArrow;
  s.exit_highlight = true;
  gfx::Surface bottom = gfx::surface_new_filled(256, 192, 0xff000000);
  draw_settings_menu(s, bottom, skin);

  constexpr std::uint32_t kBg = 0xff221612;
  constexpr std::uint32_t kBox = 0xff120c0a;
  EXPECT_EQ(pixel(bottom, 0, 0), kBg);
  EXPECT_EQ(pixel(bottom, 255, 150), kBg);
  expect_fill(bottom, {0, 0, 256, 32}, kBg);

  // Labels at x 32, one pixel below the row's top ((16 - 14) / 2); only the first wrapped line
  // of a label wider than 92 pixels. The selected row's label is lit.
  expect_ink(bottom, "Font Size", 12, 32, 33, kWhite);
  expect_ink(bottom, "Text", 12, 32, 57, 0xffffcd9b);
  expect_ink(bottom, "Sound", 12, 32, 81, kWhite);
  expect_ink(bottom, "Music", 12, 32, 105, kWhite);
  // The area starts 47 pixels into the label and is 45 wide, so it ends at x 123, just before the
  // left arrow. The rest of the label must leave no ink there.
  EXPECT_EQ(count_not(bottom, {32 + 47, 56, 124 - 32 - 47, 16}, kBg), 0) << "no \"Speed\"";

  // Values centred over x 140..199 in the value box: "9" (10 wide), "max" and "16" (30 and 20).
  const struct {
    std::string text;
    std::int32_t x;
  } values[] = {{"9", 140 + 25}, {"max", 140 + 15}, {"16", 140 + 20}, {"8", 140 + 25}};
  for (std::uint8_t row = 0; row < 4; ++row) {
    const std::int32_t y = 32 + 24 * row;
    expect_ink(bottom, values[row].text, 12, values[row].x, y + 1, kWhite);
    // This corner and the opposite one below lie outside the centred text, so they show the bare
    // box colour and its full extent.
    EXPECT_EQ(pixel(bottom, 140, y), kBox) << int{row};
    EXPECT_EQ(pixel(bottom, 199, y + 15), kBox) << int{row};
    const bool pressed = row == kRowMusicVolume;
    expect_button(bottom, {124, y, 16, 16}, kSettingsArrow.fill, kSettingsArrow.outline, "<", 10);
    expect_button(bottom, {200, y, 16, 16},
                  pressed ? kSettingsArrow.highlighted_fill : kSettingsArrow.fill,
                  kSettingsArrow.outline, ">", 10);
    EXPECT_EQ(pixel(bottom, 216, y), kBg) << "the box ends with the arrow";
    EXPECT_EQ(pixel(bottom, 150, y + 16), kBg);
  }

  expect_button(bottom, s.back_rect, kSettingsButton.fill, kSettingsButton.outline, "Back", 12);
  expect_button(bottom, s.exit_rect, kSettingsButton.highlighted_fill, kSettingsButton.outline,
                "Exit Game", 12);
}

TEST(SettingsMenuDrawing, TexturedLookWithTheWoodSkin) {
  Skin skin =
      load_skin({std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, {}});
  // Both images are dereferenced below, so a skin that failed to load must stop the test here.
  ASSERT_TRUE(skin.ingame_tex && skin.menu_bg);
  const gfx::Surface& tex = *skin.ingame_tex;
  SettingsMenuState s;
  s.touched_row = kRowFontSize;
  s.touch_side = kTouchLeftArrow;
  s.back_highlight = true;
  gfx::Surface bottom = gfx::surface_new_filled(256, 192, 0xff000000);
  draw_settings_menu(s, bottom, skin);

  // The expected picture: the background, then each texture rectangle blended in place.
  gfx::Surface want = *skin.menu_bg;
  // The lit left arrow is taken from 16 pixels below the plain one at {32, 0}. Only row 0 was
  // touched, so row 1 gets the plain one.
  gfx::blit(want, tex, {32, 16, 16, 16}, 124, 32);
  gfx::blit(want, tex, {48, 0, 16, 16}, 200, 32);
  gfx::blit(want, tex, {32, 0, 16, 16}, 124, 56);
  gfx::blit(want, tex, {0, 160, 96, 32}, 16, 160);
  gfx::blit(want, tex, {96, 128, 96, 32}, 144, 160);
  // One point in each of the three arrows and two in each button. The labels and values are left
  // out because `want` has no text drawn into it.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{
           {128, 40}, {210, 40}, {130, 60}, {20, 165}, {60, 175}, {150, 165}, {200, 180}}) {
    EXPECT_EQ(pixel(bottom, x, y), pixel(want, x, y)) << x << "," << y;
  }
  EXPECT_EQ(pixel(bottom, 5, 5), pixel(*skin.menu_bg, 5, 5));
}

// ---- Renders for people to look at --------------------------------------------------------

TEST(Renders, SettingsMenuWithTheWoodSkinAndPlain) {
  MIRN_REQUIRE_FILES(testing::kDejaVuSans);
  const std::vector<std::filesystem::path> fallbacks = {testing::kDejaVuSans};
  Skin wood = load_skin(
      {std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, fallbacks});
  Skin plain = load_skin({std::nullopt, std::nullopt, std::nullopt, std::nullopt, fallbacks});
  // The skins go in by pointer, so the loop uses the two loaded above without copying them. Pair
  // deduction turns both names into const char*, which gives the list one element type although
  // the literals differ in length.
  for (auto [skin, name] : {std::pair{&wood, "wood"}, std::pair{&plain, "plain"}}) {
    Story story;
    vfs::Preferences prefs;
    SettingsMenuState s = menu_for(story, prefs);
    settings_menu_input(s, story.targets(), press(session::kKeyDown), prefs);
    settings_menu_input(s, story.targets(), press(session::kKeyLeft), prefs);  // "slow"
    // A held touch in row 3 (y 104..119) selects Music and lights its arrow without changing the
    // volume.
    settings_menu_input(s, story.targets(), touch(205, 108, false), prefs);    // music ">"
    gfx::Surface bottom = gfx::surface_new_filled(256, 192, 0xff000000);
    draw_settings_menu(s, bottom, *skin);
    const auto out = testing::write_render(bottom, std::string("settings_menu_") + name);
    EXPECT_TRUE(std::filesystem::exists(out)) << out;

    settings_menu_input(s, story.targets(), touch(150, 170, false), prefs);  // Exit Game lit
    // Drawn over the first picture on the same surface, so this render also relies on the menu
    // repainting what it drew before.
    draw_settings_menu(s, bottom, *skin);
    testing::write_render(bottom, std::string("settings_menu_exit_") + name);
  }
}

}  // namespace
}  // namespace mirn::app
