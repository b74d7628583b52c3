// The gameplay screen: where the player's keys and touches meet the running story. Each engine
// step it turns the input into toolbar actions, menu requests, backlog scrolling, choice answers,
// skipping and, when nothing holds the story back, one script command; its drawing shows the
// scene, the text pane or the choice list, the toolbar strip, the delay and wait indicators and
// the clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/wrap.hpp"
#include "mirn/session/input.hpp"
#include "mirn/session/session.hpp"

namespace mirn::app {

struct Skin;

// What the gameplay screen asks of the application after a step.
enum class GameplayCommand : std::uint8_t {
  None = 0,
  OpenSettings = 1,
  OpenSaveMenu = 2,
  OpenLoadMenu = 3,
  Screenshot = 4,
};

// The toolbar along the bottom 16 rows, its buttons in index order.
enum class ToolbarButton : std::uint8_t {
  Backlight = 0,
  Mute = 1,
  ReplaySound = 2,
  Save = 3,
  Load = 4,
  Settings = 5,
};

inline constexpr std::uint8_t kToolbarButtonCount = 6;
// The plain look's one-letter labels, in button order.
inline constexpr std::string_view kToolbarLabels = "BMRSLX";
// Engine steps the skip overlay stays after a skip to the next choice.
inline constexpr std::uint8_t kSkipCooldownSteps = 8;
// The backlight button's levels 0..3.
inline constexpr std::uint8_t kBacklightLevels = 4;

// A button's rectangle on the bottom screen.
gfx::Rect toolbar_button_rect(ToolbarButton button);

// The button whose columns hold x (64..79, 80..95, 96..112, 120..135, 136..151, 152..168), if
// any; the row is not checked.
std::optional<ToolbarButton> toolbar_button_at(std::int32_t x);

// The date line last drawn and the minute it shows.
struct DateLineCache {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::optional<gfx::WrappedLine> line;  // none when the wrap gave no line
};

struct GameplayState {
  std::optional<DateLineCache> date_line_cache;  // empty until the first draw
  // The six labels of the plain look, wrapped on the first draw without a toolbar texture.
  std::optional<std::array<gfx::WrappedLine, kToolbarButtonCount>> label_cache;
  // Engine steps an indicator has shown (0 when none shows); grows by wrapping.
  std::int32_t indicator_counter = 0;
  std::int32_t indicator_last = 0;  // the counter of the last advancing redraw
  bool toolbar_highlight = false;
  std::uint8_t toolbar_highlight_index = 0;  // 0..5, kept while the flag is cleared
  bool peek = false;                         // L held over an open choice: the pane shows
  std::uint8_t skip_cooldown = 0;            // the skip overlay shows while above 0
};

// What the gameplay bottom's rows above the toolbar (the text pane or the choice list, and the
// skip overlay) are drawn from: while it stays the same, a redraw leaves those rows as they are
// and draws the toolbar alone.
struct DialogueLook {
  const session::Session* session = nullptr;
  std::uint64_t story_steps = 0;  // commands fetched: any of them may change the pane
  std::int32_t reveal = 0;
  std::uint64_t pane_scroll = 0;
  std::uint64_t pane_lines = 0;
  std::uint64_t pane_bytes = 0;
  std::uint64_t message_start = 0;
  std::uint64_t pane_rows = 0;
  std::int32_t line_height = 0;
  std::uint8_t font_size = 0;
  std::uint32_t background_colour = 0;
  std::uint32_t text_colour = 0;
  std::uint32_t active_text_colour = 0;
  bool choice_shown = false;
  std::uint64_t choice_lines = 0;
  std::uint64_t choice_selected = 0;
  std::uint64_t choice_scroll = 0;
  std::uint8_t choice_font_size = 0;
  bool skip_overlay = false;
  const gfx::Surface* texture = nullptr;       // the skin's in-game texture
  const gfx::Surface* skip_texture = nullptr;  // the skin's skip overlay
  bool operator==(const DialogueLook&) const = default;
};

// What the toolbar strip, its buttons and the date line are drawn from; the wait or delay
// indicator drawn over the strip's first 16 columns is not part of it.
struct ToolbarLook {
  const gfx::Surface* texture = nullptr;  // the skin's in-game texture
  const std::uint32_t* texture_pixels = nullptr;
  const gfx::FontSet* fonts = nullptr;  // the skin's fonts
  std::uint8_t backlight = 0;
  bool muted = false;
  bool highlight = false;
  std::uint8_t highlight_index = 0;
  std::int32_t year = 0;  // the minute the date line shows
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  bool operator==(const ToolbarLook&) const = default;
};

// The toolbar rows of a screen-sized bottom screen as drawn from `look`, without the indicator:
// while the look stays the same, a redraw copies them back and draws the indicator alone. Only
// kept when the strip covers its rows whole, so that nothing drawn under it shows through.
struct ToolbarLayer {
  ToolbarLook look;
  std::vector<std::uint32_t> pixels;
};

// One engine step of input against the running story; runs at most one script command (or one
// skip to the next choice).
GameplayCommand gameplay_input(GameplayState& state, session::Session& session,
                               const session::InputState& input);

// Paints the scene into `top` and the bottom screen into `bottom` (both 256x192) with the
// application's skin. `wait_input_anim` pulses the wait indicator; `advance` is true for the
// redraw of an engine step (the indicators move on) and false for a redraw outside one (the
// last frame is repeated).
void draw_gameplay(GameplayState& state, session::Session& session, gfx::Surface& top,
                   gfx::Surface& bottom, Skin& skin, bool wait_input_anim,
                   const session::LocalDateTime& now, bool advance);

// Ends a running scene transition at once on its composed frame; nothing when idle.
void finish_scene_transition(session::Session& session);

// The wait indicator's opacity for a counter value: round(255 v / 31) with
// v = clamp(16 + clamp(15 sin(p pi / 256), -15, 15), 1, 31) and p = ((c * 10) >> 2) mod 512,
// the counter read as unsigned and the product taken in 64 bits, so no count overflows.
std::uint8_t wait_indicator_alpha(std::int32_t counter);

// The delay indicator's frame 0..3 for a counter value, (c >> 3) mod 4, and whether it is
// mirrored, (c >> 5) odd; the counter is read as unsigned.
std::uint8_t delay_indicator_frame(std::int32_t counter);
bool delay_indicator_mirrored(std::int32_t counter);

}  // namespace mirn::app
