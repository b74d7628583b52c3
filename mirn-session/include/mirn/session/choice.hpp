// The choice list: the options a choice command puts on the bottom screen in place of the text
// pane, wrapped into lines, with the selection moved by the direction keys or a held touch, A to
// answer, and its own drawing with a cursor on the selected option.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/font_set.hpp"
#include "mirn/gfx/text/wrap.hpp"
#include "mirn/session/input.hpp"
#include "mirn/session/text_pane.hpp"

namespace mirn::session {

struct TranslationState;

// Options beyond this many are dropped.
inline constexpr std::size_t kMaxChoiceOptions = 32;

// One wrapped line of an option.
struct ChoiceLine : gfx::WrappedLine {
  std::uint64_t option = 0;  // the option it belongs to
  bool first = false;        // the option's first line
};

struct ChoiceList {
  std::vector<std::string> options;        // as installed
  std::vector<ChoiceLine> lines;           // every option's lines, option by option
  std::vector<std::uint64_t> line_starts;  // each option's first line
  std::uint64_t selected = 0;
  std::uint64_t scroll = 0;  // first visible line
  std::uint64_t rows = 1;
  gfx::Rect rect = kPaneRect;
  std::int32_t line_height = 1;
  bool active = false;  // open and waiting for an answer
  std::uint8_t font_size = 12;
};

// An empty, inactive list for a font size (clamped to 6..24).
ChoiceList create_choice_list(const gfx::FontSet& fonts, std::uint8_t font_size);

// The last scroll position: lines - rows, at least 0.
std::uint64_t choice_list_bottom(const ChoiceList& list);

// Installs up to 32 options wrapped for the list's width at `size` (clamped to 6..24) starting
// in `colour`; the list opens with the first option selected when there is any.
void set_choice_options(ChoiceList& list, std::span<const std::string> options, gfx::FontSet& fonts,
                        std::uint8_t size, std::uint32_t colour);

// Selects option `index` (the last one when beyond it) and scrolls it into view.
void select_choice(ChoiceList& list, std::uint64_t index);

struct ChoiceAnswer {
  bool chosen = false;
  std::uint64_t number = 0;  // 1-based option number when chosen
  bool operator==(const ChoiceAnswer&) const = default;
};

// One step of input while the list is open and L is not held: directions move the selection,
// a held touch selects the option under it, and A answers (closing the list).
ChoiceAnswer handle_choice_input(ChoiceList& list, const InputState& input);

// A new font size: the row height and rows follow; an open list is laid out again with the same
// options and keeps its selection.
void set_choice_font_size(ChoiceList& list, gfx::FontSet& fonts, std::uint8_t size,
                          std::uint32_t colour);

// Closes the list and drops its options and lines.
void clear_choice_list(ChoiceList& list);

// Draws the list without any translation overlay: the background, the visible lines (the
// selected option in the active colour, further lines indented) and the cursor on the selected
// option's first line. `cursor_texture` is the skin's in-game texture when it has one.
void draw_choice_list_plain(const ChoiceList& list, gfx::Surface& surface, gfx::FontSet& fonts,
                            std::uint32_t background_colour, std::uint32_t text_colour,
                            std::uint32_t active_text_colour, const gfx::Surface* cursor_texture);

// Draws the list through the translation overlay while it is in force for `translation_state`
// (translation_overlay_in_force), else as draw_choice_list_plain.
void draw_choice_list(const ChoiceList& list, gfx::Surface& surface, gfx::FontSet& fonts,
                      std::uint32_t background_colour, std::uint32_t text_colour,
                      std::uint32_t active_text_colour, const gfx::Surface* cursor_texture,
                      const TranslationState* translation_state);

}  // namespace mirn::session
