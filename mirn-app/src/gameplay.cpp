/*
 * Runs one step of play from the player's input and paints the two screens. gameplay_input deals
 * with the toolbar and the menu keys first and steps the story only when neither ended the step;
 * its result tells the caller what to open. Drawing copies the presented scene to the top screen,
 * then puts the dialogue and after it the toolbar on the bottom one. Both bottom parts can be kept
 * between draws: a look struct gathers what their pixels depend on, and equal looks let the old
 * pixels stand. The indicator's counters live in GameplayState and move on in a draw only when
 * `advance` is set.
 */
#include "mirn/app/gameplay.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app_deps.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/gfx/pixels/scene.hpp"
#include "mirn/gfx/text/text.hpp"
#include "mirn/session/choice.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/story.hpp"
#include "mirn/session/text_pane.hpp"
#include "mirn/session/translation.hpp"
#include "screen_util.hpp"

namespace mirn::app {

namespace {

using base::kScreenWidth;
using base::kToolbarFirstRow;
using base::kToolbarHeight;
using session::InputState;
using session::KeyMask;
using session::Session;

// The top byte of these colours is alpha, followed by blue, green and red.
constexpr std::uint32_t kStripFill = 0xff2a1e1a;
constexpr std::uint32_t kStripEdge = 0xff6e5246;
// Where a skin's texture holds the strip, scaled across the toolbar's rows.
constexpr gfx::Rect kStripSource{225, 0, 16, 16};
constexpr std::uint32_t kButtonFill = 0xff4a362e;
constexpr std::uint32_t kButtonHighlight = 0xffb4785a;
constexpr std::uint32_t kDelayBar = 0xff5ac8f0;
// The wait indicator's blue, green and red bytes; its alpha is the pulse.
constexpr std::uint32_t kWaitDotRgb = 0x00ffc38c;
constexpr std::uint8_t kStillWaitAlpha = 247;
constexpr std::uint8_t kSkipOverlayOpacity = 176;
constexpr std::uint8_t kSmallTextSize = 10;

// A button's place on the bottom screen and its column in the skin texture. Entries are looked up
// by the ToolbarButton value, so the table must keep the order of that enum.
struct ButtonPlace {
  gfx::Rect rect;
  std::int32_t tex_x;  // the texture column (the backlight and mute buttons compute theirs)
};

// The replay and settings buttons are 17 pixels wide.
constexpr std::array<ButtonPlace, kToolbarButtonCount> kButtons = {{
    {{64, kToolbarFirstRow, 16, 16}, 112},
    {{80, kToolbarFirstRow, 16, 16}, 192},
    {{96, kToolbarFirstRow, 17, 16}, 208},
    {{120, kToolbarFirstRow, 16, 16}, 64},
    {{136, kToolbarFirstRow, 16, 16}, 80},
    {{152, kToolbarFirstRow, 17, 16}, 96},
}};

// True when at least one key of the mask was newly pressed, which lets callers pass several keys
// joined with |.
bool is_new(const InputState& in, KeyMask key) { return (in.pressed & key) != 0; }
bool is_held(const InputState& in, KeyMask key) { return (in.held & key) != 0; }

// Steps up one level and wraps from the highest back to 0.
void raise_backlight(Session& s) {
  s.backlight_level = static_cast<std::uint8_t>((s.backlight_level + 1u) % kBacklightLevels);
}

// A touch on the toolbar strip: the general touch rule and the strip's rows.
std::optional<ToolbarButton> touched_button(const InputState& in) {
  if (!session::has_valid_touch(in) || in.touch_y < kToolbarFirstRow) return std::nullopt;
  return toolbar_button_at(in.touch_x);
}

// Buttons that open a menu first finish a running scene transition, so the menu opens over a
// settled scene. The other three act at once and return None, which gameplay_input passes on
// without stepping the story.
GameplayCommand press_toolbar_button(ToolbarButton button, Session& s) {
  switch (button) {
    case ToolbarButton::Backlight:
      raise_backlight(s);
      return GameplayCommand::None;
    case ToolbarButton::Mute:
      s.audio->set_muted(!s.audio->is_muted());
      return GameplayCommand::None;
    case ToolbarButton::ReplaySound:
      // Nothing to replay, or a sound that no longer decodes: the button just does nothing.
      (void)s.audio->replay_sound();
      return GameplayCommand::None;
    case ToolbarButton::Save:
      finish_scene_transition(s);
      return GameplayCommand::OpenSaveMenu;
    case ToolbarButton::Load:
      finish_scene_transition(s);
      return GameplayCommand::OpenLoadMenu;
    case ToolbarButton::Settings:
      finish_scene_transition(s);
      return GameplayCommand::OpenSettings;
  }
  return GameplayCommand::None;
}

void log_debug_state(Session& s) {
  const std::size_t sprites = s.scene.sprites.size();
  session::log_record(
      s.log_ring, session::DebugLevel::Message, session::kTargetCore,
      fmt::format("State: script='{}' line={} text_skip={} vars={}/{} sprites={} text_bytes={}",
                  s.script_name, s.pc, s.text_skip, s.vars.local.size(), s.vars.global.size(),
                  sprites, s.text_pane.total_size));
}

// Menu and debug keys; none when the step goes on.
std::optional<GameplayCommand> menu_keys(const InputState& in, Session& s) {
  using namespace session;
  // R is tested before L, and a held modifier hides the plain X and Start keys: R with Start
  // matches nothing here and falls through to the story. A matched key ends the step, so A pressed
  // with R logs the state without also reaching the story.
  if (is_held(in, kKeyR)) {
    if (is_new(in, kKeyA)) {
      log_debug_state(s);
      return GameplayCommand::None;
    }
    if (is_new(in, kKeyB)) return GameplayCommand::Screenshot;
    if (is_new(in, kKeyX)) {
      finish_scene_transition(s);
      return GameplayCommand::OpenSaveMenu;
    }
  } else if (is_held(in, kKeyL)) {
    if (is_new(in, kKeyX)) {
      finish_scene_transition(s);
      return GameplayCommand::OpenLoadMenu;
    }
  } else if (is_new(in, kKeyX | kKeyStart)) {
    finish_scene_transition(s);
    return GameplayCommand::OpenSettings;
  }
  return std::nullopt;
}

bool transition_runs(const Session& s) { return gfx::transition_running(s.scene); }

// The delay indicator is not covered here; callers test s.delay first, so a running delay wins
// over the wait for input.
bool wait_indicator_shows(const Session& s) {
  return !session::choice_is_open(s) && s.wait_for_input && session::is_text_revealed(s.text_pane);
}

// The counter as the animation reads it: a count of steps that wraps past 2^32.
std::uint32_t counter_bits(std::int32_t counter) { return static_cast<std::uint32_t>(counter); }

void draw_dialogue(GameplayState& state, Session& s, gfx::Surface& bottom, const Skin& skin) {
  const gfx::Surface* tex = skin.ingame_tex ? &*skin.ingame_tex : nullptr;
  const session::TextPane& pane = s.text_pane;
  // Peeking hides an open choice list and shows the text pane beneath it for as long as it lasts.
  if (session::choice_is_open(s) && !state.peek) {
    session::draw_choice_list(s.choice, bottom, s.fonts, pane.background_colour, pane.text_colour,
                              pane.active_text_colour, tex, &s.translation);
  } else {
    session::draw_text_pane(pane, bottom, s.fonts, tex, &s.translation);
  }
}

// Gathers what the dialogue's pixels depend on, so that an equal look means the old pixels still
// hold. Anything new that draw_dialogue or the skip overlay reads must be added here too, or a
// change in it would leave stale pixels on screen.
DialogueLook dialogue_look(const GameplayState& state, const Session& s, const Skin& skin) {
  const session::TextPane& pane = s.text_pane;
  DialogueLook look;
  look.session = &s;
  look.story_steps = s.step_count;
  look.reveal = pane.reveal;
  look.pane_scroll = pane.scroll;
  look.pane_lines = pane.lines.size();
  look.pane_bytes = pane.total_size;
  look.message_start = pane.message_start;
  look.pane_rows = pane.rows;
  look.line_height = pane.line_height;
  look.font_size = pane.font_size;
  look.background_colour = pane.background_colour;
  look.text_colour = pane.text_colour;
  look.active_text_colour = pane.active_text_colour;
  look.choice_shown = session::choice_is_open(s) && !state.peek;
  // Choice details are filled in only while the list is visible, so changes to a hidden list do
  // not force a redraw.
  if (look.choice_shown) {
    look.choice_lines = s.choice.lines.size();
    look.choice_selected = s.choice.selected;
    look.choice_scroll = s.choice.scroll;
    look.choice_font_size = s.choice.font_size;
  }
  look.skip_overlay = state.skip_cooldown > 0 && skin.skipload_bg;
  look.texture = skin.ingame_tex ? &*skin.ingame_tex : nullptr;
  look.skip_texture = skin.skipload_bg ? &*skin.skipload_bg : nullptr;
  return look;
}

void draw_toolbar_strip(gfx::Surface& bottom, const Skin& skin) {
  if (skin.ingame_tex) {
    gfx::blit_scaled(bottom, *skin.ingame_tex, kStripSource,
                     {0, kToolbarFirstRow, kScreenWidth, kToolbarHeight}, false);
  } else {
    gfx::fill_rect(bottom, {0, kToolbarFirstRow, kScreenWidth, kToolbarHeight}, kStripFill);
    gfx::fill_rect(bottom, {0, kToolbarFirstRow, kScreenWidth, 1}, kStripEdge);
  }
}

bool indicator_shows(const Session& s) { return s.delay > 0 || wait_indicator_shows(s); }

// The counter an indicator is drawn with: the running one in a step, else the last step's.
std::int32_t indicator_count(const GameplayState& state, bool advance) {
  return advance ? state.indicator_counter : state.indicator_last;
}

void draw_indicator(GameplayState& state, const Session& s, gfx::Surface& bottom, const Skin& skin,
                    bool wait_input_anim, bool advance) {
  const std::int32_t c = indicator_count(state, advance);
  if (s.delay > 0) {
    const std::uint8_t k = delay_indicator_frame(c);
    if (skin.ingame_tex) {
      // The four frames form a two by two grid of 16 pixel cells starting at (32, 32). Frame 3
      // gives 3 % 2 = 1 and 3 / 2 = 1, so its cell starts at (48, 48).
      const gfx::Rect frame{32 + 16 * (k % 2), 32 + 16 * (k / 2), 16, 16};
      const bool mirrored = delay_indicator_mirrored(c);
      gfx::blit_flipped(bottom, *skin.ingame_tex, frame, 0, kToolbarFirstRow, mirrored, mirrored);
    } else {
      // Without a texture the frame shows as a bar that moves 3 pixels a frame, from x = 2 for
      // frame 0 to x = 11 for frame 3.
      gfx::fill_rect(bottom, {2 + 3 * k, kToolbarFirstRow + 5, 4, 6}, kDelayBar);
    }
  } else if (wait_indicator_shows(s)) {
    const std::uint8_t a = wait_input_anim ? wait_indicator_alpha(c) : kStillWaitAlpha;
    if (skin.ingame_tex) {
      gfx::blit_with_opacity(bottom, *skin.ingame_tex, {16, 48, 16, 16}, 0, kToolbarFirstRow, a);
    } else {
      gfx::fill_rect(bottom, {4, kToolbarFirstRow + 4, 8, 8},
                     (std::uint32_t{a} << 24) | kWaitDotRgb);
    }
  }
  // Moving on comes after drawing, so the count just drawn becomes indicator_last and a later draw
  // without `advance` repeats the same picture.
  if (advance) detail::advance_gameplay_indicator(state, s);
}

std::int32_t button_tex_x(ToolbarButton button, const Session& s) {
  const ButtonPlace& place = kButtons[static_cast<std::size_t>(button)];
  switch (button) {
    case ToolbarButton::Backlight:
      // A level past the last one is held to the last column. Level 2, where it exists, reads
      // column 112 + 16 * 2 = 144.
      return place.tex_x + 16 * std::min<std::int32_t>(s.backlight_level, kBacklightLevels - 1);
    case ToolbarButton::Mute:
      return s.audio->is_muted() ? 176 : 192;
    default:
      return place.tex_x;
  }
}

void draw_buttons(GameplayState& state, const Session& s, gfx::Surface& bottom, Skin& skin) {
  // Labels are needed only when there is no texture. They are wrapped once and then reused from
  // the state, and each button takes a single byte of kToolbarLabels.
  if (!skin.ingame_tex && !state.label_cache) {
    std::array<gfx::WrappedLine, kToolbarButtonCount> labels;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      labels[i] = detail::first_line(kToolbarLabels.substr(i, 1), 14, skin.fonts, kSmallTextSize,
                                     detail::kWhite);
    }
    state.label_cache = std::move(labels);
  }
  for (std::uint8_t i = 0; i < kToolbarButtonCount; ++i) {
    const auto button = static_cast<ToolbarButton>(i);
    const gfx::Rect r = kButtons[i].rect;
    const bool lit = state.toolbar_highlight && state.toolbar_highlight_index == i;
    if (skin.ingame_tex) {
      // The lit pictures sit 16 rows below the normal ones in the same column.
      gfx::blit(bottom, *skin.ingame_tex, {button_tex_x(button, s), lit ? 16 : 0, r.w, r.h}, r.x,
                r.y);
    } else {
      gfx::fill_rect(bottom, r, lit ? kButtonHighlight : kButtonFill);
      // label_cache holds a value here, because the block above fills it whenever the texture is
      // missing.
      detail::draw_line(bottom, (*state.label_cache)[i], skin.fonts, kSmallTextSize, r.x + 4,
                        r.y + 3, 12, 12);
    }
  }
}

bool same_minute(const DateLineCache& cache, const session::LocalDateTime& now) {
  return cache.year == now.year && cache.month == now.month && cache.day == now.day &&
         cache.hour == now.hour && cache.minute == now.minute;
}

void draw_date_line(GameplayState& state, gfx::Surface& bottom, Skin& skin,
                    const session::LocalDateTime& now) {
  // The text shows nothing finer than minutes, so it is wrapped again only when the minute or a
  // larger part of the date changes.
  if (!state.date_line_cache || !same_minute(*state.date_line_cache, now)) {
    DateLineCache cache{now.year, now.month, now.day, now.hour, now.minute, std::nullopt};
    const std::string text = detail::date_minute_text(now);
    std::vector<gfx::WrappedLine> lines =
        gfx::wrap_text(text, 88, skin.fonts, kSmallTextSize, detail::kWhite);
    // If wrapping gives no line, the cache still records the minute with an empty line, so the
    // wrapping is not tried again on each draw.
    if (!lines.empty()) cache.line = std::move(lines.front());
    state.date_line_cache = std::move(cache);
  }
  const std::optional<gfx::WrappedLine>& line = state.date_line_cache->line;
  if (!line) return;
  // Aligns the line's right end to x = 252 but never starts it left of 168. A width of 60 starts
  // at 192; a width of 100 would start at 152 and is moved to 168.
  const std::int64_t x = std::max<std::int64_t>(168, 252 - std::int64_t{line->width});
  detail::draw_line(bottom, *line, skin.fonts, kSmallTextSize, static_cast<std::int32_t>(x), 177,
                    88, 15);
}

// Gathers what the strip, buttons and date line depend on. The indicator is left out because it is
// drawn afresh over the kept pixels. The address of the texture's pixel data is compared as well
// as the surface's own, so a new buffer inside the same surface counts as a change.
ToolbarLook toolbar_look(const GameplayState& state, const Session& s, const Skin& skin,
                         const session::LocalDateTime& now) {
  ToolbarLook look;
  if (skin.ingame_tex) {
    look.texture = &*skin.ingame_tex;
    look.texture_pixels = skin.ingame_tex->pixels.data();
  }
  look.fonts = &skin.fonts;
  look.backlight = s.backlight_level;
  look.muted = s.audio->is_muted();
  look.highlight = state.toolbar_highlight;
  look.highlight_index = state.toolbar_highlight_index;
  look.year = now.year;
  look.month = now.month;
  look.day = now.day;
  look.hour = now.hour;
  look.minute = now.minute;
  return look;
}

// Whether the strip sets every pixel of its rows whatever was there: the plain fill does, and a
// texture's strip does when each of its pixels is opaque.
bool strip_covers_rows(const Skin& skin) {
  if (!skin.ingame_tex) return true;
  const gfx::Surface& tex = *skin.ingame_tex;
  const auto x0 = static_cast<std::uint32_t>(kStripSource.x);
  const auto y0 = static_cast<std::uint32_t>(kStripSource.y);
  const std::uint32_t w = kStripSource.w;
  const std::uint32_t h = kStripSource.h;
  // The loop below reads the texture directly, so the whole source area must lie inside it, which
  // takes at least 241 columns and 16 rows. A smaller texture counts as not covering.
  if (tex.width < x0 + w || tex.height < y0 + h ||
      tex.pixels.size() < std::size_t{tex.width} * tex.height) {
    return false;
  }
  for (std::uint32_t y = y0; y < y0 + h; ++y) {
    const std::uint32_t* row = tex.pixels.data() + std::size_t{y} * tex.width + x0;
    for (std::uint32_t x = 0; x < w; ++x) {
      if (row[x] >> 24 != 0xff) return false;
    }
  }
  return true;
}

// The toolbar on a screen-sized `bottom`, its strip, buttons and date line copied from `kept`
// while their look stays the same. The indicator lies left of the buttons and the date line, so
// drawing it last gives the pixels drawing it between the strip and the buttons gives.
void draw_toolbar_kept(GameplayState& state, const Session& s, gfx::Surface& bottom, Skin& skin,
                       bool wait_input_anim, const session::LocalDateTime& now, bool advance,
                       std::optional<ToolbarLayer>& kept) {
  const std::size_t first_pixel = static_cast<std::size_t>(kToolbarFirstRow) * kScreenWidth;
  const auto first = static_cast<std::ptrdiff_t>(first_pixel);
  const ToolbarLook look = toolbar_look(state, s, skin, now);
  // The size test makes sure the copy fills exactly the rows from the toolbar's first row to the
  // end of the surface.
  if (kept && kept->look == look && kept->pixels.size() + first_pixel == bottom.pixels.size()) {
    std::copy(kept->pixels.begin(), kept->pixels.end(), bottom.pixels.begin() + first);
  } else {
    kept.reset();
    draw_toolbar_strip(bottom, skin);
    // A strip with see-through pixels mixes with whatever the dialogue left below it, so its
    // result cannot be reused. This path keeps nothing and draws the indicator between the strip
    // and the buttons.
    if (!strip_covers_rows(skin)) {
      draw_indicator(state, s, bottom, skin, wait_input_anim, advance);
      draw_buttons(state, s, bottom, skin);
      draw_date_line(state, bottom, skin, now);
      return;
    }
    draw_buttons(state, s, bottom, skin);
    draw_date_line(state, bottom, skin, now);
    // The copy is taken before the indicator is drawn. Taken later, it would hold one frame of the
    // animation and show it under each following one.
    kept = ToolbarLayer{look, {bottom.pixels.begin() + first, bottom.pixels.end()}};
  }
  draw_indicator(state, s, bottom, skin, wait_input_anim, advance);
}

}  // namespace

gfx::Rect toolbar_button_rect(ToolbarButton button) {
  // The remainder keeps the index inside the table for a value outside the enum.
  return kButtons[static_cast<std::size_t>(button) % kButtons.size()].rect;
}

std::optional<ToolbarButton> toolbar_button_at(std::int32_t x) {
  for (std::uint8_t i = 0; i < kToolbarButtonCount; ++i) {
    const gfx::Rect& r = kButtons[i].rect;
    // The right edge is exclusive: x = 80 belongs to the second button, not the first. The gap
    // from 113 to 119 belongs to none. The sum is made in 64 bits so that it cannot overflow.
    if (x >= r.x && std::int64_t{x} < std::int64_t{r.x} + r.w) return static_cast<ToolbarButton>(i);
  }
  return std::nullopt;
}

namespace detail {

// Puts the indicator's present picture into one number, for comparing without drawing. The ranges
// do not overlap: a wait gives its alpha from 0 to 255, a delay gives 256 to 263, and no indicator
// gives -1. Mirrored frame 3 is 256 + 6 + 1 = 263. The order of the tests must match
// draw_indicator.
std::int32_t gameplay_indicator_look(const GameplayState& state, const Session& s,
                                     bool wait_input_anim, bool advance) {
  const std::int32_t c = indicator_count(state, advance);
  if (s.delay > 0) {
    return 256 + 2 * delay_indicator_frame(c) + (delay_indicator_mirrored(c) ? 1 : 0);
  }
  if (wait_indicator_shows(s)) return wait_input_anim ? wait_indicator_alpha(c) : kStillWaitAlpha;
  return -1;
}

void advance_gameplay_indicator(GameplayState& state, const Session& s) {
  const std::int32_t c = state.indicator_counter;
  state.indicator_last = c;
  // The counter falls back to 0 while no indicator shows, so the next one starts at its first
  // frame. Adding in unsigned arithmetic avoids signed overflow at the largest count.
  state.indicator_counter =
      indicator_shows(s) ? static_cast<std::int32_t>(counter_bits(c) + 1u) : 0;
}

}  // namespace detail

void finish_scene_transition(Session& session) {
  if (transition_runs(session)) gfx::finish_transition(session.scene);
}

std::uint8_t wait_indicator_alpha(std::int32_t counter) {
  // 64-bit product of the unsigned count: unchanged wherever the signed product fitted, and
  // 2^32 * 10 / 4 is a multiple of 512, so the pulse also runs on smoothly when the count wraps.
  const std::uint64_t p = ((std::uint64_t{counter_bits(counter)} * 10u) >> 2) % 512u;
  // One pulse is 512 units of p, about 205 steps. Count 0 gives a wave of 0, so v is 16 and alpha
  // rounds to 132; the peak, v = 31, gives 255 and the trough, v = 1, gives 8, so the dot never
  // vanishes.
  const double wave =
      std::clamp(15.0 * std::sin(static_cast<double>(p) * std::numbers::pi / 256.0), -15.0, 15.0);
  const double v = std::clamp(16.0 + wave, 1.0, 31.0);
  return static_cast<std::uint8_t>(std::clamp(std::round(255.0 * v / 31.0), 0.0, 255.0));
}

std::uint8_t delay_indicator_frame(std::int32_t counter) {
  // Each frame lasts 8 steps, and the four repeat after 32.
  return static_cast<std::uint8_t>((counter_bits(counter) >> 3) % 4u);
}

bool delay_indicator_mirrored(std::int32_t counter) {
  // Flips every 32 steps, once per round of the four frames, so the full cycle takes 64. Count 40
  // is frame 1, mirrored.
  return ((counter_bits(counter) >> 5) & 1u) != 0;
}

// The order matters: per-step state is refreshed first, then a touch on the toolbar, then the menu
// keys, then the story. A command or a pressed button returns before the story is stepped, so one
// press is not used twice.
GameplayCommand gameplay_input(GameplayState& state, Session& s, const InputState& in) {
  using namespace session;
  // Counted down before the story can set it again, so a skip made in this step keeps its full
  // number of steps for the coming draw.
  if (state.skip_cooldown > 0) --state.skip_cooldown;
  session::poll_audio(s);
  state.peek = is_held(in, kKeyL) && session::choice_is_open(s);
  state.toolbar_highlight = false;

  // Does not end the step: the story still sees the same input.
  if (is_new(in, kKeySelect)) raise_backlight(s);

  if (const std::optional<ToolbarButton> button = touched_button(in)) {
    state.toolbar_highlight = true;
    state.toolbar_highlight_index = static_cast<std::uint8_t>(*button);
    // A held touch keeps the button lit but acts only in the step it began; in later steps the
    // keys and the story go on as usual.
    if (is_new(in, kKeyTouch)) return press_toolbar_button(*button, s);
  }

  if (const std::optional<GameplayCommand> command = menu_keys(in, s)) return *command;

  if (session::step_story(s, in).skipped_to_choice) state.skip_cooldown = kSkipCooldownSteps;
  return GameplayCommand::None;
}

// Draws both screens. Pass `advance` for one draw per step and leave it off for repeated draws, or
// the indicator runs too fast.
void draw_gameplay(GameplayState& state, Session& s, gfx::Surface& top, gfx::Surface& bottom,
                   Skin& skin, bool wait_input_anim, const session::LocalDateTime& now,
                   bool advance) {
  gfx::copy_rect(top, s.scene.presented, {0, 0, kScreenWidth, base::kScreenHeight}, 0, 0);
  detail::draw_gameplay_bottom(state, s, bottom, skin, wait_input_anim, now, advance);
}

// Redraws as little of the bottom screen as it can and returns the rows it may have changed. The
// dialogue is left alone when its look is unchanged, partly redrawn when the text pane can manage
// that, and otherwise drawn in full. With `kept` and `pane`, the caller must hand back the same
// surface with its pixels untouched since the last call, as they describe what is already there.
detail::GameplayRows detail::draw_gameplay_bottom(
    GameplayState& state, Session& s, gfx::Surface& bottom, Skin& skin, bool wait_input_anim,
    const session::LocalDateTime& now, bool advance, std::optional<DialogueLook>* kept,
    std::optional<session::PaneDrawn>* pane, std::optional<ToolbarLayer>* toolbar) {
  const bool screen_sized = bottom.width == kScreenWidth && bottom.height == base::kScreenHeight;
  // The offsets below count in rows of kScreenWidth, so nothing is kept on a surface of another
  // size.
  const bool keeping = kept != nullptr && pane != nullptr && screen_sized;
  const DialogueLook look = dialogue_look(state, s, skin);
  // A partial redraw knows only the text pane, so it is ruled out while a choice list, the skip
  // overlay or a translation overlay is involved.
  const bool plain = !look.choice_shown && !look.skip_overlay &&
                     !session::translation_overlay_in_force(&s.translation);
  GameplayRows drawn{{0, bottom.height},
                     {static_cast<std::uint32_t>(kToolbarFirstRow), base::kScreenHeight}};
  std::optional<base::RowSpan> again;
  // The dialogue pixels already on the surface are right, so its span of changed rows is empty.
  if (keeping && *kept == look) {
    drawn.dialogue = {};
  } else if (keeping && plain && pane->has_value() &&
             (again = session::draw_text_pane_again(s.text_pane, bottom, s.fonts, **pane))) {
    drawn.dialogue = *again;
    *kept = look;
  } else {
    if (keeping) {
      // Forgotten before drawing, so that if the check further down fails, the next call draws in
      // full instead of trusting an outdated description.
      kept->reset();
      pane->reset();
    }
    // The toolbar rows as they were, to learn whether the dialogue drew into them: a toolbar
    // drawn alone would then miss what the dialogue leaves there.
    const std::size_t toolbar_first = static_cast<std::size_t>(kToolbarFirstRow) * kScreenWidth;
    std::vector<std::uint32_t> toolbar_before;
    if (keeping) {
      toolbar_before.assign(bottom.pixels.begin() + static_cast<std::ptrdiff_t>(toolbar_first),
                            bottom.pixels.end());
    }

    draw_dialogue(state, s, bottom, skin);
    if (state.skip_cooldown > 0 && skin.skipload_bg) {
      gfx::blit_with_opacity(bottom, *skin.skipload_bg, {0, 0, kScreenWidth, base::kTextAreaHeight},
                             0, 0, kSkipOverlayOpacity);
    }

    // Only a dialogue that left the toolbar rows as they were may be kept. If it changed them,
    // both records stay empty and the next call draws everything again.
    if (keeping && std::equal(toolbar_before.begin(), toolbar_before.end(),
                              bottom.pixels.begin() + static_cast<std::ptrdiff_t>(toolbar_first))) {
      *kept = look;
      if (plain) *pane = session::describe_text_pane(s.text_pane, bottom);
    }
  }

  // The toolbar comes after the dialogue on every path, even when the dialogue was left alone,
  // since the indicator and the clock can change by themselves.
  if (screen_sized && toolbar != nullptr) {
    draw_toolbar_kept(state, s, bottom, skin, wait_input_anim, now, advance, *toolbar);
  } else {
    draw_toolbar_strip(bottom, skin);
    draw_indicator(state, s, bottom, skin, wait_input_anim, advance);
    draw_buttons(state, s, bottom, skin);
    draw_date_line(state, bottom, skin, now);
  }
  return drawn;
}

}  // namespace mirn::app
