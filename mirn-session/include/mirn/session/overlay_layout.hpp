// The translation overlay as the text pane and the choice list show it: lines built from the
// pane's messages and the list's options (translations, speaker labels, the source under the
// translation in the Compare mode, right-to-left detection), shrunk to fit, rendered as shaped
// bitmaps and stacked so their ink never overlaps; and the same layout as text-layout blocks.
// draw_text_pane, draw_choice_list, export_dialogue_layout and export_choice_layout come here
// while the overlay is in force (translation_overlay_in_force).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/fallback.hpp"
#include "mirn/gfx/text/font_set.hpp"
#include "mirn/gfx/text/shaping.hpp"
#include "mirn/session/choice.hpp"
#include "mirn/session/text_layout.hpp"
#include "mirn/session/text_pane.hpp"
#include "mirn/session/translation.hpp"

namespace mirn::session {

// One line of the pane overlay.
struct OverlayLine {
  std::string text;  // markup-free
  std::uint32_t colour = 0;
  std::int32_t font_size = 0;
  std::int32_t line_height = 0;
  bool rtl = false;
  bool newest = false;      // belongs to the pane's newest message
  bool translated = false;  // a translation: shaped with the state's full font configuration
  bool operator==(const OverlayLine&) const = default;
};

// One line of the choice overlay.
struct ChoiceOverlayLine {
  std::string text;
  std::uint64_t option = 0;
  std::uint32_t colour = 0;
  std::int32_t font_size = 0;
  std::int32_t line_height = 0;
  bool first = false;  // its option's first line
  bool rtl = false;
  bool translated = false;
  bool operator==(const ChoiceOverlayLine&) const = default;
};

// The fonts source text is shaped with: only the state's custom font and font files (which the
// application gives only where the device has no system fonts), then the system fonts.
gfx::FontFallbackConfig source_font_config(const TranslationState& state);

// Source text shown under its translation: 28% background, 72% text colour, opaque.
std::uint32_t mixed_source_colour(std::uint32_t background, std::uint32_t colour);

// The pane's messages, oldest first, as overlay lines at `size` wrapped to `width`. The message
// at `newest_index` is the newest. Runs of blank messages longer than the pane can show add no
// further empty lines.
std::vector<OverlayLine> build_pane_lines(const TextPane& pane, const TranslationState& state,
                                          std::int32_t size, std::int32_t width,
                                          std::uint64_t newest_index);

// A line with its rendering; no bitmap for an empty line or one that could not be shaped.
struct RenderedLine {
  OverlayLine line;
  std::optional<gfx::ShapedBitmap> bitmap;
};

struct LineSpans {
  // One entry per line from the first index on: the pen y of a line with a bitmap.
  std::vector<std::optional<std::int32_t>> pen_y;
  std::int32_t max_ink_bottom = 0;  // the largest ink bottom, `top` + 1 without any bitmap
};

// Stacks the lines from `first` on below `top` + 3 so that no line's ink starts above the
// previous line's ink bottom and the first ink starts at `top` + 2 or lower.
LineSpans collect_line_spans(std::span<const RenderedLine> lines, std::int32_t top,
                             std::size_t first);

// A line of the pane overlay that is drawn: its place in `window` and its pen y.
struct DrawnOverlayLine {
  std::size_t index = 0;
  std::int32_t pen_y = 0;
};

// Everything the pane overlay draws and exports.
struct PaneOverlayLayout {
  std::int32_t font_size = 0;        // the size the lines were built at, after shrinking
  std::vector<RenderedLine> window;  // the lines of the window left after dropping
  std::vector<DrawnOverlayLine> drawn;
  std::int32_t text_left = 0;
  std::int32_t text_right = 0;
  gfx::Rect clip;
  bool scrolled = false;  // the view is above the bottom: the scrollbar shows
};

// The x a rendered line is placed at before its bitmap's x offset: the text left, or for a
// right-to-left line its box aligned to the text right.
std::int32_t overlay_line_x(bool rtl, const gfx::ShapedBitmap& bitmap, std::int32_t text_left,
                            std::int32_t text_right);

PaneOverlayLayout layout_pane_overlay(const TextPane& pane, const TranslationState& state);

// The pane drawn from overlay lines: background, the drawn lines, the scrollbar when scrolled.
void draw_text_pane_overlay(const TextPane& pane, gfx::Surface& surface,
                            const gfx::Surface* scrollbar_texture, const TranslationState& state);

// The pane overlay as the block "dialogue-0", one box per character of the drawn lines.
void export_dialogue_layout_overlay(const TextPane& pane, gfx::FontSet& fonts,
                                    const TranslationState& state, TextLayout& layout,
                                    float x_offset, float y_offset);

// What the choice overlay's lines are built with besides the list.
struct ChoiceOverlayContext {
  const TranslationState& state;
  std::uint32_t background_colour = 0;
  std::uint32_t text_colour = 0;
  std::uint32_t active_text_colour = 0;
};

// Every option's lines at `size`, option by option.
std::vector<ChoiceOverlayLine> layout_choice_overlay(const ChoiceList& list,
                                                     const ChoiceOverlayContext& context,
                                                     std::int32_t size);

// A drawn line of the choice overlay: its line, where its bitmap went and its pen y.
struct DrawnChoiceLine {
  std::size_t index = 0;  // into `lines`
  std::int32_t pen_y = 0;
  std::int32_t text_left = 0;
  std::int32_t text_right = 0;
  gfx::Rect clip;
  std::optional<gfx::ShapedBitmap> bitmap;
  std::int32_t bitmap_top = 0;  // the y the bitmap is blended at
  bool cursor = false;          // the selected option's first line: the cursor goes at pen y
};

struct ChoiceOverlayDrawing {
  std::int32_t font_size = 0;
  std::vector<ChoiceOverlayLine> lines;
  std::size_t start = 0;  // the first line considered
  std::vector<DrawnChoiceLine> drawn;
};

ChoiceOverlayDrawing layout_choice_overlay_drawing(const ChoiceList& list,
                                                   const ChoiceOverlayContext& context);

void draw_choice_list_overlay(const ChoiceList& list, gfx::Surface& surface,
                              const ChoiceOverlayContext& context,
                              const gfx::Surface* cursor_texture);

// The choice overlay as blocks "choice-N" in a layout of its own: from the first option, never
// scrolled, at the pane's font size clamped to 11..20.
void export_choice_layout_overlay(const ChoiceList& list, gfx::FontSet& fonts,
                                  const TranslationState& state, TextLayout& layout, float x_offset,
                                  float y_offset);

}  // namespace mirn::session
