/*
 * Keeps a choice as options wrapped into screen lines, with one selected option and a scroll
 * position counted in lines. set_choice_options wraps the texts and turns the list on;
 * handle_choice_input then moves the selection and, once A is pressed, turns it off and gives the
 * answer. Selection changes go through select_choice, which scrolls the selected option into view.
 * The line metrics must be set before wrapping or scrolling, as both build on them.
 */
#include "mirn/session/choice.hpp"

#include <algorithm>

#include "mirn/base/saturating.hpp"
#include "pane_draw.hpp"
#include "pane_lines.hpp"

namespace mirn::session {

namespace {

using base::clamp_i32;
using base::sat_add;
using base::sat_sub;

// A rectangle 100 high with lines of 24 gives 4 rows. One lower than a line would give 0, so at
// least 1 is kept for the scrolling.
void set_metrics(ChoiceList& list, const gfx::FontSet& fonts, std::uint8_t size) {
  list.font_size = clamp_pane_font_size(size);
  list.line_height = pane_line_height(fonts, list.font_size);
  list.rows =
      std::max<std::uint64_t>(list.rect.h / static_cast<std::uint32_t>(list.line_height), 1);
}

}  // namespace

ChoiceList create_choice_list(const gfx::FontSet& fonts, std::uint8_t font_size) {
  ChoiceList list;
  set_metrics(list, fonts, font_size);
  return list;
}

// The largest scroll that still fills the view: 10 lines in 4 rows give 6. When all lines fit, the
// subtraction stops at 0.
std::uint64_t choice_list_bottom(const ChoiceList& list) {
  return sat_sub(list.lines.size(), list.rows);
}

// The rectangle, font size and row count stay, so the list can be filled again without a new
// layout.
void clear_choice_list(ChoiceList& list) {
  list.active = false;
  list.options.clear();
  list.lines.clear();
  list.line_starts.clear();
  list.selected = 0;
  list.scroll = 0;
}

// The options must not be a view of list.options, which is emptied before they are read. Those
// past kMaxChoiceOptions are dropped, and with none given the list stays inactive.
void set_choice_options(ChoiceList& list, std::span<const std::string> options, gfx::FontSet& fonts,
                        std::uint8_t size, std::uint32_t colour) {
  clear_choice_list(list);
  set_metrics(list, fonts, size);
  const std::int32_t width = std::max<std::int32_t>(static_cast<std::int32_t>(list.rect.w) - 40, 1);
  const std::size_t count = std::min(options.size(), kMaxChoiceOptions);
  for (std::size_t k = 0; k < count; ++k) {
    // Taken before the option's own lines are added, so it is the index of its first line: options
    // of 2, 1 and 3 lines start at 0, 2 and 3.
    list.line_starts.push_back(list.lines.size());
    bool first = true;
    for (gfx::WrappedLine& line :
         gfx::wrap_text(options[k], width, fonts, list.font_size, colour)) {
      ChoiceLine cl;
      static_cast<gfx::WrappedLine&>(cl) = std::move(line);
      cl.option = k;
      cl.first = first;
      first = false;
      list.lines.push_back(std::move(cl));
    }
    list.options.push_back(options[k]);
  }
  if (!list.options.empty()) {
    list.active = true;
    list.selected = 0;
    list.scroll = 0;
  }
}

void select_choice(ChoiceList& list, std::uint64_t index) {
  if (list.options.empty()) return;
  list.selected = std::min<std::uint64_t>(index, list.options.size() - 1);
  const std::size_t k = static_cast<std::size_t>(list.selected);
  const std::uint64_t first = list.line_starts[k];
  const std::uint64_t end =
      k + 1 < list.line_starts.size() ? list.line_starts[k + 1] : list.lines.size();
  if (first < list.scroll) {
    list.scroll = first;
  } else if (sat_add(list.scroll, list.rows) < end) {
    list.scroll = sat_sub(end, list.rows);
  }
  list.scroll = std::min(list.scroll, choice_list_bottom(list));
}

// Keys come first, then touch, then A, so an A pressed together with a move confirms the option
// just moved to. A touch selects but does not confirm.
ChoiceAnswer handle_choice_input(ChoiceList& list, const InputState& input) {
  if (!list.active || list.options.empty() || (input.held & kKeyL) != 0) return {};

  const KeyMask keys = active_keys(input);
  if (keys & kKeyUp) {
    if (list.selected > 0) select_choice(list, list.selected - 1);
  } else if (keys & kKeyDown) {
    if (list.selected + 1 < list.options.size()) select_choice(list, list.selected + 1);
  } else if (keys & kKeyLeft) {
    select_choice(list, 0);
  } else if (keys & kKeyRight) {
    select_choice(list, list.options.size() - 1);
  }

  if (has_valid_touch(input)) {
    const std::int64_t x = input.touch_x, y = input.touch_y;
    const gfx::Rect& r = list.rect;
    // Summed in 64 bits so that the far edges cannot overflow; those edges lie outside the list.
    if (x >= r.x && y >= r.y && x < std::int64_t{r.x} + r.w && y < std::int64_t{r.y} + r.h) {
      const std::int64_t row = std::max<std::int64_t>((y - r.y) / list.line_height, 0);
      const std::uint64_t idx = sat_add(list.scroll, static_cast<std::uint64_t>(row));
      if (idx < list.lines.size())
        select_choice(list, list.lines[static_cast<std::size_t>(idx)].option);
    }
  }

  if (input.pressed & kKeyA) {
    list.active = false;
    // The answer counts from 1, so the first option gives 1.
    return {true, list.selected + 1};
  }
  return {};
}

void set_choice_font_size(ChoiceList& list, gfx::FontSet& fonts, std::uint8_t size,
                          std::uint32_t colour) {
  set_metrics(list, fonts, size);
  if (!list.active) return;
  const std::uint64_t previous = list.selected;
  // A copy, because set_choice_options clears list.options before reading its input.
  const std::vector<std::string> options = list.options;
  set_choice_options(list, options, fonts, list.font_size, colour);
  // Wrapping again reset the selection and scroll to 0.
  select_choice(list, previous);
}

void draw_choice_list_plain(const ChoiceList& list, gfx::Surface& surface, gfx::FontSet& fonts,
                            std::uint32_t background_colour, std::uint32_t text_colour,
                            std::uint32_t active_text_colour, const gfx::Surface* cursor_texture) {
  const gfx::Rect& r = list.rect;
  detail::store_rect(surface, r, background_colour);
  gfx::WrappedLine scratch;
  detail::place_choice_lines(list, [&](const detail::PlacedChoiceLine& placed) {
    const ChoiceLine& line = list.lines[placed.index];
    const std::uint32_t colour = placed.selected ? active_text_colour : text_colour;
    detail::draw_line_in_colour(surface, placed.box, line, colour, fonts, list.font_size, false, 0,
                                scratch);
    // Only an option's first line gets the cursor, so a wrapped option shows it once.
    if (placed.selected && line.first) {
      detail::draw_choice_cursor(surface, r.x, placed.top, active_text_colour, cursor_texture);
    }
  });
}

}  // namespace mirn::session
