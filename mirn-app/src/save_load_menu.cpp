/*
 * Runs the paged grid of save slots, for saving or loading, and the dialog that asks for
 * confirmation. save_load_menu_input is meant to be called once per step: it advances a running
 * page slide and the selection's pulse before it looks at keys and touches, then returns an answer
 * without saving or loading anything itself. The page number changes when a slide finishes, not
 * when it starts, and drawing fills the gap with the neighbouring page meanwhile. The dialog keeps
 * the action and slot it was made with and hands them back when confirmed.
 */
#include "mirn/app/save_load_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "mirn/app/buttons.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/gfx/text/text.hpp"
#include "screen_util.hpp"

namespace mirn::app {

namespace {

using detail::inside;
using detail::kScreenRect;
using detail::kWhite;
using session::InputState;

constexpr std::uint32_t kUsedSlotFill = 0xff805234;
constexpr std::uint32_t kEmptySlotFill = 0xff302420;
constexpr std::uint32_t kSelectionOutline = 0xffffd2aa;
constexpr std::uint32_t kHeaderTop = 0xffffffff;
constexpr std::uint32_t kHeaderBottom = 0xffb5b5b5;
constexpr std::uint32_t kBlack = 0xff000000;
constexpr std::uint32_t kDialogFill = 0xff201612;
constexpr std::uint32_t kOkFill = 0xff4a782e;
constexpr std::uint32_t kCancelFill = 0xff383482;

// Pages are as wide as the screen; a slide moves 8 pixels a step.
constexpr std::int32_t kPageWidth = base::kScreenWidth;
constexpr std::int32_t kSlideStep = 8;
// Three columns at a pitch of 80 put the slots at x 16, 96 and 176, with 16 pixels between them.
constexpr std::int32_t kSlotWidth = 64;
constexpr std::int32_t kSlotHeight = 48;
constexpr std::int32_t kSlotPitch = 80;
constexpr std::int32_t kSlotLeft = 16;
// The upper slots end at 18 + 48 = 66 and the lower at 85 + 48 = 133, each 3 pixels above its date
// strip.
constexpr std::int32_t kUpperSlotTop = 18;
constexpr std::int32_t kLowerSlotTop = 85;
// The date strips under each row of slots.
constexpr std::int32_t kUpperDateTop = 69;
constexpr std::int32_t kLowerDateTop = 136;
constexpr std::int32_t kDateHeight = 10;

// The index into `slots` is taken as the slot number; one past the end counts as unused.
bool slot_used(const SaveLoadMenuState& s, std::uint16_t slot) {
  return slot < s.slots.size() && s.slots[slot].used;
}

// Whether the selection may be chosen: any slot to save into, only a used one to load.
bool can_choose(const SaveLoadMenuState& s) {
  // The range test also matters when saving, since the used test is skipped there.
  return s.selected < kMenuSlotCount && (s.mode == SaveLoadMode::Save || slot_used(s, s.selected));
}

SaveLoadResult choose(const SaveLoadMenuState& s) {
  return {SaveLoadAnswer::Choose, s.mode, s.selected};
}

// A direction of +1 moves the pages right and brings in the previous one, -1 moves them left and
// brings in the next. 0 ends a slide. The offset starts again from 0 in each case.
void start_slide(SaveLoadMenuState& s, std::int32_t dir) {
  s.slide_offset = 0;
  s.slide_dir = dir;
}

// Pages form a ring: the first leads back to the last, and next_page does the reverse.
std::uint8_t previous_page(std::uint8_t page) {
  return static_cast<std::uint8_t>(page == 0 ? kSlotPages - 1 : page - 1);
}
std::uint8_t next_page(std::uint8_t page) {
  return static_cast<std::uint8_t>((page + 1) % kSlotPages);
}

// The count goes on past the largest value by wrapping: the pulse has a period of 128 steps,
// which divides 2^32, so it runs on unbroken.
void count_blink(SaveLoadMenuState& s) {
  s.blink = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.blink) + 1u);
}

// Key handling calls this even when no direction is pressed, with the slot unchanged. Restarting
// the pulse without the comparison would hold it at its first step.
void select(SaveLoadMenuState& s, std::uint16_t slot) {
  if (slot != s.selected) s.blink = 0;
  s.selected = slot;
}

// Each pixel's red, green and blue shifted right by 3, alpha 255, over rows y .. y + h - 1.
void darken_rows(gfx::Surface& surface, std::int32_t y, std::int32_t h) {
  // Rows outside the surface are cut off, with the end worked out in 64 bits so that y + h cannot
  // overflow.
  const std::int64_t y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + h, surface.height);
  for (std::int64_t row = y0; row < y1; ++row) {
    std::uint32_t* p = surface.pixels.data() + row * surface.width;
    for (std::uint32_t x = 0; x < surface.width; ++x) {
      // The mask clears the bits the shift carries over from the neighbouring channel: 0xffffffff
      // becomes 0xff1f1f1f.
      p[x] = ((p[x] >> 3) & 0x001f1f1fu) | 0xff000000u;
    }
  }
}

void draw_page_dates(const SaveLoadMenuState& s, gfx::Surface& bottom, Skin& skin) {
  const std::uint8_t size = std::clamp<std::uint8_t>(skin.settings.savemenu_font_size, 6, 14);
  for (std::uint16_t k = 0; k < kSlotsPerPage; ++k) {
    const std::size_t i = std::size_t{s.page} * kSlotsPerPage + k;
    if (i >= s.slots.size() || s.slots[i].date.empty()) continue;
    // The texts start at x 14, 94 and 174 and are 76 wide, which leaves 4 pixels before the next.
    const std::int32_t x = 14 + kSlotPitch * (k % 3);
    const std::int32_t y = k < 3 ? kUpperDateTop : kLowerDateTop;
    detail::draw_first_line(bottom, skin.fonts, s.slots[i].date, x, y, 76, kDateHeight, size,
                            kWhite);
  }
}

}  // namespace

// The slots must come in slot order without gaps, as their position is used as their number. The
// list is brought to exactly kMenuSlotCount entries: extra ones are dropped and added ones are
// given their own index.
SaveLoadMenuState new_save_load_menu(SaveLoadMode mode, std::vector<session::SaveSlotInfo> slots) {
  SaveLoadMenuState s;
  s.mode = mode;
  // Slots the listing did not give count as unused.
  const std::size_t given = std::min<std::size_t>(slots.size(), kMenuSlotCount);
  slots.resize(kMenuSlotCount);
  for (std::size_t i = given; i < kMenuSlotCount; ++i)
    slots[i].slot = static_cast<std::uint16_t>(i);
  s.slots = std::move(slots);
  return s;
}

SaveLoadResult save_load_menu_input(SaveLoadMenuState& s, const InputState& input) {
  using namespace session;
  s.highlight = false;

  // Set only in a call that moved the pages. Such a call still takes the close keys, A and the
  // Back and action buttons, but starts no new slide and does not move the selection.
  bool sliding = false;
  // The slide to the next page has run its length. The page becomes current at offset 0, so the
  // picture does not jump, and the selection enters at its first slot.
  if (s.slide_offset < -kPageWidth) {
    start_slide(s, 0);
    s.page = next_page(s.page);
    s.selected = static_cast<std::uint16_t>(kSlotsPerPage * s.page);
    s.blink = 0;
  } else if (s.slide_offset > kPageWidth - 1) {
    start_slide(s, 0);
    s.page = previous_page(s.page);
    s.selected = static_cast<std::uint16_t>(kSlotsPerPage * s.page + kSlotsPerPage - 1);
    s.blink = 0;
  } else if (s.slide_dir != 0) {
    s.slide_offset += kSlideStep * s.slide_dir;
    sliding = true;
  }

  count_blink(s);

  // Closing is tested first, so it wins over A when both are pressed in one call.
  if (input.pressed & detail::kMenuCloseKeys) return {SaveLoadAnswer::Close, s.mode, 0};
  if ((input.pressed & kKeyA) && can_choose(s)) return choose(s);

  if (has_valid_touch(input)) {
    const std::int32_t x = input.touch_x;
    const std::int32_t y = input.touch_y;
    const bool fresh = has_new_touch(input);
    // A held touch lights a button it rests on, but the button acts on a new touch alone.
    if (inside(s.back_rect, x, y)) {
      s.highlight = true;
      s.highlight_button = SaveLoadButton::Back;
      if (fresh) return {SaveLoadAnswer::Close, s.mode, 0};
    } else if (inside(s.action_rect, x, y)) {
      s.highlight = true;
      s.highlight_button = SaveLoadButton::Action;
      if (fresh && can_choose(s)) return choose(s);
    } else if (inside(s.prev_rect, x, y)) {
      s.highlight = true;
      s.highlight_button = SaveLoadButton::Previous;
      if (fresh && !sliding) start_slide(s, +1);
    } else if (inside(s.next_rect, x, y)) {
      s.highlight = true;
      s.highlight_button = SaveLoadButton::Next;
      if (fresh && !sliding) start_slide(s, -1);
    } else if (s.slide_offset == 0 && y >= 10 && y <= 149) {
      // Splits the page into equal thirds; the minimum keeps an x at or past the right edge in the
      // last column.
      const std::int32_t column = std::min(3 * x / kPageWidth, 2);
      const std::int32_t row = y < kLowerSlotTop ? 0 : 1;
      const std::int32_t slot = kSlotsPerPage * s.page + 3 * row + column;
      if (slot < kMenuSlotCount) {
        s.selected = static_cast<std::uint16_t>(slot);
        // Runs after count_blink and on every call of a held touch, so the pulse stays at its
        // start until the touch ends.
        s.blink = 0;
      }
    }
  }

  if (sliding) return {};

  const KeyMask pressed = input.pressed;
  const std::int32_t within = s.selected % kSlotsPerPage;
  // Opposite keys pressed together cancel out.
  const std::int32_t column =
      within % 3 + ((pressed & kKeyRight) ? 1 : 0) - ((pressed & kKeyLeft) ? 1 : 0);
  std::int32_t row = within / 3 + ((pressed & kKeyDown) ? 1 : 0) - ((pressed & kKeyUp) ? 1 : 0);
  // Leaving the grid sideways turns the page and keeps the selection until the slide ends. Leaving
  // it upwards or downwards wraps to the other row of the same page.
  if (column < 0) {
    start_slide(s, +1);
  } else if (column > 2) {
    start_slide(s, -1);
  } else {
    if (row < 0) row = 1;
    if (row > 1) row = 0;
    select(s, static_cast<std::uint16_t>(kSlotsPerPage * s.page + 3 * row + column));
  }
  return {};
}

// Gives a value from -4096 to 4096 that draw_slot_page turns into the selected slot's growth. 512
// units of q make a full circle and each step adds 4. Step 0 starts just past the middle, at q 132
// and value 200; step 31 reaches q 256 and the peak 4096, step 95 comes to q 0 and -4096.
std::int32_t slot_pulse(std::int32_t blink, std::int32_t slide_offset) {
  const std::uint32_t q = (4u * static_cast<std::uint32_t>(blink) + 132u) % 512u;
  const float angle = static_cast<float>(q) * std::numbers::pi_v<float> / 256.0f;
  auto a = static_cast<std::int32_t>(std::trunc(-4096.0f * std::cos(angle)));
  if (slide_offset != 0) {
    // A slide flattens the pulse the further it has gone: at offset 80 the value is divided by 10,
    // so 4096 becomes 409. The maximum with 1 avoids a zero divisor for offsets under 8.
    const std::int64_t magnitude = std::abs(std::int64_t{slide_offset});
    a = static_cast<std::int32_t>(a / std::max<std::int64_t>(magnitude >> 3, 1));
  }
  return a;
}

void draw_slot_page(const SaveLoadMenuState& s, gfx::Surface& bottom, Skin& skin, std::uint8_t page,
                    std::int32_t dx) {
  for (std::uint16_t k = 0; k < kSlotsPerPage; ++k) {
    const std::size_t i = std::size_t{page} * kSlotsPerPage + k;
    std::int64_t x = std::int64_t{dx} + kSlotLeft + kSlotPitch * (k % 3);
    std::int64_t y = k < 3 ? kUpperSlotTop : kLowerSlotTop;
    std::int64_t w = kSlotWidth;
    std::int64_t h = kSlotHeight;
    const bool selected = i == s.selected;
    if (selected) {
      const std::int32_t a = slot_pulse(s.blink, s.slide_offset);
      // The size changes by twice the shift of the corner, which keeps the slot centred. At 4096
      // the corner moves 4 pixels out and 64 by 48 becomes 72 by 56; at -4096 it shrinks to 56 by
      // 40, so the casts to unsigned below never see a negative size.
      x -= a >> 10;
      y -= a >> 10;
      w += a >> 9;
      h += a >> 9;
    }
    const gfx::Rect rect{base::clamp_cast<std::int32_t>(x), base::clamp_cast<std::int32_t>(y),
                         static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    // A page position past the end of the list is drawn as an empty slot.
    const session::SaveSlotInfo* info = i < s.slots.size() ? &s.slots[i] : nullptr;
    if (info != nullptr && info->used && info->thumbnail) {
      const gfx::Surface& thumb = *info->thumbnail;
      gfx::blit_scaled(bottom, thumb, {0, 0, thumb.width, thumb.height}, rect, false);
    } else if (info != nullptr && info->used) {
      if (skin.savemenu_tex) {
        gfx::blit_scaled(bottom, *skin.savemenu_tex, {0, 0, 64, 48}, rect, false);
      } else {
        gfx::fill_rect(bottom, rect, kUsedSlotFill);
      }
    } else if (skin.savemenu_tex) {
      gfx::blit_scaled(bottom, *skin.savemenu_tex, {0, 48, 64, 48}, rect, false);
    } else {
      gfx::fill_rect(bottom, rect, kEmptySlotFill);
    }
    if (selected) gfx::draw_rect_outline(bottom, rect, kSelectionOutline);
  }
}

void draw_save_load_menu(const SaveLoadMenuState& s, gfx::Surface& bottom, Skin& skin,
                         const session::LocalDateTime& now) {
  if (skin.menu_bg) {
    gfx::copy_rect(bottom, *skin.menu_bg, kScreenRect, 0, 0);
  } else {
    gfx::fill_rect(bottom, {0, 0, bottom.width, bottom.height}, detail::kMenuBackground);
  }
  darken_rows(bottom, kUpperDateTop, kDateHeight);
  darken_rows(bottom, kLowerDateTop, kDateHeight);
  // The dates have fixed places and do not travel with the slots, so they are left out while a
  // slide runs.
  if (s.slide_dir == 0) draw_page_dates(s, bottom, skin);

  gfx::fill_gradient_v(bottom, {0, 0, base::kScreenWidth, 10}, kHeaderTop, kHeaderBottom);
  const std::uint8_t header_size =
      std::clamp<std::uint8_t>(skin.settings.savemenu_font_size, 6, 10);
  const std::string date = detail::date_minute_text(now);
  detail::draw_first_line(bottom, skin.fonts, date, 8, 1, 160, 10, header_size, kBlack);
  const std::string page_text = fmt::format("Page {}/{}", s.page + 1, kSlotPages);
  const gfx::WrappedLine page_line =
      detail::first_line(page_text, 56, skin.fonts, header_size, kBlack);
  detail::draw_line(bottom, page_line, skin.fonts, header_size, 207, 1, 49, 10);

  // Drawn after the date strips, because a selected upper slot at full size reaches y 69, the
  // first row of its strip.
  draw_slot_page(s, bottom, skin, s.page, s.slide_offset);
  // The neighbour sits exactly one page width away on the side being uncovered. At offset 40 the
  // previous page is drawn at 40 - kPageWidth and shows its last 40 columns.
  if (s.slide_offset > 0) {
    draw_slot_page(s, bottom, skin, previous_page(s.page), s.slide_offset - kPageWidth);
  } else if (s.slide_offset < 0) {
    draw_slot_page(s, bottom, skin, next_page(s.page), s.slide_offset + kPageWidth);
  }

  // highlight_button keeps its old value when nothing is touched, so it means something only
  // together with `highlight`.
  auto lit = [&](SaveLoadButton b) { return s.highlight && s.highlight_button == b; };
  const bool load = s.mode == SaveLoadMode::Load;
  if (skin.ingame_tex) {
    const gfx::Surface& tex = *skin.ingame_tex;
    auto draw = [&](gfx::Rect at, std::int32_t tex_x, std::uint32_t w, SaveLoadButton b) {
      gfx::blit(bottom, tex, {tex_x, lit(b) ? 224 : 192, w, 32}, at.x, at.y);
    };
    draw(s.back_rect, 192, 64, SaveLoadButton::Back);
    draw(s.action_rect, load ? 64 : 128, 64, SaveLoadButton::Action);
    draw(s.prev_rect, 0, 32, SaveLoadButton::Previous);
    draw(s.next_rect, 32, 32, SaveLoadButton::Next);
  } else {
    draw_save_load_button(bottom, skin.fonts, s.prev_rect, "<", lit(SaveLoadButton::Previous));
    draw_save_load_button(bottom, skin.fonts, s.back_rect, "Back", lit(SaveLoadButton::Back));
    draw_save_load_button(bottom, skin.fonts, s.action_rect, load ? "Load" : "Save",
                          lit(SaveLoadButton::Action));
    draw_save_load_button(bottom, skin.fonts, s.next_rect, ">", lit(SaveLoadButton::Next));
  }
}

// ---- Confirm dialog ---------------------------------------------------------------------

ConfirmDialogState new_confirm_dialog(ConfirmAction action, std::uint16_t slot) {
  ConfirmDialogState s;
  s.action = action;
  s.slot = slot;
  s.message =
      std::string(action == ConfirmAction::LeaveNovel ? kConfirmLeaveMessage : kConfirmSlotMessage);
  return s;
}

ConfirmAction confirm_action_for(SaveLoadMode mode) {
  return mode == SaveLoadMode::Load ? ConfirmAction::LoadSlot : ConfirmAction::SaveSlot;
}

ConfirmResult confirm_dialog_input(ConfirmDialogState& s, const InputState& input) {
  using namespace session;
  // The action is cast straight to the answer, so the values of ConfirmAction must match those of
  // the corresponding ConfirmAnswer entries. Change the two enums together.
  const ConfirmResult ok{static_cast<ConfirmAnswer>(s.action), s.slot};
  const ConfirmResult cancel{ConfirmAnswer::Cancel, 0};
  s.ok_highlight = (input.held & kKeyA) != 0;
  s.cancel_highlight = (input.held & kKeyB) != 0;

  // Touches are answered before keys: a new touch on Cancel wins over A pressed in the same call.
  // Among the keys, A comes before B.
  if (has_valid_touch(input)) {
    if (inside(s.ok_rect, input.touch_x, input.touch_y)) {
      s.ok_highlight = true;
      if (has_new_touch(input)) return ok;
    } else if (inside(s.cancel_rect, input.touch_x, input.touch_y)) {
      s.cancel_highlight = true;
      if (has_new_touch(input)) return cancel;
    }
  }
  if (input.pressed & kKeyA) return ok;
  if (input.pressed & kKeyB) return cancel;
  return {};
}

void draw_confirm_dialog(const ConfirmDialogState& s, gfx::Surface& bottom, Skin& skin) {
  if (skin.menu_bg) {
    gfx::copy_rect(bottom, *skin.menu_bg, kScreenRect, 0, 0);
  } else {
    gfx::fill_rect(bottom, {0, 0, bottom.width, bottom.height}, kDialogFill);
  }

  constexpr std::uint8_t kMessageSize = 14;
  const std::vector<gfx::WrappedLine> lines =
      gfx::wrap_text(s.message, 224, skin.fonts, kMessageSize, kWhite);
  const std::int64_t h = gfx::measure_line_height(skin.fonts, kMessageSize);
  const auto n = static_cast<std::int64_t>(lines.size());
  // Places the text so that it ends a quarter line above y 80: two lines of height 16 start at 80
  // - (32 + 4) = 44. A long message starts no higher than 16 and runs downwards from there.
  std::int64_t y = std::max<std::int64_t>(80 - (n * h + h / 4), 16);
  for (const gfx::WrappedLine& line : lines) {
    // Centres the line in the 224-pixel column: a width of 100 gives 62, so it starts at x 78.
    const std::int64_t dx = std::max<std::int64_t>(0, (224 - std::int64_t{line.width}) / 2);
    detail::draw_line(bottom, line, skin.fonts, kMessageSize, static_cast<std::int32_t>(16 + dx),
                      base::clamp_cast<std::int32_t>(y), 224, static_cast<std::uint32_t>(h));
    y += h;
  }

  draw_textured_or_filled_button(bottom, skin, s.ok_rect, "OK", s.ok_highlight, kOkFill,
                                 {192, 128, 64, 32}, {192, 160, 64, 32});
  draw_textured_or_filled_button(bottom, skin, s.cancel_rect, "Cancel", s.cancel_highlight,
                                 kCancelFill, {192, 192, 64, 32}, {192, 224, 64, 32});
}

}  // namespace mirn::app
