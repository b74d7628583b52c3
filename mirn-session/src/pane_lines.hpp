// The one layout pass over the visible lines of the text pane and of the choice list: where
// each line is drawn and how much of it shows. Drawing and the text-layout export both walk
// these, so the character boxes a host reads are those of the pixels it sees.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mirn/base/saturating.hpp"
#include "mirn/session/choice.hpp"
#include "mirn/session/text_pane.hpp"

namespace mirn::session::detail {

// The lines [first, end) in view from `scroll`, `rows` of them at most.
struct LineWindow {
  std::size_t first = 0;
  std::size_t end = 0;
};

inline LineWindow line_window(std::size_t lines, std::uint64_t scroll, std::uint64_t rows) {
  return {static_cast<std::size_t>(std::min<std::uint64_t>(scroll, lines)),
          static_cast<std::size_t>(std::min<std::uint64_t>(lines, base::sat_add(scroll, rows)))};
}

// The top of the visible row `row` (0 the first) of an area.
inline std::int64_t row_top(const gfx::Rect& area, std::size_t row, std::int32_t line_height) {
  return std::int64_t{area.y} + static_cast<std::int64_t>(row) * line_height;
}

// The box a visible line is drawn in: its pen starts at the top-left corner, and the line is
// clipped to it. `indent` from the area's left edge, `margin` kept free on its right.
inline gfx::Rect line_box(const gfx::Rect& area, std::int64_t top, std::int32_t line_height,
                          std::int32_t indent, std::int32_t margin) {
  return {base::clamp_cast<std::int32_t>(std::int64_t{area.x} + indent),
          base::clamp_cast<std::int32_t>(top),
          static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{area.w} - margin, 1)),
          static_cast<std::uint32_t>(line_height)};
}

// A visible line of the text pane.
struct PlacedPaneLine {
  std::size_t index = 0;  // in pane.lines
  gfx::Rect box;
  bool newest = false;      // of the newest message, drawn in the active colour
  bool typewriter = false;  // the newest message typing out: only `limit` characters show
  std::uint64_t limit = 0;
};

// Calls `visit(const PlacedPaneLine&)` for each visible line of the pane, top to bottom.
template <class Visit>
void place_pane_lines(const TextPane& pane, Visit&& visit) {
  const LineWindow window = line_window(pane.lines.size(), pane.scroll, pane.rows);
  const std::size_t newest =
      static_cast<std::size_t>(std::min<std::uint64_t>(pane.message_start, pane.lines.size()));
  const std::int32_t line_height = std::max(pane.line_height, 1);
  // Characters of the newest message in lines above the window.
  std::uint64_t shown = 0;
  for (std::size_t i = newest; i < window.first; ++i) {
    shown = base::sat_add(shown, pane.lines[i].char_count);
  }
  for (std::size_t i = window.first; i < window.end; ++i) {
    PlacedPaneLine placed;
    placed.index = i;
    placed.box =
        line_box(pane.rect, row_top(pane.rect, i - window.first, line_height), line_height, 4, 8);
    placed.newest = i >= newest;
    if (placed.newest && pane.reveal >= 0) {
      placed.typewriter = true;
      placed.limit = base::sat_sub(static_cast<std::uint64_t>(pane.reveal), shown);
      shown = base::sat_add(shown, pane.lines[i].char_count);
    }
    visit(placed);
  }
}

// A visible line of the choice list.
struct PlacedChoiceLine {
  std::size_t index = 0;  // in list.lines
  gfx::Rect box;
  std::int64_t top = 0;   // the row's top, unclamped: the cursor's place
  bool selected = false;  // of the selected option, drawn in the active colour
};

// Calls `visit(const PlacedChoiceLine&)` for each visible line of the list, top to bottom: an
// option's first line indented by 20 pixels, its further lines by 36.
template <class Visit>
void place_choice_lines(const ChoiceList& list, Visit&& visit) {
  const LineWindow window = line_window(list.lines.size(), list.scroll, list.rows);
  const std::int32_t line_height = std::max(list.line_height, 1);
  for (std::size_t i = window.first; i < window.end; ++i) {
    const ChoiceLine& line = list.lines[i];
    PlacedChoiceLine placed;
    placed.index = i;
    placed.top = row_top(list.rect, i - window.first, line_height);
    placed.box = line_box(list.rect, placed.top, line_height, line.first ? 20 : 36, 40);
    placed.selected = line.option == list.selected;
    visit(placed);
  }
}

}  // namespace mirn::session::detail
