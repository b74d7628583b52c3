// The save/load menu (18 slots as thumbnails, six to a page on three pages that slide sideways,
// with the date and the page in a header bar) and the confirm dialog that asks before a slot is
// saved or loaded or the novel is left. Neither screen saves or loads: they answer, and the
// application acts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/session/input.hpp"
#include "mirn/session/save_slots.hpp"

namespace mirn::app {

struct Skin;

inline constexpr std::uint16_t kSlotsPerPage = 6;
inline constexpr std::uint8_t kSlotPages = 3;
inline constexpr std::uint16_t kMenuSlotCount = kSlotsPerPage * kSlotPages;
static_assert(kMenuSlotCount == session::kSaveSlotCount);

enum class SaveLoadMode : std::uint8_t { Save = 0, Load = 1 };

// The buttons' indices in the highlight.
enum class SaveLoadButton : std::uint8_t { Back = 0, Action = 1, Previous = 2, Next = 3 };

struct SaveLoadMenuState {
  std::vector<session::SaveSlotInfo> slots;  // slots 0..17 in order
  std::uint8_t page = 0;                     // 0..2
  std::uint16_t selected = 0;                // 0..17
  gfx::Rect back_rect{53, 160, 64, 32};
  gfx::Rect action_rect{139, 160, 64, 32};  // "Save" or "Load"
  gfx::Rect prev_rect{0, 160, 32, 32};
  gfx::Rect next_rect{224, 160, 32, 32};
  std::int32_t slide_offset = 0;  // the page's horizontal offset while it slides
  std::int32_t slide_dir = 0;     // 0 idle, +1 towards the previous page, -1 towards the next
  std::int32_t blink = 0;         // input steps since the selection last changed; wraps
  bool highlight = false;
  SaveLoadButton highlight_button = SaveLoadButton::Back;
  SaveLoadMode mode = SaveLoadMode::Save;
};

// A menu on page 0 with slot 0 selected over `slots` (the session's slot listing); a shorter
// list is completed with unused slots and a longer one cut to 18.
SaveLoadMenuState new_save_load_menu(SaveLoadMode mode, std::vector<session::SaveSlotInfo> slots);

enum class SaveLoadAnswer : std::uint8_t {
  Stay = 0,
  Close = 1,
  Choose = 2,  // the slot was chosen in the mode: ask for confirmation
};

struct SaveLoadResult {
  SaveLoadAnswer answer = SaveLoadAnswer::Stay;
  SaveLoadMode mode = SaveLoadMode::Save;
  std::uint16_t slot = 0;

  bool operator==(const SaveLoadResult&) const = default;
};

// One step of input: the running slide advances; B, START or X close; A or the Save/Load button
// choose the selection (in load mode only a used slot); the arrows and the direction keys turn
// the page; a touch on a slot selects it.
SaveLoadResult save_load_menu_input(SaveLoadMenuState& state, const session::InputState& input);

// How far the selected slot's rectangle pulses for a blink count: trunc(-4096 cos(q pi / 256))
// with q = (4 blink + 132) mod 512, taken modulo 2^32 so the pulse runs on smoothly when the
// count wraps; divided by max(|slide_offset| >> 3, 1) while a page is off its place.
std::int32_t slot_pulse(std::int32_t blink, std::int32_t slide_offset);

// Paints the menu; `now` is shown in the header.
void draw_save_load_menu(const SaveLoadMenuState& state, gfx::Surface& bottom, Skin& skin,
                         const session::LocalDateTime& now);

// Paints the six slots of `page` shifted right by `dx` pixels.
void draw_slot_page(const SaveLoadMenuState& state, gfx::Surface& bottom, Skin& skin,
                    std::uint8_t page, std::int32_t dx);

// ---- Confirm dialog ---------------------------------------------------------------------

enum class ConfirmAction : std::uint8_t { LeaveNovel = 0, SaveSlot = 1, LoadSlot = 2 };

inline constexpr std::string_view kConfirmSlotMessage = "Are you sure?";
inline constexpr std::string_view kConfirmLeaveMessage = "Return to main menu?";

struct ConfirmDialogState {
  ConfirmAction action = ConfirmAction::LeaveNovel;
  std::uint16_t slot = 0;  // not used by LeaveNovel
  std::string message;
  gfx::Rect ok_rect{48, 112, 64, 32};
  gfx::Rect cancel_rect{144, 112, 64, 32};
  bool ok_highlight = false;
  bool cancel_highlight = false;
};

// A dialog for `action` with its message: "Are you sure?" for a slot, "Return to main menu?"
// for leaving the novel.
ConfirmDialogState new_confirm_dialog(ConfirmAction action, std::uint16_t slot);

// The action a slot chosen in `mode` asks for: save 1, load 2.
ConfirmAction confirm_action_for(SaveLoadMode mode);

// The dialog's answer: OK as the action's own value (0, 1 or 2), or nothing, or cancel.
enum class ConfirmAnswer : std::uint8_t {
  LeaveNovel = 0,
  SaveSlot = 1,
  LoadSlot = 2,
  Nothing = 3,
  Cancel = 5,
};

struct ConfirmResult {
  ConfirmAnswer answer = ConfirmAnswer::Nothing;
  std::uint16_t slot = 0;  // with OK: the slot the action applies to

  bool operator==(const ConfirmResult&) const = default;
};

// One step of input: A or a new touch on OK confirms, B or a new touch on Cancel cancels; A and
// B held light their buttons.
ConfirmResult confirm_dialog_input(ConfirmDialogState& state, const session::InputState& input);

// Paints the dialog on the bottom surface.
void draw_confirm_dialog(const ConfirmDialogState& state, gfx::Surface& bottom, Skin& skin);

}  // namespace mirn::app
