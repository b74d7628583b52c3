// The text pane: the dialogue box of the bottom screen. It holds a bounded backlog of wrapped
// lines grouped into messages (one per appended text), reveals the newest message with a
// typewriter, scrolls back through older lines by keys and by touch drag with inertia, and
// draws itself with a scrollbar while the view is above the newest lines.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirn/base/screen_geometry.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/font_set.hpp"
#include "mirn/gfx/text/wrap.hpp"
#include "mirn/session/input.hpp"
#include "mirn/vfs/skin.hpp"

namespace mirn::session {

struct TranslationState;

// The pane's backlog limits: lines, and size units (a line's byte length plus one).
inline constexpr std::size_t kPaneMaxLines = 1023;
inline constexpr std::uint64_t kPaneMaxSize = 8192;
// Longest text a message may hold. A message above the backlog's size stays whole; this bound
// keeps one huge script line from costing seconds and gigabytes in wrapping and drawing.
inline constexpr std::size_t kMaxPaneMessageBytes = 65536;
// The area the pane and the choice list take on the bottom screen.
inline constexpr gfx::Rect kPaneRect{0, 0, base::kScreenWidth, base::kTextAreaHeight};
// reveal_all_text shows at least this many characters.
inline constexpr std::int32_t kRevealAll = 9999;

// A skin colour of 5-bit components as a pixel: each c becomes (c << 3) | (c >> 2), alpha 255.
std::uint32_t colour_from_rgb5(const vfs::Rgb5& rgb);

// The font size panes draw with: the player's size clamped to 6..24.
std::uint8_t clamp_pane_font_size(std::uint8_t size);

// The pane's row height for a font size: the font's line height plus one, at least 1.
std::int32_t pane_line_height(const gfx::FontSet& fonts, std::uint8_t font_size);

// One display line: the wrapped line (text with its colour escapes, drawn characters, start
// colour, width) and its size in the backlog's units.
struct PaneLine : gfx::WrappedLine {
  std::uint64_t size = 0;  // text bytes + 1
};

// One appended text.
struct PaneMessage {
  std::string raw;    // as appended, markup kept
  std::string plain;  // markup removed, white space trimmed
  std::string body;
  std::optional<std::string> speaker;  // absent when the line names none
  std::uint64_t line_count = 0;        // lines of this message still in the backlog
};

struct TextPane {
  std::deque<PaneLine> lines;  // oldest first
  std::deque<PaneMessage> messages;
  std::uint64_t total_size = 0;     // sum of the lines' sizes
  std::uint64_t message_start = 0;  // first line of the newest message
  gfx::Rect rect = kPaneRect;
  std::uint64_t rows = 1;    // visible rows
  std::uint64_t scroll = 0;  // first visible line
  bool dragging = false;
  std::int32_t drag_y = 0;
  std::int32_t reveal = -1;  // characters of the newest message shown; -1: all
  std::int32_t line_height = 1;
  std::int32_t drag_accum = 0;     // dragged pixels not yet whole lines
  std::int32_t drag_velocity = 0;  // pixels per step of the last drag
  std::uint32_t background_colour = 0xFF000000;
  std::uint32_t text_colour = 0xFFFFFFFF;         // older lines
  std::uint32_t active_text_colour = 0xFFFFFFFF;  // the newest message
  std::int8_t chars_per_tick = -1;                // 0 or below: instant
  std::uint8_t font_size = 12;
};

// A pane for a font size (clamped to 6..24), the player's text-speed byte (read as signed, 0 or
// below means instant) and the skin's three colours.
TextPane create_text_pane(const gfx::FontSet& fonts, std::uint8_t font_size,
                          std::uint8_t text_speed, std::uint32_t background_colour,
                          std::uint32_t text_colour, std::uint32_t active_text_colour);

// The last scroll position: lines - rows, at least 0.
std::uint64_t text_pane_bottom(const TextPane& pane);

// Wraps `text` as one new message at the bottom of the backlog, dropping a quarter of the
// oldest lines at a time while the limits would be exceeded, scrolls to the bottom and restarts
// the typewriter. An empty text appends one empty line.
void append_text(TextPane& pane, std::string_view text, gfx::FontSet& fonts);

// Drops every line and message.
void clear_text_pane(TextPane& pane);

// The drawn characters of the newest message.
std::uint64_t newest_message_chars(const TextPane& pane);

// One typewriter step: `chars_per_tick` more characters of the newest message.
void tick_typewriter(TextPane& pane);
// Shows the newest message whole.
void reveal_all_text(TextPane& pane);
bool is_text_revealed(const TextPane& pane);

// A move through the text history.
enum class BacklogScroll : std::uint8_t { LineUp, LineDown, PageUp, PageDown };

// Moves the first visible line by a line or a page (the visible rows), kept between the first
// line and the last page.
void scroll_backlog(TextPane& pane, BacklogScroll scroll);

// Backlog scrolling for one step: Up, Down, Left (a page up) and Right (a page down), each
// stopping the drag's inertia, a touch drag inside the pane, and the drag's inertia.
void handle_backlog_input(TextPane& pane, const InputState& input);

// A new font size (clamped to 6..24): the row height and the rows follow and the scroll stays
// within the bottom. Lines already wrapped are kept as they are.
void set_text_pane_font_size(TextPane& pane, const gfx::FontSet& fonts, std::uint8_t font_size);
// A new typewriter speed byte (255 fastest, 0 or below read as signed: instant); the current
// text is revealed whole.
void set_text_pane_speed(TextPane& pane, std::uint8_t text_speed);

// Draws the pane without any translation overlay: the background, the visible lines (the
// newest message in the active colour, cut by the typewriter) and, while the view is above the
// bottom, the scrollbar. `scrollbar_texture` is the skin's in-game texture when it has one.
void draw_text_pane_plain(const TextPane& pane, gfx::Surface& surface, gfx::FontSet& fonts,
                          const gfx::Surface* scrollbar_texture);

// What a line slot of a pane drawn plain shows: its pixels follow from these alone.
struct PaneLineDrawn {
  std::string text;
  std::uint64_t char_count = 0;
  std::uint32_t width = 0;
  std::uint32_t colour = 0;
  std::uint64_t shown = 0;  // the typewriter's limit, at most the text's bytes (all of them)
  bool operator==(const PaneLineDrawn&) const = default;
};

// A pane drawn plain without a scrollbar: its frame and what each line slot shows, top to
// bottom (none: the background alone).
struct PaneDrawn {
  gfx::Rect rect;
  std::uint32_t background_colour = 0;
  std::int32_t line_height = 0;
  std::uint8_t font_size = 0;
  std::vector<std::optional<PaneLineDrawn>> slots;
};

// What draw_text_pane_plain draws on `surface` now, or none when a scrollbar shows or the line
// slots do not all lie inside the pane and the surface.
std::optional<PaneDrawn> describe_text_pane(const TextPane& pane, const gfx::Surface& surface);

// On a surface holding the pane as `drawn` describes, draws again only what differs from the
// pane now: the lines moved up together when the pane scrolled on, then each slot that shows
// another line, over its own rows of background. That gives the bytes draw_text_pane_plain
// gives. Returns the rows changed and updates `drawn`, or returns none, leaving the surface as
// it was, when the pane has to be drawn whole.
std::optional<base::RowSpan> draw_text_pane_again(const TextPane& pane, gfx::Surface& surface,
                                                  gfx::FontSet& fonts, PaneDrawn& drawn);

// Draws the pane through the translation overlay while it is in force for `translation_state`
// (translation_overlay_in_force), else as draw_text_pane_plain.
void draw_text_pane(const TextPane& pane, gfx::Surface& surface, gfx::FontSet& fonts,
                    const gfx::Surface* scrollbar_texture,
                    const TranslationState* translation_state);

// The scrollbar on both edges of the pane, its thumb placed by the scroll position.
void draw_scrollbar(const TextPane& pane, gfx::Surface& surface,
                    const gfx::Surface* scrollbar_texture);

struct RecentMessage {
  std::optional<std::string> speaker;
  std::string body;
  bool operator==(const RecentMessage&) const = default;
};

// Up to `n` earlier messages with a text, oldest first; the newest message is left out.
std::vector<RecentMessage> recent_messages(const TextPane& pane, std::size_t n);

}  // namespace mirn::session
