/*
 * Drives the save/load menu and its confirm dialog one step at a time and checks what they answer
 * and what they draw. An input function takes the state and one InputState, changes selection,
 * slide, blink count and highlights in place, and returns a result for the caller to act on; the
 * draw functions then render that state to a 256 by 192 surface. The menu does not open the dialog
 * itself: the stack test shows the caller passing the chosen slot on. Drawing is checked by
 * reading pixels, and the last test writes images to look at.
 */
#include "mirn/app/save_load_menu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app_test_util.hpp"
#include "mirn/app/buttons.hpp"
#include "mirn/app/screen_stack.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/gfx/codecs/texture.hpp"

namespace mirn::app {
namespace {

using session::InputState;
using session::KeyMask;
using session::SaveSlotInfo;
using testing::bitmap_ink;
using testing::expect_button;
using testing::pixel;

constexpr std::uint32_t kWhite = 0xffffffff;
constexpr std::uint32_t kBlack = 0xff000000;

// A key that has just gone down is in both masks, pressed and held. hold() below leaves the
// pressed mask empty, which is how a key looks on the steps after its first.
InputState press(KeyMask keys) { return {false, 0, 0, keys, keys, 0}; }
InputState hold(KeyMask keys) { return {false, 0, 0, 0, keys, 0}; }
// The touch bit is set in the held mask, and in the pressed mask too when the touch is fresh.
// Extra keys go into both masks whatever fresh says, so touch(x, y, false, kKeyA) is an old touch
// with A newly pressed.
InputState touch(std::int32_t x, std::int32_t y, bool fresh, KeyMask keys = 0) {
  return {true,
          x,
          y,
          static_cast<KeyMask>((fresh ? session::kKeyTouch : 0) | keys),
          static_cast<KeyMask>(session::kKeyTouch | keys),
          0};
}
// No key and no touch. A step with it still advances the blink count and a running slide.
const InputState kIdle{};

// 18 slots; those in `used` carry a date.
std::vector<SaveSlotInfo> slots_with(std::initializer_list<std::uint16_t> used) {
  // Three pages of six slots, two rows of three on each. Slot n is on page n / 6, so slot 14 is
  // the third slot in the top row of page 2.
  std::vector<SaveSlotInfo> out(18);
  for (std::uint16_t i = 0; i < 18; ++i) out[i].slot = i;
  for (std::uint16_t i : used) {
    out[i].used = true;
    out[i].date = "09:07 2024/03/05";
  }
  return out;
}

// The default result asks nothing of the caller. Results are compared whole, so a close must also
// carry the menu's mode and slot 0.
constexpr SaveLoadResult kStay{};
SaveLoadResult close_menu(SaveLoadMode mode) { return {SaveLoadAnswer::Close, mode, 0}; }
SaveLoadResult chosen(SaveLoadMode mode, std::uint16_t slot) {
  return {SaveLoadAnswer::Choose, mode, slot};
}

// Runs idle steps until the running slide ends; returns how many it took.
int finish_slide(SaveLoadMenuState& s) {
  int steps = 0;
  // A slide takes 33 or 34 steps. The cap lets one that fails to end show up as a wrong count
  // instead of hanging the test.
  while (s.slide_dir != 0 && steps < 100) {
    EXPECT_EQ(save_load_menu_input(s, kIdle), kStay);
    ++steps;
  }
  return steps;
}

// ---- Input ------------------------------------------------------------------------------

TEST(SaveLoadMenu, ANewMenu) {
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Load, slots_with({3}));
  EXPECT_EQ(s.mode, SaveLoadMode::Load);
  EXPECT_EQ(s.page, 0);
  EXPECT_EQ(s.selected, 0);
  EXPECT_EQ(s.slide_offset, 0);
  EXPECT_EQ(s.slide_dir, 0);
  EXPECT_EQ(s.blink, 0);
  EXPECT_FALSE(s.highlight);
  ASSERT_EQ(s.slots.size(), 18u);
  EXPECT_TRUE(s.slots[3].used);

  // A short listing is completed with unused slots, a long one cut.
  SaveLoadMenuState few = new_save_load_menu(SaveLoadMode::Save, slots_with({1}));
  // Two entries are kept so that the used slot 1 is among them, which shows that given slots
  // survive while the rest are filled in.
  std::vector<SaveSlotInfo> two(few.slots.begin(), few.slots.begin() + 2);
  few = new_save_load_menu(SaveLoadMode::Save, two);
  ASSERT_EQ(few.slots.size(), 18u);
  EXPECT_TRUE(few.slots[1].used);
  // The filled-in slots must be numbered by their position, since the slot number is what a later
  // choice refers to.
  for (std::uint16_t i = 2; i < 18; ++i) {
    EXPECT_FALSE(few.slots[i].used);
    EXPECT_EQ(few.slots[i].slot, i);
  }
  std::vector<SaveSlotInfo> many = slots_with({});
  many.resize(30);
  EXPECT_EQ(new_save_load_menu(SaveLoadMode::Save, many).slots.size(), 18u);
}

TEST(SaveLoadMenu, AChoosesAnySlotToSaveButOnlyAUsedOneToLoad) {
  struct Case {
    SaveLoadMode mode;
    std::uint16_t selected;
    SaveLoadResult result;
  };
  const Case cases[] = {
      {SaveLoadMode::Save, 0, chosen(SaveLoadMode::Save, 0)},
      {SaveLoadMode::Save, 4, chosen(SaveLoadMode::Save, 4)},
      {SaveLoadMode::Load, 0, kStay},
      {SaveLoadMode::Load, 4, chosen(SaveLoadMode::Load, 4)},
  };
  // The three calls share one state. Choosing a slot leaves the menu as it was, so the key and the
  // fresh touch give the same answer one after the other.
  for (const Case& c : cases) {
    SaveLoadMenuState s = new_save_load_menu(c.mode, slots_with({4}));
    s.selected = c.selected;
    EXPECT_EQ(save_load_menu_input(s, press(session::kKeyA)), c.result) << c.selected;
    // The Save/Load button acts the same on a new touch, and only lights when held.
    EXPECT_EQ(save_load_menu_input(s, touch(139, 160, true)), c.result) << c.selected;
    // The Save/Load button is 64 by 32 at 139,160. The touch above hits its first pixel and this
    // one its last: 139 + 63 = 202 and 160 + 31 = 191.
    EXPECT_EQ(save_load_menu_input(s, touch(202, 191, false)), kStay);
    EXPECT_TRUE(s.highlight);
    EXPECT_EQ(s.highlight_button, SaveLoadButton::Action);
  }
}

TEST(SaveLoadMenu, BStartXAndBackClose) {
  // A key that is merely held must not close the menu, or a key still down from the previous
  // screen would shut it at once.
  for (KeyMask key : {session::kKeyB, session::kKeyStart, session::kKeyX}) {
    SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Save, slots_with({}));
    EXPECT_EQ(save_load_menu_input(s, hold(key)), kStay);
    EXPECT_EQ(save_load_menu_input(s, press(key)), close_menu(SaveLoadMode::Save));
  }
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Load, slots_with({}));
  EXPECT_EQ(save_load_menu_input(s, touch(53, 160, false)), kStay);
  EXPECT_TRUE(s.highlight);
  EXPECT_EQ(s.highlight_button, SaveLoadButton::Back);
  EXPECT_EQ(save_load_menu_input(s, kIdle), kStay);
  EXPECT_FALSE(s.highlight) << "cleared every step";
  // The last pixel of Back, which starts at 53,160: 53 + 63 = 116 and 160 + 31 = 191.
  EXPECT_EQ(save_load_menu_input(s, touch(116, 191, true)), close_menu(SaveLoadMode::Load));
  EXPECT_EQ(save_load_menu_input(s, touch(117, 191, true)), kStay) << "between Back and Load";
  // B wins over A; A over the buttons.
  EXPECT_EQ(save_load_menu_input(s, press(session::kKeyA | session::kKeyB)),
            close_menu(SaveLoadMode::Load));
}

TEST(SaveLoadMenu, DirectionKeysMoveWithinThePageAndWrapTheRows) {
  struct Case {
    std::uint16_t from;
    KeyMask key;
    std::uint16_t to;
  };
  // Left and right move by 1, up and down by 3 with the two rows wrapping inside the page, so 8
  // goes down to 11 and 11 down to 8. Keys in one step combine: down and right take 4 to 1 and on
  // to 2, while right and left cancel out.
  const Case cases[] = {
      {0, session::kKeyRight, 1},
      {1, session::kKeyRight, 2},
      {2, session::kKeyLeft, 1},
      {0, session::kKeyDown, 3},
      {3, session::kKeyDown, 0},
      {0, session::kKeyUp, 3},
      {4, session::kKeyUp, 1},
      {5, session::kKeyUp, 2},
      {8, session::kKeyDown, 11},
      {11, session::kKeyDown, 8},
      {13, session::kKeyLeft, 12},
      {12, session::kKeyUp, 15},
      {4, session::kKeyRight | session::kKeyLeft, 4},
      {4, session::kKeyDown | session::kKeyRight, 2},
  };
  for (const Case& c : cases) {
    SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Save, slots_with({}));
    // The page is set along with the selection, because the menu expects the selected slot to lie
    // on the page shown.
    s.page = static_cast<std::uint8_t>(c.from / 6);
    s.selected = c.from;
    s.blink = 40;
    EXPECT_EQ(save_load_menu_input(s, press(c.key)), kStay);
    EXPECT_EQ(s.selected, c.to) << c.from << " keys " << c.key;
    EXPECT_EQ(s.slide_dir, 0);
    // The restarted count is 0 after this step, not 1. Left and right together end on the slot
    // they began on, so that case just counts on from 40 to 41.
    EXPECT_EQ(s.blink, c.to == c.from ? 41 : 0) << "a new selection restarts the pulse";
  }
  // Held keys do not move.
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Save, slots_with({}));
  save_load_menu_input(s, hold(session::kKeyRight));
  EXPECT_EQ(s.selected, 0);
}

TEST(SaveLoadMenu, KeysPastTheEdgeSlideToTheNeighbouringPage) {
  // RIGHT on the rightmost column of page 0: page 1, slot 6.
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Save, slots_with({}));
  // Slot 5 ends the bottom row, yet the slide lands on slot 6 in the top row: going right enters a
  // page at its first slot, going left at its last. The row is not kept.
  s.selected = 5;
  EXPECT_EQ(save_load_menu_input(s, press(session::kKeyRight)), kStay);
  EXPECT_EQ(s.slide_dir, -1);
  // The step that takes the key sets the direction and moves nothing. The first 8 pixels come with
  // the next step.
  EXPECT_EQ(s.slide_offset, 0);
  EXPECT_EQ(s.selected, 5) << "the selection changes when the slide ends";
  std::vector<std::int32_t> offsets;
  while (s.slide_dir != 0) {
    save_load_menu_input(s, kIdle);
    offsets.push_back(s.slide_offset);
  }
  // At 8 pixels a step, 32 steps cover the 256 pixels of the screen. This direction takes one
  // more, to -264, and the 34th step ends the slide by setting the offset to 0 and changing page
  // and selection together.
  ASSERT_EQ(offsets.size(), 34u);
  EXPECT_EQ(offsets[0], -8);
  EXPECT_EQ(offsets[32], -264);
  EXPECT_EQ(offsets[33], 0);
  EXPECT_EQ(s.page, 1);
  EXPECT_EQ(s.selected, 6);
  EXPECT_EQ(s.blink, 1) << "restarted, then counted";

  // LEFT on the leftmost column of page 0: page 2, slot 17, one step sooner.
  s = new_save_load_menu(SaveLoadMode::Save, slots_with({}));
  s.selected = 3;
  save_load_menu_input(s, press(session::kKeyLeft));
  EXPECT_EQ(s.slide_dir, +1);
  EXPECT_EQ(finish_slide(s), 33);
  EXPECT_EQ(s.page, 2);
  EXPECT_EQ(s.selected, 17);

  // And round: from page 2 on to page 0.
  s.selected = 14;
  save_load_menu_input(s, press(session::kKeyRight));
  finish_slide(s);
  EXPECT_EQ(s.page, 0);
  EXPECT_EQ(s.selected, 0);
}

TEST(SaveLoadMenu, TheArrowButtonsStartSlides) {
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Save, slots_with({}));
  // The arrows are 32 by 32 in the bottom corners, Previous from x 0 to 31 and Next from x 224 to
  // 255. The touches here and below try their outermost pixels and the pixel just left of Next.
  EXPECT_EQ(save_load_menu_input(s, touch(0, 160, false)), kStay);
  EXPECT_EQ(s.highlight_button, SaveLoadButton::Previous);
  EXPECT_EQ(s.slide_dir, 0) << "a held touch only lights the arrow";
  EXPECT_EQ(save_load_menu_input(s, touch(31, 191, true)), kStay);
  EXPECT_EQ(s.slide_dir, +1);
  // The same counts as with the keys: 33 steps towards the previous page and 34 towards the next.
  EXPECT_EQ(finish_slide(s), 33);
  EXPECT_EQ(s.page, 2);
  EXPECT_EQ(s.selected, 17);

  EXPECT_EQ(save_load_menu_input(s, touch(224, 160, true)), kStay);
  EXPECT_EQ(s.highlight_button, SaveLoadButton::Next);
  EXPECT_EQ(s.slide_dir, -1);
  EXPECT_EQ(finish_slide(s), 34);
  EXPECT_EQ(s.page, 0);
  EXPECT_EQ(s.selected, 0);
  EXPECT_EQ(save_load_menu_input(s, touch(223, 170, true)), kStay) << "left of the arrow";
  EXPECT_EQ(s.slide_dir, 0);
}

TEST(SaveLoadMenu, WhileASlideRunsOnlyTheClosingAndChoosingInputsAct) {
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Load, slots_with({5}));
  // Slot 5 is used, so that A can choose it in load mode, and it is in the right column, so that
  // RIGHT starts a slide.
  s.selected = 5;
  save_load_menu_input(s, press(session::kKeyRight));  // towards page 1
  save_load_menu_input(s, kIdle);
  ASSERT_EQ(s.slide_offset, -8);

  // Direction keys, arrow touches and slot touches are ignored.
  for (const InputState& in : {press(session::kKeyLeft), press(session::kKeyDown),
                               touch(100, 50, true), touch(10, 170, true), touch(230, 170, true)}) {
    const std::int32_t before = s.slide_offset;
    EXPECT_EQ(save_load_menu_input(s, in), kStay);
    // An ignored input still counts as a step and the slide moves on by 8. The five inputs take
    // the offset from -8 to -48, which leaves enough of the slide for the three answers checked
    // after the loop.
    EXPECT_EQ(s.slide_offset, before - 8);
    EXPECT_EQ(s.slide_dir, -1);
    EXPECT_EQ(s.selected, 5);
  }
  EXPECT_TRUE(s.highlight) << "a touched button still lights";
  // A chooses the selection, the Load button too; B closes.
  EXPECT_EQ(save_load_menu_input(s, press(session::kKeyA)), chosen(SaveLoadMode::Load, 5));
  EXPECT_EQ(save_load_menu_input(s, touch(150, 170, true)), chosen(SaveLoadMode::Load, 5));
  EXPECT_EQ(save_load_menu_input(s, press(session::kKeyB)), close_menu(SaveLoadMode::Load));
  EXPECT_EQ(s.slide_dir, -1) << "the slide goes on";
}

TEST(SaveLoadMenu, TouchesSelectSlots) {
  struct Case {
    std::int32_t x, y;
    std::int32_t selected;  // -1: unchanged
  };
  // The columns split the screen in thirds, x * 3 / 256: 85 gives 0 and 86 gives 1, 170 gives 1
  // and 171 gives 2. The upper row takes y 10 to 84 and the lower one 85 to 149. Above that is the
  // header, and points off the screen select nothing.
  const Case cases[] = {
      {1, 10, 0},   {85, 50, 0}, {86, 50, 1},   {170, 84, 1},  {171, 84, 2},
      {255, 30, 2}, {40, 85, 3}, {100, 149, 4}, {200, 120, 5}, {100, 150, -1},
      {100, 9, -1}, {0, 0, -1},  {-1, 50, -1},  {256, 50, -1},
  };
  for (const Case& c : cases) {
    // Page 2 shows that a touch is counted from the first slot of the page: the lower left cell is
    // slot 3 on page 0 and slot 6 * 2 + 3 = 15 on page 2.
    for (std::uint8_t page : {0, 2}) {
      SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Load, slots_with({}));
      s.page = page;
      // Starting on the page's second slot also covers a touch on the slot already selected, as at
      // 86,50. That restarts the pulse although the selection stays the same, unlike keys that
      // lead back to the same slot.
      s.selected = static_cast<std::uint16_t>(6 * page + 1);
      s.blink = 50;
      EXPECT_EQ(save_load_menu_input(s, touch(c.x, c.y, false)), kStay) << "touching only selects";
      if (c.selected < 0) {
        EXPECT_EQ(s.selected, 6 * page + 1) << c.x << "," << c.y;
        EXPECT_EQ(s.blink, 51);
      } else {
        EXPECT_EQ(s.selected, 6 * page + c.selected) << c.x << "," << c.y;
        EXPECT_EQ(s.blink, 0);
      }
    }
  }
  // Only while the page is in place.
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Save, slots_with({}));
  // The direction is 0 here and just the offset is off, so it is the offset that must block the
  // touch. With the page in place, 100,100 would select slot 4.
  s.slide_offset = 8;  // as left by a slide that ran in an earlier step
  save_load_menu_input(s, touch(100, 100, true));
  EXPECT_EQ(s.selected, 0);
}

// ---- The pulse of the selected slot --------------------------------------------------------

TEST(SaveLoadMenu, ThePulseFollowsTheBlinkCount) {
  struct Case {
    std::int32_t blink, offset, pulse;
  };
  // The pulse is a wave of height 4096 with 512 units to a turn, at the angle 4 x blink + 132.
  // Blink 31 gives 256, the top; 95 gives 512, the bottom; 63 gives 384, a zero crossing. Off its
  // place the page divides the pulse by the offset's size >> 3, with at least 1: 264 gives 33 and
  // 4096 / 33 = 124, and 100 gives 12 and -4096 / 12 = -341, cut towards zero.
  const Case cases[] = {
      {0, 0, 200},    {31, 0, 4096},   {95, 0, -4096}, {63, 0, 0},
      {126, 0, -200}, {128, 0, 200},   {31, 8, 4096},  {31, -15, 4096},
      {31, 16, 2048}, {31, -256, 128}, {31, 264, 124}, {95, 100, -341},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slot_pulse(c.blink, c.offset), c.pulse) << c.blink << " " << c.offset;
  }
}

// The blink count grows by one every step the menu is open. Multiplied as a signed 32-bit
// number, 4 x blink + 132 would overflow from blink 536870879 on (about 103 days at 60 steps a
// second, 26 at 240), and the count itself at 2^31: both run on by wrapping instead.
TEST(SaveLoadMenu, TheBlinkCountRunsOnPastEveryOverflowPoint) {
  constexpr std::int32_t kLastSafe = 536870878;  // 4 x 536870878 + 132 = 2^31 - 4
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // The pulse repeats every 128 steps; past the overflow points it keeps that period.
  for (std::int32_t b : {kLastSafe - 2, kLastSafe, kLastSafe + 1, kLastSafe + 77, kMax - 1, kMax}) {
    // Going back by whole periods must not change the pulse. The next line brings the count into
    // the first period, where the table of the test above gives known values.
    EXPECT_EQ(slot_pulse(b, 0), slot_pulse(b - 128 * 1000, 0)) << b;
    EXPECT_EQ(slot_pulse(b, 0), slot_pulse(b % 128, 0)) << b;
  }
  EXPECT_EQ(slot_pulse(kLastSafe, 0), slot_pulse(kLastSafe - 128, 0));
  // -2^31 is a multiple of 128, so the count wraps without a jump in the pulse.
  EXPECT_EQ(slot_pulse(kMin, 0), slot_pulse(0, 0)) << "the wrapped count goes on in phase";
  EXPECT_EQ(slot_pulse(kMin + 31, 0), 4096);

  // Through the input steps: the count wraps, the menu goes on and keeps drawing.
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Save, slots_with({}));
  // One below the largest value, so that the first step reaches it, the second wraps to the
  // smallest and the third counts on from there.
  s.blink = kMax - 1;
  std::vector<std::int32_t> pulses;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(save_load_menu_input(s, kIdle), kStay);
    pulses.push_back(slot_pulse(s.blink, 0));
  }
  EXPECT_EQ(s.blink, kMin + 1);
  // kMax is 127 mod 128, so the three steps show the pulses of 127, 0 and 1.
  EXPECT_EQ(pulses,
            (std::vector<std::int32_t>{slot_pulse(127, 0), slot_pulse(0, 0), slot_pulse(1, 0)}));
  Skin skin;
  gfx::Surface bottom = gfx::surface_new_filled(256, 192, kBlack);
  s.blink = kMin + 31;
  draw_save_load_menu(s, bottom, skin, {});
  // Slot 0 rests at 16,18. At a pulse of 4096 its outline lies 4 pixels further out, which puts
  // the corner at 12,14.
  EXPECT_EQ(pixel(bottom, 12, 14), 0xffffd2aau) << "drawn at the pulse's widest";
}

// ---- Confirm dialog ---------------------------------------------------------------------

TEST(ConfirmDialog, MessagesAndActions) {
  const ConfirmDialogState leave = new_confirm_dialog(ConfirmAction::LeaveNovel, 0);
  EXPECT_EQ(leave.message, "Return to main menu?");
  const ConfirmDialogState save = new_confirm_dialog(ConfirmAction::SaveSlot, 7);
  EXPECT_EQ(save.message, "Are you sure?");
  // The slot is carried through the dialog unchanged, so the caller need not remember which one
  // was chosen.
  EXPECT_EQ(save.slot, 7);
  EXPECT_EQ(new_confirm_dialog(ConfirmAction::LoadSlot, 2).message, "Are you sure?");
  EXPECT_EQ(confirm_action_for(SaveLoadMode::Save), ConfirmAction::SaveSlot);
  EXPECT_EQ(confirm_action_for(SaveLoadMode::Load), ConfirmAction::LoadSlot);
  EXPECT_EQ(save.ok_rect.x, 48);
  EXPECT_EQ(save.cancel_rect.x, 144);
  EXPECT_FALSE(save.ok_highlight || save.cancel_highlight);
}

TEST(ConfirmDialog, OkAndCancelByKeysAndTouches) {
  constexpr ConfirmResult kNothing{};
  constexpr ConfirmResult kCancel{ConfirmAnswer::Cancel, 0};
  // One step on a fresh dialog: the input, the answer, and which of the two buttons is lit
  // afterwards.
  struct Case {
    ConfirmAction action;
    InputState input;
    ConfirmResult result;
    bool ok_lit, cancel_lit;
  };
  const ConfirmResult save9{ConfirmAnswer::SaveSlot, 9};
  const ConfirmResult load9{ConfirmAnswer::LoadSlot, 9};
  const ConfirmResult leave{ConfirmAnswer::LeaveNovel, 9};
  // Lights follow what is held or touched, answers need a new key press or a new touch. A wins
  // over B when both are pressed, the reverse of the menu. OK covers x 48 to 111 and Cancel 144 to
  // 207, both y 112 to 143. An OK answer carries the slot for every action, even leaving, while
  // Cancel carries 0.
  const Case cases[] = {
      {ConfirmAction::SaveSlot, kIdle, kNothing, false, false},
      {ConfirmAction::SaveSlot, press(session::kKeyA), save9, true, false},
      {ConfirmAction::LoadSlot, press(session::kKeyA), load9, true, false},
      {ConfirmAction::LeaveNovel, press(session::kKeyA), leave, true, false},
      {ConfirmAction::SaveSlot, press(session::kKeyB), kCancel, false, true},
      {ConfirmAction::SaveSlot, hold(session::kKeyA | session::kKeyB), kNothing, true, true},
      {ConfirmAction::SaveSlot, press(session::kKeyA | session::kKeyB), save9, true, true},
      {ConfirmAction::SaveSlot, press(session::kKeyStart | session::kKeyX), kNothing, false, false},
      {ConfirmAction::LoadSlot, touch(48, 112, false), kNothing, true, false},
      {ConfirmAction::LoadSlot, touch(111, 143, true), load9, true, false},
      {ConfirmAction::LeaveNovel, touch(60, 120, true), leave, true, false},
      {ConfirmAction::LoadSlot, touch(144, 112, false), kNothing, false, true},
      {ConfirmAction::LoadSlot, touch(207, 143, true), kCancel, false, true},
      {ConfirmAction::LoadSlot, touch(112, 120, true), kNothing, false, false},
      {ConfirmAction::LoadSlot, touch(100, 144, true), kNothing, false, false},
      // A touch on Cancel wins over A pressed in the same step.
      {ConfirmAction::LoadSlot, touch(150, 120, true, session::kKeyA), kCancel, true, true},
      {ConfirmAction::LoadSlot, touch(150, 120, false, session::kKeyA), load9, true, true},
  };
  for (const Case& c : cases) {
    // A new dialog for each case keeps lights of the case before from counting.
    ConfirmDialogState s = new_confirm_dialog(c.action, 9);
    EXPECT_EQ(confirm_dialog_input(s, c.input), c.result)
        << c.input.pressed << "/" << c.input.held << " " << c.input.touch_x << ","
        << c.input.touch_y;
    EXPECT_EQ(s.ok_highlight, c.ok_lit) << c.input.pressed << "/" << c.input.held;
    EXPECT_EQ(s.cancel_highlight, c.cancel_lit) << c.input.pressed << "/" << c.input.held;
  }
}

// The round trip the application makes: menu, dialog pushed without a transition, cancelled,
// then confirmed; the dialog and the menu are popped.
TEST(ConfirmDialog, OverTheSaveMenuOnTheStack) {
  gfx::Surface top_out = gfx::surface_new_filled(256, 192, kBlack);
  gfx::Surface bottom_out = top_out;
  GuiStack stack;
  push_screen(stack, Screen{GameplayState{}}, TransitionKind::None, top_out, bottom_out);
  push_screen(stack, Screen{new_save_load_menu(SaveLoadMode::Save, slots_with({}))},
              TransitionKind::FadeBottom, top_out, bottom_out);
  // This reference points into the stack and is not used after the next push, which may move the
  // screens. What is still needed from the menu is held in r, and the dialog is fetched anew after
  // its own push.
  auto& menu = std::get<SaveLoadMenuState>(stack.screens.back().state);
  // Down moves from slot 0 to slot 3, so the answer below cannot be mistaken for a default slot of
  // 0.
  save_load_menu_input(menu, press(session::kKeyDown));
  const SaveLoadResult r = save_load_menu_input(menu, press(session::kKeyA));
  ASSERT_EQ(r, chosen(SaveLoadMode::Save, 3));
  push_screen(stack, Screen{new_confirm_dialog(confirm_action_for(r.mode), r.slot)},
              TransitionKind::None, top_out, bottom_out);
  // The menu came in with a fade; pushing the dialog without a transition must leave none running.
  EXPECT_FALSE(stack.transition);
  auto& dialog = std::get<ConfirmDialogState>(stack.screens.back().state);
  EXPECT_EQ(confirm_dialog_input(dialog, press(session::kKeyB)).answer, ConfirmAnswer::Cancel);
  ASSERT_TRUE(pop_screen(stack, TransitionKind::None, top_out, bottom_out));
  EXPECT_EQ(stack.screens.back().kind(), ScreenKind::SaveLoadMenu);

  push_screen(stack, Screen{new_confirm_dialog(ConfirmAction::SaveSlot, 3)}, TransitionKind::None,
              top_out, bottom_out);
  auto& again = std::get<ConfirmDialogState>(stack.screens.back().state);
  EXPECT_EQ(confirm_dialog_input(again, press(session::kKeyA)),
            (ConfirmResult{ConfirmAnswer::SaveSlot, 3}));
  // Popping follows the order on the stack: first the dialog, without a transition, then the menu
  // with its fade, which uncovers the gameplay screen.
  ASSERT_TRUE(pop_screen(stack, TransitionKind::None, top_out, bottom_out));
  ASSERT_TRUE(pop_screen(stack, TransitionKind::FadeBottom, top_out, bottom_out));
  EXPECT_EQ(stack.screens.back().kind(), ScreenKind::Gameplay);
}

// ---- Plain drawing with the built-in bitmap font ---------------------------------------

void expect_ink(const gfx::Surface& s, std::string_view text, std::uint32_t size, std::int32_t x,
                std::int32_t y, std::uint32_t colour) {
  const auto ink = bitmap_ink(text, size, x, y);
  // Without this check a text that yields no ink would pass with nothing compared. The loop looks
  // at the glyphs' own pixels and not at those around them.
  ASSERT_FALSE(ink.empty());
  for (const auto& [px, py] : ink) {
    // Text may run off the right edge, as the page number in the header does, and there is no
    // pixel to read there.
    if (px > 255) continue;
    ASSERT_EQ(pixel(s, px, py), colour) << text << " at " << px << "," << py;
  }
}

void expect_fill(const gfx::Surface& s, gfx::Rect r, std::uint32_t colour) {
  // The size is cast before it is added so that a rectangle with a negative corner would not turn
  // into an unsigned comparison.
  for (std::int32_t y = r.y; y < r.y + static_cast<std::int32_t>(r.h); ++y) {
    for (std::int32_t x = r.x; x < r.x + static_cast<std::int32_t>(r.w); ++x) {
      // A mismatch ends this helper at once, giving one failure with its position instead of one
      // for each pixel. The calling test goes on.
      ASSERT_EQ(pixel(s, x, y), colour) << x << "," << y;
    }
  }
}

// A one-pixel outline of `colour` around `r`.
void expect_outline(const gfx::Surface& s, gfx::Rect r, std::uint32_t colour) {
  // The last column and row inside the rectangle: x 16 with width 64 ends at 79.
  const std::int32_t x1 = r.x + static_cast<std::int32_t>(r.w) - 1;
  const std::int32_t y1 = r.y + static_cast<std::int32_t>(r.h) - 1;
  for (std::int32_t x = r.x; x <= x1; ++x) {
    ASSERT_EQ(pixel(s, x, r.y), colour) << x;
    ASSERT_EQ(pixel(s, x, y1), colour) << x;
  }
  for (std::int32_t y = r.y; y <= y1; ++y) {
    ASSERT_EQ(pixel(s, r.x, y), colour) << y;
    ASSERT_EQ(pixel(s, x1, y), colour) << y;
  }
}

// The outline and `inner` just inside it.
void expect_outlined(const gfx::Surface& s, gfx::Rect r, std::uint32_t colour,
                     std::uint32_t inner) {
  expect_outline(s, r, colour);
  // The inside is one pixel smaller on each side, so the rectangle must be more than 2 pixels wide
  // and high to have one.
  expect_fill(s, {r.x + 1, r.y + 1, r.w - 2, r.h - 2}, inner);
}

// A 64x48 thumbnail with a different colour in each pixel, as slot thumbnails decode.
gfx::Surface test_thumbnail() {
  gfx::Surface t = gfx::surface_new_filled(64, 48, kBlack);
  for (std::uint32_t y = 0; y < 48; ++y) {
    // x * 4 reaches 252 and y reaches 47, so each stays within its own byte and no two pixels
    // share a colour. A shifted or scaled thumbnail would therefore be noticed.
    for (std::uint32_t x = 0; x < 64; ++x) t.pixels[y * 64 + x] = 0xff000000 | (y << 8) | (x * 4);
  }
  return t;
}

constexpr std::uint32_t kMenuBg = 0xff221612;
constexpr std::uint32_t kStrip = 0xff040202;  // the background's channels shifted right by 3
constexpr std::uint32_t kUsed = 0xff805234;
constexpr std::uint32_t kEmpty = 0xff302420;
constexpr std::uint32_t kOutline = 0xffffd2aa;

TEST(SaveLoadMenuDrawing, PlainLookOfAPage) {
  Skin skin;  // no textures, no fonts: the bitmap font at the save-menu size 8
  // Slots 0 and 4 are on the first page and slot 7 on the second, so both drawings below have used
  // and empty slots to show.
  std::vector<SaveSlotInfo> slots = slots_with({0, 4, 7});
  slots[4].thumbnail = test_thumbnail();
  slots[0].date = "";  // used, without a date that parsed
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Load, slots);
  s.selected = 4;
  s.highlight = true;
  s.highlight_button = SaveLoadButton::Action;
  gfx::Surface bottom = gfx::surface_new_filled(256, 192, kBlack);
  // The header shows the time to the minute, so the 41 seconds must not appear.
  draw_save_load_menu(s, bottom, skin, {2024, 3, 5, 9, 7, 41});

  // Header: the gradient from white to 0xffb5b5b5 with the date and the page in black.
  EXPECT_EQ(pixel(bottom, 200, 0), kWhite);
  EXPECT_EQ(pixel(bottom, 200, 9), 0xffb5b5b5u);
  EXPECT_EQ(pixel(bottom, 4, 5), 0xffd6d6d6u);  // row 5 of 9: (255 * 4 + 181 * 5 + 4) / 9
  expect_ink(bottom, "2024-03-05 09:07", 8, 8, 1, kBlack);
  expect_ink(bottom, "Page 1/3", 8, 207, 1, kBlack);  // cut at the screen's edge

  // Background with the two darkened date strips.
  EXPECT_EQ(pixel(bottom, 5, 100), kMenuBg);
  EXPECT_EQ(pixel(bottom, 5, 68), kMenuBg);
  expect_fill(bottom, {0, 69, 14, 10}, kStrip);
  // The strip is checked in two parts to leave out the date of slot 4, which starts at x 94.
  expect_fill(bottom, {0, 136, 90, 10}, kStrip);
  expect_fill(bottom, {180, 136, 76, 10}, kStrip);
  EXPECT_EQ(pixel(bottom, 5, 79), kMenuBg);
  EXPECT_EQ(pixel(bottom, 5, 146), kMenuBg);

  // Slot 0: used, no thumbnail, no date. Slot 4: the thumbnail, selected and outlined (blink 0
  // pulses by 200 / 1024: not a pixel). Others: empty.
  expect_fill(bottom, {16, 18, 64, 48}, kUsed);
  expect_fill(bottom, {96, 18, 64, 48}, kEmpty);
  expect_fill(bottom, {176, 18, 64, 48}, kEmpty);
  expect_fill(bottom, {16, 85, 64, 48}, kEmpty);
  expect_fill(bottom, {176, 85, 64, 48}, kEmpty);
  // The outermost ring of the thumbnail is left out because the selection outline is drawn over
  // it.
  for (std::int32_t y = 1; y < 47; ++y) {
    for (std::int32_t x = 1; x < 63; ++x) {
      ASSERT_EQ(pixel(bottom, 96 + x, 85 + y), pixel(*slots[4].thumbnail, x, y)) << x << "," << y;
    }
  }
  expect_outline(bottom, {96, 85, 64, 48}, kOutline);
  // One pixel outside the corner is still background, so the outline has not grown at this pulse.
  EXPECT_EQ(pixel(bottom, 95, 84), kMenuBg);

  // Slot 4's date: the first line of "09:07 2024/03/05" wrapped to 76 at size 8.
  expect_ink(bottom, "09:07", 8, 14 + 80, 136, kWhite);
  EXPECT_EQ(pixel(bottom, 14 + 80 + 45, 140), kStrip) << "the year is on the next line";
  EXPECT_EQ(pixel(bottom, 15, 70), kStrip) << "no date for slot 0";

  // Buttons: "<", Back, Load (lit), ">".
  expect_button(bottom, s.prev_rect, kSaveLoadButton.fill, kSaveLoadButton.outline, "<", 10);
  expect_button(bottom, s.back_rect, kSaveLoadButton.fill, kSaveLoadButton.outline, "Back", 10);
  expect_button(bottom, s.action_rect, kSaveLoadButton.highlighted_fill, kSaveLoadButton.outline,
                "Load", 10);
  expect_button(bottom, s.next_rect, kSaveLoadButton.fill, kSaveLoadButton.outline, ">", 10);
  EXPECT_EQ(pixel(bottom, 40, 170), kMenuBg);

  // Page 2 in save mode: slot 7 used, the Save label.
  s.mode = SaveLoadMode::Save;
  s.page = 1;
  s.selected = 6;
  s.highlight = false;
  draw_save_load_menu(s, bottom, skin, {2024, 3, 5, 9, 7, 41});
  expect_ink(bottom, "Page 2/3", 8, 207, 1, kBlack);
  // Page index 1 holds slots 6 to 11 and is shown as page 2. Slot 6 is selected but empty, and
  // slot 7 beside it is used.
  expect_outlined(bottom, {16, 18, 64, 48}, kOutline, kEmpty);
  expect_fill(bottom, {96, 18, 64, 48}, kUsed);
  expect_ink(bottom, "09:07", 8, 14 + 80, 69, kWhite);
  expect_button(bottom, s.action_rect, kSaveLoadButton.fill, kSaveLoadButton.outline, "Save", 10);
}

TEST(SaveLoadMenuDrawing, TheSelectedSlotPulses) {
  struct Case {
    std::int32_t blink;
    gfx::Rect rect;
  };
  // 4096: 4 pixels out and 8 larger; -4096: 4 in and 8 smaller; 200: no pixel.
  const Case cases[] = {
      {31, {12, 14, 72, 56}},
      {95, {20, 22, 56, 40}},
      {0, {16, 18, 64, 48}},
  };
  for (const Case& c : cases) {
    Skin skin;
    SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Save, slots_with({}));
    s.blink = c.blink;
    gfx::Surface bottom = gfx::surface_new_filled(256, 192, kBlack);
    draw_save_load_menu(s, bottom, skin, {});
    expect_outlined(bottom, c.rect, kOutline, kEmpty);
    // The outline alone would not reveal a larger frame behind it, so the pixel to its left is
    // checked as well.
    EXPECT_NE(pixel(bottom, c.rect.x - 1, c.rect.y + 20), kOutline) << c.blink;
  }
}

TEST(SaveLoadMenuDrawing, MidSlideBothPagesAndNoDates) {
  Skin skin;
  std::vector<SaveSlotInfo> slots = slots_with({0, 14});
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Save, slots);
  // The slide is set by hand so that a chosen moment can be drawn without stepping to it.
  s.slide_dir = +1;  // towards page 2
  s.slide_offset = 128;
  s.blink = 31;  // widest, but divided by 128 >> 3 = 16 while sliding: 256, no pixel
  gfx::Surface bottom = gfx::surface_new_filled(256, 192, kBlack);
  draw_save_load_menu(s, bottom, skin, {});

  // Page 0 at +128: slot 0 (used, selected) at x 144; slot 1 at 224, cut at the edge.
  expect_outlined(bottom, {144, 18, 64, 48}, kOutline, kUsed);
  expect_fill(bottom, {224, 18, 32, 48}, kEmpty);
  // Page 2 at -128: slot 14 (used) at x 48, slot 13 at -32.
  expect_fill(bottom, {48, 18, 64, 48}, kUsed);
  expect_fill(bottom, {0, 18, 32, 48}, kEmpty);
  EXPECT_EQ(pixel(bottom, 32, 40), kMenuBg);
  EXPECT_EQ(pixel(bottom, 47, 40), kMenuBg);
  // No dates while sliding.
  expect_fill(bottom, {0, 69, 256, 10}, kStrip);

  // The other way: page 0 at -200 with page 1 entering at 56.
  s.slide_dir = -1;
  s.slide_offset = -200;
  s.blink = 0;
  draw_save_load_menu(s, bottom, skin, {});
  // Page 1 is at -200 + 256 = 56, and this is its slot 9, the first of the lower row.
  expect_fill(bottom, {56 + 16, 85, 64, 48}, kEmpty);
  expect_fill(bottom, {0, 18, 40, 48}, kEmpty);  // page 0's slot 2 at -24
  EXPECT_EQ(pixel(bottom, 40, 30), kMenuBg);
}

TEST(ConfirmDialogDrawing, PlainLook) {
  Skin skin;
  struct Case {
    ConfirmAction action;
    std::string text;
    std::int32_t x;
    bool ok_lit, cancel_lit;
  };
  // Size 14: glyphs 10 wide advancing 11, spaces 8, line height 16; one line's top at 60.
  const Case cases[] = {
      {ConfirmAction::SaveSlot, "Are you sure?", 16 + (224 - 137) / 2, false, true},
      {ConfirmAction::LeaveNovel, "Return to main menu?", 16 + (224 - 211) / 2, true, false},
  };
  for (const Case& c : cases) {
    ConfirmDialogState s = new_confirm_dialog(c.action, 1);
    // The lights are set directly, since drawing needs nothing but the state. Each case lights one
    // button, so both looks of each are seen.
    s.ok_highlight = c.ok_lit;
    s.cancel_highlight = c.cancel_lit;
    gfx::Surface bottom = gfx::surface_new_filled(256, 192, kBlack);
    draw_confirm_dialog(s, bottom, skin);
    // Opposite corners of the screen show that the dialog paints all the way across and hides the
    // menu under it.
    EXPECT_EQ(pixel(bottom, 0, 0), 0xff201612u);
    EXPECT_EQ(pixel(bottom, 255, 191), 0xff201612u);
    expect_ink(bottom, c.text, 14, c.x, 60, kWhite);
    expect_button(bottom, s.ok_rect, c.ok_lit ? 0xff68964c : 0xff4a782e, kWhite, "OK", 12);
    expect_button(bottom, s.cancel_rect, c.cancel_lit ? 0xff5652a0 : 0xff383482, kWhite, "Cancel",
                  12);
  }

  // A message of three lines starts at max(80 - (48 + 4), 16) = 28, each line centred.
  ConfirmDialogState s = new_confirm_dialog(ConfirmAction::SaveSlot, 1);
  s.message = "Overwrite this slot?\nIt holds\nanother story.";
  gfx::Surface bottom = gfx::surface_new_filled(256, 192, kBlack);
  draw_confirm_dialog(s, bottom, skin);
  expect_ink(bottom, "Overwrite this slot?", 14, 16 + (224 - 214) / 2, 28, kWhite);
  expect_ink(bottom, "It holds", 14, 16 + (224 - 85) / 2, 44, kWhite);
  expect_ink(bottom, "another story.", 14, 16 + (224 - 151) / 2, 60, kWhite);
  // Enough lines to reach the top start at 16.
  s.message = "1\n2\n3\n4\n5\n6";
  draw_confirm_dialog(s, bottom, skin);
  expect_ink(bottom, "1", 14, 16 + (224 - 11) / 2, 16, kWhite);
  expect_ink(bottom, "6", 14, 16 + (224 - 11) / 2, 16 + 5 * 16, kWhite);
}

// ---- The wood skin ------------------------------------------------------------------------

TEST(SaveLoadMenuDrawing, TexturedLookWithTheWoodSkin) {
  Skin skin =
      load_skin({std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, {}});
  // The textures are dereferenced below, so the test has to stop here if the skin did not load
  // them.
  ASSERT_TRUE(skin.ingame_tex && skin.menu_bg && skin.savemenu_tex);
  const gfx::Surface& tex = *skin.ingame_tex;
  const gfx::Surface& slot_tex = *skin.savemenu_tex;
  SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Load, slots_with({1}));
  s.selected = 2;
  s.highlight = true;
  s.highlight_button = SaveLoadButton::Next;
  gfx::Surface bottom = gfx::surface_new_filled(256, 192, kBlack);
  draw_save_load_menu(s, bottom, skin, {2024, 12, 31, 23, 59, 0});

  EXPECT_EQ(pixel(bottom, 5, 150), pixel(*skin.menu_bg, 5, 150));
  // The placeholders: used 0,0,64,48 and empty 0,48,64,48 of savemenu_tex (opaque, scaled 1:1).
  EXPECT_EQ(pixel(bottom, 96 + 10, 18 + 10), pixel(slot_tex, 10, 10));
  EXPECT_EQ(pixel(bottom, 16 + 10, 18 + 10), pixel(slot_tex, 10, 48 + 10));
  // Slot 2 is empty, so its placeholder starts at row 48 of the texture, and the point 2,2 inside
  // it is row 50. It is just inside the outline, which is drawn over the texture in the plain
  // colour.
  EXPECT_EQ(pixel(bottom, 176 + 2, 18 + 2), pixel(slot_tex, 2, 50)) << "selected, pulse 200";
  EXPECT_EQ(pixel(bottom, 176, 18), 0xffffd2aau);

  // The expected picture is built from the skin itself: a copy of the background with the button
  // pieces laid over it in place. Next is lit and taken from row 224, while the other three come
  // from row 192.
  gfx::Surface want = *skin.menu_bg;
  gfx::blit(want, tex, {0, 192, 32, 32}, 0, 160);
  gfx::blit(want, tex, {192, 192, 64, 32}, 53, 160);
  gfx::blit(want, tex, {64, 192, 64, 32}, 139, 160);
  gfx::blit(want, tex, {32, 224, 32, 32}, 224, 160);
  // The whole width of the button row is compared, so a label drawn over the textures, or a button
  // one pixel off, would fail.
  for (std::int32_t y = 160; y < 192; ++y) {
    for (std::int32_t x = 0; x < 256; ++x) {
      ASSERT_EQ(pixel(bottom, x, y), pixel(want, x, y)) << x << "," << y;
    }
  }

  ConfirmDialogState dialog = new_confirm_dialog(ConfirmAction::LoadSlot, 1);
  dialog.ok_highlight = true;
  draw_confirm_dialog(dialog, bottom, skin);
  want = *skin.menu_bg;
  gfx::blit(want, tex, {192, 160, 64, 32}, 48, 112);
  // Cancel uses the same piece of the texture as Back in the menu. The lit OK comes from the row
  // of pieces above it, at 160.
  gfx::blit(want, tex, {192, 192, 64, 32}, 144, 112);
  for (std::int32_t y = 112; y < 144; ++y) {
    for (std::int32_t x = 0; x < 256; ++x) {
      ASSERT_EQ(pixel(bottom, x, y), pixel(want, x, y)) << x << "," << y;
    }
  }
}

// ---- Renders for people to look at --------------------------------------------------------

TEST(Renders, SaveLoadMenuAndConfirmDialogWithTheWoodSkinAndPlain) {
  MIRN_REQUIRE_FILES(testing::kDejaVuSans);
  const std::vector<std::filesystem::path> fallbacks = {testing::kDejaVuSans};
  Skin wood = load_skin(
      {std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, fallbacks});
  Skin plain = load_skin({std::nullopt, std::nullopt, std::nullopt, std::nullopt, fallbacks});

  // Thumbnails as a slot save makes them: the thumbnail encoding of a picture, decoded back.
  std::vector<SaveSlotInfo> slots = slots_with({0, 1, 4, 8});
  const char* pictures[] = {"library/novels/alpha/thumbnail.png",
                            "library/novels/beta/Thumbnail.PNG"};
  // Slots 0 and 4 get thumbnails. Slots 1 and 8 are used without one, so the render also shows the
  // placeholder for a used slot.
  for (int i = 0; i < 2; ++i) {
    const std::string bytes = testing::read_file(testing::fixture(pictures[i]));
    auto picture = gfx::decode_image(
        pictures[i], std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(picture);
    auto encoded = gfx::encode_thumbnail_bgr555(*picture);
    ASSERT_TRUE(encoded);
    // 64 by 48 is the size at which the menu draws a slot, so a thumbnail decoded this way is
    // shown unscaled when the slot is at rest.
    auto thumb = gfx::decode_dta(*encoded, std::nullopt, 64, 48, gfx::DtaFormat::Bgr555);
    ASSERT_TRUE(thumb);
    slots[i == 0 ? 0 : 4].thumbnail = *thumb;
  }
  slots[1].date = "18:30 2024/11/02";
  const session::LocalDateTime now{2025, 1, 9, 21, 5, 0};

  // The skins are passed as pointers, so the loop uses the two loaded above without copying their
  // textures.
  for (auto [skin, name] : {std::pair{&wood, "wood"}, std::pair{&plain, "plain"}}) {
    SaveLoadMenuState s = new_save_load_menu(SaveLoadMode::Save, slots);
    // Slot 3 is empty, so the render shows the selection around an empty placeholder.
    save_load_menu_input(s, press(session::kKeyDown));
    for (int i = 0; i < 31; ++i) save_load_menu_input(s, kIdle);  // the pulse at its widest
    save_load_menu_input(s, touch(150, 170, false));              // Save lit
    gfx::Surface bottom = gfx::surface_new_filled(256, 192, kBlack);
    draw_save_load_menu(s, bottom, *skin, now);
    const auto out = testing::write_render(bottom, std::string("save_menu_") + name);
    EXPECT_TRUE(std::filesystem::exists(out)) << out;

    // Half way to page 2, in load mode.
    s.mode = SaveLoadMode::Load;
    for (int i = 0; i < 3; ++i) save_load_menu_input(s, press(session::kKeyRight));  // 4, 5, slide
    for (int i = 0; i < 16; ++i) save_load_menu_input(s, kIdle);
    // 16 steps of 8 pixels. The page coming in is index 1, which the header counts as 2.
    ASSERT_EQ(s.slide_offset, -128);
    draw_save_load_menu(s, bottom, *skin, now);
    testing::write_render(bottom, std::string("load_menu_sliding_") + name);

    ConfirmDialogState dialog = new_confirm_dialog(ConfirmAction::SaveSlot, 4);
    // Holding A lights OK without answering, so the dialog can be drawn as it looks while the key
    // is down.
    confirm_dialog_input(dialog, hold(session::kKeyA));
    draw_confirm_dialog(dialog, bottom, *skin);
    testing::write_render(bottom, std::string("confirm_save_") + name);
    ConfirmDialogState leave = new_confirm_dialog(ConfirmAction::LeaveNovel, 0);
    // A touch that is not new lights Cancel in the same way and gives no answer.
    confirm_dialog_input(leave, touch(150, 120, false));
    draw_confirm_dialog(leave, bottom, *skin);
    testing::write_render(bottom, std::string("confirm_leave_") + name);
  }
}

}  // namespace
}  // namespace mirn::app
