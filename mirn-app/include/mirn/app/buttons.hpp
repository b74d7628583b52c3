// The labelled buttons of the plain drawn look: a filled rectangle (brighter when highlighted),
// a one-pixel outline and the label centred in opaque white. The painters differ only in their
// colours and label size.
#pragma once

#include <cstdint>
#include <string_view>

#include "mirn/app/skin.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/glyph.hpp"

namespace mirn::app {

struct ButtonStyle {
  std::uint32_t fill = 0;
  std::uint32_t highlighted_fill = 0;
  std::uint32_t outline = 0;
  std::uint8_t label_size = 12;
};

// "Back" and "Exit Game" of the settings menu.
inline constexpr ButtonStyle kSettingsButton{0xff5c3a2e, 0xffa56c52, 0xffdcb9aa, 12};
// The "<" and ">" arrows of the settings rows.
inline constexpr ButtonStyle kSettingsArrow{0xff604034, 0xffa56c52, 0xffbe9482, 10};
// "About" and "Play" of the novel list, "Back" of the About screen.
inline constexpr ButtonStyle kListButton{0xff6c4230, 0xffaf6e4e, 0xffe6beaa, 12};
// "<", "Back", "Save" or "Load" and ">" of the save/load menu.
inline constexpr ButtonStyle kSaveLoadButton{0xff5c3a2e, 0xffa56c52, 0xffdcb9aa, 10};

// The shared painter: fill (clipped, plain stores), outline, and the label's first wrapped line
// centred in the rectangle.
void draw_labelled_button(gfx::Surface& surface, gfx::FontSet& fonts, gfx::Rect rect,
                          std::string_view label, bool highlighted, const ButtonStyle& style);

void draw_settings_button(gfx::Surface& surface, gfx::FontSet& fonts, gfx::Rect rect,
                          std::string_view label, bool highlighted);
void draw_settings_arrow(gfx::Surface& surface, gfx::FontSet& fonts, gfx::Rect rect,
                         std::string_view label, bool highlighted);
void draw_list_button(gfx::Surface& surface, gfx::FontSet& fonts, gfx::Rect rect,
                      std::string_view label, bool highlighted);
void draw_save_load_button(gfx::Surface& surface, gfx::FontSet& fonts, gfx::Rect rect,
                           std::string_view label, bool highlighted);

// The fill colour of a highlighted textured-or-filled button: red, green and blue each raised
// by 30 (saturating), alpha 255.
std::uint32_t raise_button_colour(std::uint32_t colour);

// "OK" and "Cancel" of the confirm dialog: with the skin's ingame_tex, only that texture's
// rectangle (`tex_highlighted` when highlighted) blended at the button's position, no label;
// otherwise a labelled button in `fill` (alpha forced to 255) with a white outline, label 12.
void draw_textured_or_filled_button(gfx::Surface& surface, Skin& skin, gfx::Rect rect,
                                    std::string_view label, bool highlighted, std::uint32_t fill,
                                    gfx::Rect tex, gfx::Rect tex_highlighted);

}  // namespace mirn::app
