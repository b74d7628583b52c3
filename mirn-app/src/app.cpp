/*
 * Drives the application one step at a time: app_update gives the input to the top screen of a
 * stack, redraws two working surfaces, one for each half of the display, and write_host_frame
 * turns what they show into RGBA bytes. Opening a novel builds a session and leaving it saves and
 * drops that session; both paths reset or abandon the screen stack. Remembered looks, stamps and
 * row sets let quiet steps and unchanged rows be skipped, so code that changes the picture outside
 * a step has to call mark_drawn_state_changed. Once a frame is written, note_host_frame_written
 * must run before the next redraw, or changed rows keep adding up against the older frame.
 */
#include "mirn/app/app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "app_deps.hpp"
#include "mirn/app/gameplay.hpp"
#include "mirn/app/novel_select.hpp"
#include "mirn/app/save_load_menu.hpp"
#include "mirn/app/settings_menu.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/gfx/pixels/image_cache.hpp"
#include "mirn/gfx/pixels/scene.hpp"
#include "mirn/gfx/text/fallback.hpp"
#include "mirn/gfx/text/font.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/global_vars.hpp"
#include "mirn/session/log.hpp"
#include "mirn/vfs/archive.hpp"
#include "mirn/vfs/paths.hpp"
#include "novel_opening.hpp"

namespace mirn::app {

namespace fs = std::filesystem;

namespace {

// Pixel words carry alpha in their top byte, so in little-endian memory this one lies as 00 00 00
// ff: black in R, G, B with full alpha last.
constexpr std::uint32_t kOpaqueBlack = 0xff000000u;

// The player's settings, kept in the save root.
constexpr std::string_view kConfigFileName = "config.ini";

// The error_code overload turns a failed lookup into false instead of an exception, so an absent
// path and an unreadable one give the same answer here.
bool is_existing_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Screen make_about_screen() { return Screen{AboutState{}}; }

Screen make_novel_list_screen(const App& app) { return Screen{new_novel_select(app.novels)}; }

// Transitions start from what the screens show.
void push(App& app, Screen screen, TransitionKind kind) {
  // The shown surfaces are the composed outputs while the last redraw mixed a transition. A screen
  // pushed halfway through one therefore starts from the mixed picture, not from the finished one.
  push_screen(app.screens, std::move(screen), kind, shown_top(app), shown_bottom(app));
}

void pop(App& app, TransitionKind kind) {
  (void)pop_screen(app.screens, kind, shown_top(app), shown_bottom(app));
}

void replace_all(App& app, Screen screen) {
  replace_all_screens(app.screens, std::move(screen), shown_top(app), shown_bottom(app));
}

// The empty check comes first because back() on an empty vector is undefined. An empty stack
// matches no kind.
bool top_is(const App& app, ScreenKind kind) {
  return !app.screens.screens.empty() && app.screens.screens.back().kind() == kind;
}

// Menus opened over gameplay start with the story's images and sound effect released.
void prepare_menu(session::Session& session) {
  gfx::image_cache_clear(session.scene.image_cache);
  session.audio->stop_sound();
}

// Needs an open session, which is dereferenced unchecked here and in push_save_load_menu. The
// callers test app.session before they get this far.
void push_settings_menu(App& app) {
  prepare_menu(*app.session);
  push(app, Screen{new_settings_menu(app.session->text_pane, app.preferences)},
       TransitionKind::FadeBottom);
}

void push_save_load_menu(App& app, SaveLoadMode mode) {
  prepare_menu(*app.session);
  push(app, Screen{new_save_load_menu(mode, detail::list_slots(*app.session))},
       TransitionKind::FadeBottom);
}

// A failure that the player caused in a menu: into the story's log and back to the runtime.
void report_core_error(App& app, UpdateResult& result, std::string message) {
  if (app.session) {
    session::log_record(app.session->log_ring, session::DebugLevel::Error, session::kTargetCore,
                        message);
  }
  // The log call above needs the text, so the move into the result comes last. Without a session
  // the message still reaches the caller this way.
  result.messages.push_back(std::move(message));
}

void confirm_slot(App& app, UpdateResult& result, ConfirmAnswer answer, std::uint16_t slot,
                  const LocalDateTime& now) {
  // Takes off the confirm dialog, whose state held the answer and the slot. Both arrive here by
  // value, so they outlive it.
  pop(app, TransitionKind::None);
  if (app.session) {
    const bool saving = answer == ConfirmAnswer::SaveSlot;
    auto done =
        saving ? detail::save_slot(*app.session, slot, now) : detail::load_slot(*app.session, slot);
    if (!done) {
      report_core_error(
          app, result,
          saving ? fmt::format("Failed to save slot {:02}: {}", slot, done.error().message())
                 : fmt::format("Failed to load slot {:02}: {}", slot, done.error().message()));
    }
  }
  // The second pop closes the save and load menu that lay under the dialog. It runs after a
  // failure too: the failure is reported, and the player is not held in the menu.
  pop(app, TransitionKind::FadeBottom);
}

void update_top_screen(App& app, const InputState& input, const LocalDateTime& now,
                       UpdateResult& result) {
  // A reference into the stack's own storage, which a push, a pop or a replacement can invalidate.
  // Each case therefore reads its answer out of `top` first and does not touch `top` again after
  // changing the stack.
  Screen& top = app.screens.screens.back();
  switch (top.kind()) {
    case ScreenKind::NovelSelect: {
      const auto answer = novel_select_input(std::get<NovelSelectState>(top.state), input);
      if (answer.answer == NovelSelectAnswer::OpenAbout) {
        push(app, make_about_screen(), TransitionKind::Slide);
      } else if (answer.answer == NovelSelectAnswer::Launch && answer.index < app.novels.size()) {
        NovelEntry entry = app.novels[answer.index];
        // Kept apart because open_novel takes the entry over, and the failure message still needs
        // the name afterwards.
        std::string name = entry.folder_name;
        auto opened = open_novel(app, std::move(entry));
        if (!opened) {
          result.messages.push_back(
              fmt::format("Failed to launch novel '{}': {}", name, opened.error().message()));
        }
      }
      return;
    }
    case ScreenKind::About:
      if (about_input(std::get<AboutState>(top.state), input)) pop(app, TransitionKind::Slide);
      return;
    case ScreenKind::Gameplay: {
      if (!app.session) return;
      const auto command = gameplay_input(std::get<GameplayState>(top.state), *app.session, input);
      switch (command) {
        case GameplayCommand::OpenSettings:
          push_settings_menu(app);
          break;
        case GameplayCommand::OpenSaveMenu:
          push_save_load_menu(app, SaveLoadMode::Save);
          break;
        case GameplayCommand::OpenLoadMenu:
          push_save_load_menu(app, SaveLoadMode::Load);
          break;
        case GameplayCommand::Screenshot:
          // Raises a flag and nothing more; app_update acts on it after the redraw, so that the
          // step's own picture is finished by then.
          app.screenshot_requested = true;
          break;
        case GameplayCommand::None:
          break;
      }
      return;
    }
    case ScreenKind::SettingsMenu: {
      if (!app.session) return;
      session::Session& s = *app.session;
      const auto answer = settings_menu_input(
          std::get<SettingsMenuState>(top.state),
          SettingsTargets{s.text_pane, s.choice, s.fonts, *s.audio}, input, app.preferences);
      if (answer == SettingsAnswer::Leave) {
        // The menu closes whether or not the file could be written. A failure is reported, and
        // app.preferences keeps its values in memory.
        if (auto saved = save_config(app); !saved) {
          report_core_error(app, result,
                            fmt::format("Failed to save config.ini: {}", saved.error().message()));
        }
        pop(app, TransitionKind::FadeBottom);
      } else if (answer == SettingsAnswer::ExitGame) {
        // Leaving takes two steps: this dialog opens over the settings menu, and its LeaveNovel
        // answer calls leave_novel in a later update. The slot 0 is a filler that the LeaveNovel
        // branch does not read.
        push(app, Screen{new_confirm_dialog(ConfirmAction::LeaveNovel, 0)}, TransitionKind::None);
      }
      return;
    }
    case ScreenKind::SaveLoadMenu: {
      const auto answer = save_load_menu_input(std::get<SaveLoadMenuState>(top.state), input);
      if (answer.answer == SaveLoadAnswer::Close) {
        pop(app, TransitionKind::FadeBottom);
      } else if (answer.answer == SaveLoadAnswer::Choose) {
        push(app, Screen{new_confirm_dialog(confirm_action_for(answer.mode), answer.slot)},
             TransitionKind::None);
      }
      return;
    }
    case ScreenKind::ConfirmDialog: {
      const auto answer = confirm_dialog_input(std::get<ConfirmDialogState>(top.state), input);
      switch (answer.answer) {
        case ConfirmAnswer::Nothing:
          break;
        case ConfirmAnswer::Cancel:
          pop(app, TransitionKind::None);
          break;
        case ConfirmAnswer::SaveSlot:
        case ConfirmAnswer::LoadSlot:
          confirm_slot(app, result, answer.answer, answer.slot, now);
          break;
        case ConfirmAnswer::LeaveNovel:
          leave_novel(app, result);
          break;
      }
      return;
    }
  }
}

// The last component of a novel folder's path as the file system spells it, or none when the
// path ends in no ordinary name.
std::optional<fs::path> last_component(const fs::path& folder) {
  // Skipping empty parts deals with a trailing slash: "novels/foo/" splits into "novels", "foo"
  // and an empty part, and gives "foo". Because the path is normalized first, "a/b/.." gives "a",
  // while "/" and ".." give none.
  std::optional<fs::path> last;
  for (const auto& part : folder.lexically_normal()) {
    if (!part.empty()) last = part;
  }
  if (!last || *last == "." || *last == ".." || *last == "/") return std::nullopt;
  return last;
}

// Whether the application's translation store holds anything a new session should start with.
bool translation_store_in_use(const session::TranslationState& t) {
  return t.enabled || !t.dialogue_table.empty() || !t.strings_table.empty() ||
         !t.fonts.font_dirs.empty() || !t.fonts.font_files.empty() || t.fonts.custom_font ||
         t.fonts.translation_font;
}

// Surfaces of different sizes are left alone, since a flat copy would shift the rows or run past
// the end of `dst`.
void copy_pixels(gfx::Surface& dst, const gfx::Surface& src) {
  if (dst.width != src.width || dst.height != src.height) return;
  std::copy(src.pixels.begin(), src.pixels.end(), dst.pixels.begin());
}

bool same_size(const gfx::Surface& a, const gfx::Surface& b) {
  return a.width == b.width && a.height == b.height;
}

// The scene into the top working surface, unless it holds that scene's pixels already; the
// rows that changed.
RowSpan copy_scene_to_top(App& app, bool gameplay) {
  const gfx::Scene& scene = app.session->scene;
  const bool whole = same_size(app.top_surface, scene.presented);
  // Same size and same stamp mean that the pixels are already here. The empty span tells redraw
  // that no top row has changed.
  if (whole && app.top_surface_scene == scene.presented_stamp) return {};
  RowSpan copied{0, app.top_surface.height};
  const gfx::Surface& from = scene.presented;
  // The row copies below work with full-screen offsets, so they need both pixel vectors to be
  // complete: the right width and height and width times height words. Anything else goes to the
  // more general copies further down.
  const bool plain = whole && from.width == base::kScreenWidth &&
                     from.height == base::kScreenHeight &&
                     from.pixels.size() == std::size_t{from.width} * from.height &&
                     app.top_surface.pixels.size() == from.pixels.size();
  // A stamp of 0 stands for contents that match no known scene. Example: the surface was filled at
  // stamp 7, and the scene is now at 8 with presented_since 7 and rows 100 to 140, so those 40
  // rows are copied. Had the surface been at 6, a change would have been missed in between, and
  // the next branch compares the whole picture instead.
  if (gameplay && plain && app.top_surface_scene != 0 &&
      app.top_surface_scene == scene.presented_since && scene.presented_rows.last <= from.height) {
    // The surface holds the scene's previous pixels: only the rows the scene changed since
    // differ, and the scene measured their span exactly.
    copied = scene.presented_rows;
    gfx::copy_rect(
        app.top_surface, from,
        {0, static_cast<std::int32_t>(copied.first), from.width, copied.last - copied.first}, 0,
        static_cast<std::int32_t>(copied.first));
  } else if (gameplay && plain) {
    // A new scene often shows what the screen shows already (a transition ending where it
    // stood): the rows that match need no writing to the frame.
    copied = *gfx::copy_differing_rows(app.top_surface, from);
  } else if (gameplay) {
    gfx::copy_rect(app.top_surface, scene.presented,
                   {0, 0, base::kScreenWidth, base::kScreenHeight}, 0, 0);
  } else {
    copy_pixels(app.top_surface, scene.presented);
  }
  // After a copy between unequal sizes the surface is not a faithful image of the scene, so it
  // gets 0, which the partial copy above refuses to build on.
  app.top_surface_scene = whole ? scene.presented_stamp : 0;
  return copied;
}

// The alpha byte of an RGBA pixel word, whatever the machine's byte order.
constexpr auto kAlphaByte = std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{0, 0, 0, 255});

// `count` pixels as RGBA bytes; with `opaque`, every alpha byte is 255.
void put_pixels(std::uint8_t* out, const std::uint32_t* src, std::size_t count, bool opaque) {
  if (!opaque) {
    // A plain memory copy yields R, G, B, A order because of how the words lie in little-endian
    // memory, which the static_assert further down insists on.
    std::memcpy(out, src, count * 4);
    return;
  }
  gfx::write_opaque_bytes(out, src, count);
}

// Zero bytes; with `opaque`, every whole pixel among them gets alpha 255.
void put_blank(std::uint8_t* out, std::size_t bytes, bool opaque) {
  std::memset(out, 0, bytes);
  if (!opaque) return;
  // The bound keeps the last write inside the buffer: with 10 bytes, pixels at 0 and 4 get their
  // alpha and the 2 bytes left over stay zero.
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(out + i, &kAlphaByte, 4);
}

// Fills exactly `bytes` bytes of one output row, whatever the surface offers. A row below the
// surface comes out blank, and a surface narrower than the space is padded on the right, so
// join_screens can set screens of different heights side by side without gaps of old data.
void append_surface_rows(std::uint8_t* out, const gfx::Surface& s, std::uint32_t row,
                         std::size_t bytes, bool opaque) {
  if (row >= s.height) {
    put_blank(out, bytes, opaque);
    return;
  }
  const std::size_t have = static_cast<std::size_t>(s.width) * 4;
  const std::size_t n = std::min(have, bytes);
  put_pixels(out, s.pixels.data() + static_cast<std::size_t>(row) * s.width, n / 4, opaque);
  if (n < bytes) put_blank(out + n, bytes - n, opaque);
}

void copy_surface_bytes(const gfx::Surface& s, std::uint8_t* out, bool opaque) {
  put_pixels(out, s.pixels.data(), s.pixels.size(), opaque);
}

// Rows found one by one, in order, added to a set a run at a time (adding each row alone costs
// more than the rows' copy).
class RowRuns {
 public:
  explicit RowRuns(RowSet& set) : set_(set) {}
  // Hands over the run still open when the object goes away. A caller that returns the set itself
  // has to flush earlier, as write_changed_rows does.
  ~RowRuns() { flush(); }
  RowRuns(const RowRuns&) = delete;
  RowRuns& operator=(const RowRuns&) = delete;
  void add(std::uint32_t row) {
    // Rows must come in rising order for runs to form. Rows 3, 4, 5 and 9 give the set two spans,
    // 3 to 6 and 9 to 10, with the end not included.
    if (!run_.empty() && run_.last == row) {
      ++run_.last;
      return;
    }
    flush();
    run_ = {row, row + 1};
  }
  void flush() {
    // The run may be empty here, as it is when the very first row is added or when flush runs
    // twice, so RowSet::add has to accept an empty span.
    set_.add(run_);
    run_ = {};
  }

 private:
  RowSet& set_;
  RowSpan run_;
};

// Writes the rows of the frame (one screen after the other, each `width` pixels wide) that may
// have changed, and copies from `previous` the other rows in `stale`, so that `buffer` equals
// `previous` but for the rows returned. The rows written are compared with `previous` until one
// differs: the frame has changed then, and every row written after it counts as differing
// (reading `previous` for them would tell nothing the caller needs).
RowSet write_changed_rows(std::uint8_t* buffer, const std::uint8_t* previous,
                          const gfx::Surface& top, const gfx::Surface* bottom,
                          const RowSet& changed, const RowSet& stale) {
  // The top screen's width serves as the row length for both screens. The caller passes a bottom
  // surface only when its width is the same.
  const std::size_t width = top.width;
  const std::size_t bytes = width * 4;
  const RowSpan touched = changed.bounds().joined(stale.bounds());
  const std::uint32_t rows = top.height + (bottom != nullptr ? bottom->height : 0);
  RowSet differs;
  RowRuns found(differs);
  bool frame_changed = false;
  // The row limit keeps a span that reaches past the frame from reading beyond the surfaces or
  // writing beyond the buffer.
  for (std::uint32_t row = touched.first; row < std::min(touched.last, rows); ++row) {
    std::uint8_t* out = buffer + row * bytes;
    const std::uint8_t* before = previous + row * bytes;
    // Changed is tested before stale, so a row in both sets gets its new pixels. With changed rows
    // 10 to 20 and stale rows 15 to 30, rows 10 to 19 come from the surfaces and rows 20 to 29
    // from `previous`. Rows in neither set are not touched, because `buffer` already agrees with
    // `previous` there.
    if (changed.holds(row)) {
      const std::uint32_t* from = row < top.height
                                      ? top.pixels.data() + row * width
                                      : bottom->pixels.data() + (row - top.height) * width;
      if (frame_changed) {
        gfx::write_opaque_bytes(out, from, width);
        found.add(row);
      } else if (!gfx::write_opaque_bytes_compare(out, from, width, before)) {
        frame_changed = true;
        found.add(row);
      }
    } else if (stale.holds(row)) {
      // This row is the same on the screens as in the previous frame; it is just `buffer` that
      // missed it, so it is brought up to date without counting as a difference.
      std::memcpy(out, before, bytes);
    }
  }
  // The last run has to be in the set before the return. `found` is destroyed after the return
  // value is made, which is too late if the set is moved out.
  found.flush();
  return differs;
}

}  // namespace

// On a big-endian machine the same words would lie in memory as A, B, G, R, and the raw copies in
// put_pixels would swap the channels.
static_assert(std::endian::native == std::endian::little,
              "frames are handed out as the pixels' memory bytes R, G, B, A");

// Working surfaces and outputs all start as full-size opaque black, so the shown surfaces can be
// read, and a frame written, before the first redraw. The audio factory is kept because open_novel
// passes it on for each session it opens.
App::App(audio::AudioPortFactory factory)
    : translation(session::new_translation_state()),
      top_surface(gfx::surface_new_filled(base::kScreenWidth, base::kScreenHeight, kOpaqueBlack)),
      bottom_surface(
          gfx::surface_new_filled(base::kScreenWidth, base::kScreenHeight, kOpaqueBlack)),
      top_output(gfx::surface_new_filled(base::kScreenWidth, base::kScreenHeight, kOpaqueBlack)),
      bottom_output(gfx::surface_new_filled(base::kScreenWidth, base::kScreenHeight, kOpaqueBlack)),
      audio_port_factory(std::move(factory)) {}

// ---- per-step update ----------------------------------------------------------------------

namespace {

// Held buttons count as input too, so steps are not skipped while a key stays down, even if
// nothing was newly pressed.
bool input_is_empty(const InputState& in) {
  return in.pressed == 0 && in.held == 0 && in.repeat == 0 && !in.touch_down;
}

// Whether the top screen, given no input, stays as it is: no transition runs and nothing on it
// moves by itself. Every screen's input step is then the same each time, so after one such
// step its state no longer changes.
bool screens_stand_still(const App& app) {
  // A running transition changes the picture at each step, whatever the screen under it does.
  if (app.screens.transition) return false;
  if (app.screens.screens.empty()) return true;
  const Screen& top = app.screens.screens.back();
  switch (top.kind()) {
    case ScreenKind::Gameplay: {
      if (!app.session) return true;
      const session::Session& s = *app.session;
      // The scene's transition, the delay and its indicator, the skip overlay counting down,
      // the text history gliding on after a drag and a skip to the next choice all move.
      return !gfx::transition_running(s.scene) && s.delay == 0 &&
             std::get<GameplayState>(top.state).skip_cooldown == 0 &&
             s.text_pane.drag_velocity == 0 && !s.quickread_active;
    }
    case ScreenKind::SaveLoadMenu:
      return false;  // the selected slot pulses
    case ScreenKind::NovelSelect:
    case ScreenKind::About:
    case ScreenKind::SettingsMenu:
    case ScreenKind::ConfirmDialog:
      return true;
  }
  // A kind outside the cases above counts as moving, which costs a redraw but cannot leave an old
  // picture standing.
  return false;
}

// Gathers the values that a quiet screen is drawn from, so that app_update can compare them with
// those of the last redraw. A screen that starts to draw from a new value needs that value added
// here, or a mark_drawn_state_changed call wherever it changes; otherwise a step may be skipped
// although the picture is out of date.
DrawnState drawn_state(const App& app, const LocalDateTime& now, bool advancing) {
  DrawnState d;
  d.screen_count = app.screens.screens.size();
  if (!app.screens.screens.empty()) d.top = app.screens.screens.back().kind();
  d.clock_minute = now;
  // With the seconds cleared, 12:30:05 and 12:30:59 compare equal, so the clock forces a redraw
  // once a minute and not once a second.
  d.clock_minute.second = 0;
  if (!app.session) return d;
  const session::Session& s = *app.session;
  d.session = &s;
  d.story_steps = s.step_count;
  d.reveal = s.text_pane.reveal;
  d.pane_scroll = s.text_pane.scroll;
  d.choice_open = s.choice.active;
  d.choice_selected = s.choice.selected;
  d.choice_scroll = s.choice.scroll;
  d.backlight = s.backlight_level;
  d.muted = s.audio->is_muted();
  if (d.top == ScreenKind::Gameplay) {
    const auto& state = std::get<GameplayState>(app.screens.screens.back().state);
    d.indicator =
        detail::gameplay_indicator_look(state, s, app.preferences.wait_input_anim, advancing);
    d.peek = state.peek;
    d.toolbar_highlight = state.toolbar_highlight;
    d.toolbar_highlight_index = state.toolbar_highlight_index;
  }
  return d;
}

// The bookkeeping of a step's redraw without drawing: the indicator counts the step.
void keep_drawn(App& app) {
  // Without this a skipped step would not be counted, and the indicator would stand still for as
  // long as redraws are skipped.
  if (app.session && top_is(app, ScreenKind::Gameplay)) {
    detail::advance_gameplay_indicator(std::get<GameplayState>(app.screens.screens.back().state),
                                       *app.session);
  }
}

}  // namespace

// Runs in a fixed order: transition, input, drawing, screenshot. Skipping the drawing needs an
// earlier step that was also quiet and was drawn in full, so a screen that falls silent gets one
// more redraw before steps are skipped. The input step itself runs in both cases, as long as there
// is a screen.
UpdateResult app_update(App& app, const InputState& input, const LocalDateTime& now) {
  UpdateResult result;
  app.screenshot_requested = false;
  // Tested before the transition advances. If the transition ends in this very step, the step does
  // not count as still, and the redraw that shows the working surfaces again takes place.
  const bool still = input_is_empty(input) && screens_stand_still(app);
  const bool settled = app.drawn_settled && still;
  advance_transition(app.screens);
  if (!app.screens.screens.empty()) update_top_screen(app, input, now, result);
  // Asked a second time because the input step, which also runs with empty input, may have set
  // something moving. The comparison then catches values that changed without any movement.
  if (settled && screens_stand_still(app) && drawn_state(app, now, true) == app.drawn) {
    keep_drawn(app);
  } else {
    redraw(app, now, true);
    // Comes after redraw, which clears the flag. It becomes true when the step was still both
    // before and after its input was handled.
    app.drawn_settled = still && screens_stand_still(app);
  }
  // Counted after the drawing, so whoever sees the new count finds this step's picture on the
  // surfaces.
  if (app.screenshot_requested) {
    capture_screenshot(app);
    app.screenshot_requested = false;
  }
  return result;
}

// ---- novels -------------------------------------------------------------------------------

std::expected<vfs::Vfs, vfs::VfsError> open_novel_vfs(const fs::path& folder,
                                                      std::optional<fs::path> save_folder,
                                                      std::optional<fs::path> log_folder) {
  // Checked up front, so that a wrong path gives an error naming the folder.
  if (!is_existing_dir(folder)) {
    return std::unexpected(vfs::VfsError::not_found(
        fmt::format("novel directory does not exist: '{}'", folder.string())));
  }
  std::array<std::optional<vfs::CategoryArchive>, 4> archives;
  for (const auto category : vfs::kArchiveCategories) {
    auto opened = vfs::open_novel_archive(folder, category);
    // An empty result leaves the category without an archive, and the loop goes on. A result that
    // holds an error ends the opening, so a novel is not started with one of its archives
    // unreadable.
    if (!opened) continue;
    if (!*opened) return std::unexpected(std::move(opened->error()));
    // The category's numeric value is the index, so the enumerators have to stay below the array's
    // size of 4.
    archives[static_cast<std::size_t>(category)] = std::move(**opened);
  }
  return vfs::Vfs(folder, std::move(archives), std::move(save_folder), std::move(log_folder));
}

namespace {

// Whether a folder named `name` in the save root would stand where the save root keeps a file
// of its own: config.ini, the log file (there when the host makes the cache root the save root)
// and the temporary files their atomic writes make beside them (".{name}.{pid}.{n}.tmp"). Case
// is ignored, as a case-insensitive file system would.
bool is_save_root_file_name(std::string_view name) {
  for (const std::string_view own : {kConfigFileName, vfs::kLogFileName}) {
    if (vfs::equals_ignore_ascii_case(name, own)) return true;
    const std::string temp_start = fmt::format(".{}.", own);
    constexpr std::string_view kTempEnd = ".tmp";
    // The length test keeps the start and the end from sharing a dot. ".config.ini." has 12
    // characters and ".tmp" has 4, so a match needs at least 16: ".config.ini.41.2.tmp" qualifies,
    // while ".config.ini.tmp" with its 15 does not.
    if (name.size() >= temp_start.size() + kTempEnd.size() &&
        vfs::strip_prefix_ignore_case(name, temp_start) &&
        vfs::equals_ignore_ascii_case(name.substr(name.size() - kTempEnd.size()), kTempEnd)) {
      return true;
    }
  }
  return false;
}

// Saves made while a novel named like one of the save root's files still saved under that
// name sit in a folder standing in the file's place: they move to the escaped folder, unless
// that exists already. A failed move leaves them where they are.
void move_saves_out_of_the_way(const fs::path& save_root, const NovelEntry& entry,
                               const fs::path& folder) {
  const auto name = last_component(entry.path);
  if (!name) return;
  const fs::path old = save_root / *name;
  // For an ordinary name the two paths are equal, and there is nothing to move. They differ when
  // novel_save_folder has escaped the name.
  if (old == folder) return;
  std::error_code ec;
  // symlink_status does not follow links. A link in the old place is therefore not taken for a
  // folder and moved, and a dangling link in the new place still counts as something that exists.
  if (!fs::is_directory(fs::symlink_status(old, ec)) || fs::exists(fs::symlink_status(folder, ec)))
    return;
  fs::rename(old, folder, ec);
}

}  // namespace

std::optional<fs::path> novel_save_folder(const std::optional<fs::path>& save_root,
                                          const NovelEntry& entry) {
  if (!save_root) return std::nullopt;
  // The raw bytes of the folder's name, not folder_name: a name that is not valid UTF-8 has
  // an empty folder_name, and all such novels would otherwise share the save root itself.
  const auto name = last_component(entry.path);
  // A path such as "/" or ".." offers no name to use, so the saves go straight into the save root.
  if (!name) return *save_root;
  // A novel's saves must neither block the save root's own files nor be blocked by them: a
  // folder named like one of them saves under that name with its first byte written as "%XX"
  // (config.ini -> %63onfig.ini). Every other novel keeps its folder's name as it is.
  const std::string& text = name->native();
  if (is_save_root_file_name(text)) {
    // Example for a temporary file's name: the leading dot of ".config.ini.41.2.tmp" is byte 2E,
    // so the folder becomes "%2Econfig.ini.41.2.tmp". The rest of the name is kept byte for byte.
    return *save_root / fmt::format("%{:02X}{}", static_cast<unsigned char>(text.front()),
                                    std::string_view(text).substr(1));
  }
  return *save_root / *name;
}

namespace {

// The host's skin folder when it is a folder, else the folder `name` names under the game
// root's "skins" folder when that is one.
std::optional<fs::path> skin_dir_named(const App& app, std::optional<std::string_view> name) {
  // The host's folder wins over the name. If it has been set but does not exist, the search goes
  // on to the named skin instead of failing.
  if (app.custom_skin_dir && is_existing_dir(*app.custom_skin_dir)) return app.custom_skin_dir;
  if (app.game_root && name) {
    auto named = vfs::resolve_skin_dir(*app.game_root, *name);
    if (named && is_existing_dir(*named)) return named;
  }
  return std::nullopt;
}

SkinSources skin_sources(const App& app, const std::optional<fs::path>& novel_folder) {
  return detail::skin_sources_named(app, novel_folder, app.preferences.skin);
}

}  // namespace

std::optional<fs::path> configured_skin_dir(const App& app) {
  return skin_dir_named(app, app.preferences.skin);
}

namespace detail {

SkinSources skin_sources_named(const App& app, const std::optional<fs::path>& novel_folder,
                               std::optional<std::string_view> skin_name) {
  SkinSources sources;
  sources.game_root = app.game_root;
  sources.skin_dir = skin_dir_named(app, skin_name);
  // The root is recorded when the folder was found by name under the game root. The host's own
  // folder may lie anywhere, so it gets no root.
  if (sources.skin_dir && sources.skin_dir != app.custom_skin_dir) {
    sources.skin_root = app.game_root;
  }
  if (novel_folder) {
    sources.novel_skin_dir = vfs::skin_subdir(*novel_folder);
    sources.novel_root = novel_folder;
  }
  sources.custom_font = app.custom_font;
  sources.fallback_font_files = app.fallback_font_files;
  return sources;
}

std::expected<void, session::EngineError> open_novel_session(App& app, NovelEntry entry,
                                                             NovelOpening opening) {
  // Marked before the outcome is known. If the novel's files cannot be opened, the function
  // returns with the old session, skin and screens still in place, and the next step simply draws
  // them again.
  mark_drawn_state_changed(app);
  auto novel_vfs = open_novel_vfs(entry.path, std::move(opening.save_folder), app.cache_root);
  if (!novel_vfs) return std::unexpected(session::EngineError::vfs(std::move(novel_vfs.error())));
  novel_vfs->flushes = app.flushes;

  const SkinSources sources = skin_sources_named(app, entry.path, opening.skin_name);
  app.skin = load_skin(sources);
  gfx::FontSet fonts = load_novel_fonts(*novel_vfs, sources);
  auto player = std::move(opening.audio)();

  session::SessionConfig config;
  const auto clamp_size = [](std::uint8_t v) -> std::uint8_t {
    return std::clamp<std::uint8_t>(v, 6, 24);
  };
  config.seed = app.session_seed;
  // 0 means not set: the player's size goes first, then the novel's, then 12. A preference of 0
  // with a novel size of 30 gives 24, and a preference of 4 gives 6, whatever the novel asks for.
  config.font_size = app.preferences.font_size != 0 ? clamp_size(app.preferences.font_size)
                     : entry.font_size != 0         ? clamp_size(entry.font_size)
                                                    : 12;
  config.text_speed = app.preferences.text_speed;
  config.sound_volume = app.preferences.sound_volume;
  config.music_volume = app.preferences.music_volume;
  config.debug_level = app.preferences.debug_level;
  config.background_colour = app.skin.settings.background_color;
  config.text_colour = app.skin.settings.text_color;
  config.active_text_colour = app.skin.settings.active_text_color;
  // The move comes after the reads of entry.path and entry.font_size above, which would otherwise
  // find an emptied entry.
  config.novel = std::move(entry);

  auto created =
      session::create_session(std::move(*novel_vfs), std::move(player), std::move(fonts), config);
  // Sessions come and go while the application's store stays, so the new session starts from a
  // snapshot of it. Later submissions are applied to both, as apply_translation_json shows.
  if (translation_store_in_use(app.translation)) {
    created->translation = session::snapshot_translation_state(app.translation);
    session::refresh_choice_translation(*created);
  }
  // Silences the outgoing session before it is replaced. Up to this point it was untouched, so a
  // failed opening did not interrupt its music.
  if (app.session) app.session->audio->stop_all();
  app.session = std::move(created);
  app.in_game = true;
  // Has to follow the assignment of app.session, because it collects the address of that session's
  // fonts.
  read_fonts_ahead(app);
  replace_all(app, Screen{GameplayState{}});
  return {};
}

}  // namespace detail

std::expected<void, session::EngineError> open_novel(App& app, NovelEntry entry) {
  std::optional<fs::path> save_folder = novel_save_folder(app.save_root, entry);
  // Done before the session is opened, so that saves from the old place are already in the folder
  // that the session will use. It also needs the entry's path, which the call below moves away.
  if (save_folder) move_saves_out_of_the_way(*app.save_root, entry, *save_folder);
  return detail::open_novel_session(
      app, std::move(entry),
      {std::move(save_folder), app.preferences.skin, app.audio_port_factory});
}

// A failed save is added to the messages and does not stop the leaving: the session is dropped in
// either case. The global variables have to be written while the session still exists, since they
// live in it.
void leave_novel(App& app, UpdateResult& result) {
  mark_drawn_state_changed(app);
  if (auto saved = save_config(app); !saved) {
    result.messages.push_back(
        fmt::format("Failed to save config.ini: {}", saved.error().message()));
  }
  if (app.session) {
    session::Session& s = *app.session;
    if (auto saved =
            session::save_global_vars(s.vfs, s.vars.global, s.global_file, s.save_generation);
        !saved) {
      result.messages.push_back(
          fmt::format("Failed to save global.sav: {}", saved.error().message()));
    }
    // In library mode the mixer outlives the session: its music must not play on over the
    // novel list.
    s.audio->stop_all();
    s.quit_requested = true;
  }
  app.session.reset();

  // With a single novel there is no list to return to: the host is asked to exit, and the stack
  // stays as it was. Later steps can meet those screens without a session, one reason why input
  // and drawing code tests app.session.
  if (app.single_novel) {
    result.exit_requested = true;
    return;
  }
  app.in_game = false;
  if (app.game_root) {
    app.skin = load_skin(skin_sources(app, std::nullopt));
  } else {
    app.skin.settings = app.base_skin.settings;
  }
  replace_all(app, make_novel_list_screen(app));
}

// ---- drawing and the frame ----------------------------------------------------------------

void mark_input_changed(App& app) { app.drawn_settled = false; }

// Goes further than mark_input_changed, which merely forces the next redraw. Dropping the three
// remembered layers also leaves that redraw no earlier look to reuse, which is needed after a
// change of fonts, skin or translation that the looks might not reveal.
void mark_drawn_state_changed(App& app) {
  app.drawn_settled = false;
  app.dialogue_drawn.reset();
  app.pane_drawn.reset();
  app.toolbar_drawn.reset();
}

// A new layout makes the frame stale even if no pixel of either surface has changed, since the
// bytes are arranged differently.
bool host_frame_stale(const App& app) {
  return !app.host_frame_current || app.host_frame_layout != app.layout;
}

// Belongs after write_host_frame, which takes the application as const and cannot record this
// itself.
void note_host_frame_written(App& app) {
  app.host_frame_current = true;
  app.host_frame_layout = app.layout;
  // Known again from the next redraw on, which starts from outputs equal to this frame.
  app.top_changed.reset();
  // Until the next redraw both sets are absent, so another write_host_frame in between takes a
  // whole-frame path.
  app.bottom_changed.reset();
}

void redraw(App& app, const LocalDateTime& now, bool advancing) {
  // Sampled before anything is drawn, the same point in a step at which app_update samples it for
  // its comparison.
  app.drawn = drawn_state(app, now, advancing);
  app.drawn_settled = false;
  // The sets start afresh when the host has the last picture. Otherwise they go on growing: if one
  // redraw changes rows 0 to 10 and the next rows 50 to 60 with no frame written between them,
  // both spans have to reach the host.
  if (app.host_frame_current) {
    app.top_changed = RowSet{};
    app.bottom_changed = RowSet{};
  }
  app.host_frame_current = false;
  // The rows of the working surfaces this redraw draws.
  RowSpan top_drawn;
  // The whole bottom screen counts as drawn unless the gameplay case below reports narrower spans.
  // The top starts out empty, because several screens draw nothing there.
  detail::GameplayRows bottom_drawn{{0, app.bottom_surface.height}, {}};
  std::optional<DialogueLook> dialogue = std::move(app.dialogue_drawn);
  std::optional<session::PaneDrawn> pane = std::move(app.pane_drawn);
  std::optional<ToolbarLayer> toolbar = std::move(app.toolbar_drawn);
  // A moved-from optional still holds a value, so it has to be reset. The gameplay case puts the
  // layers back; under another screen they stay forgotten, because that screen draws over them.
  app.dialogue_drawn.reset();
  app.pane_drawn.reset();
  app.toolbar_drawn.reset();
  // The screens over a story draw over its scene.
  if (app.session && !top_is(app, ScreenKind::Gameplay)) top_drawn = copy_scene_to_top(app, false);
  if (!app.screens.screens.empty()) {
    Screen& top = app.screens.screens.back();
    switch (top.kind()) {
      case ScreenKind::NovelSelect:
        draw_novel_select(std::get<NovelSelectState>(top.state), app.top_surface,
                          app.bottom_surface, app.skin);
        // The list has painted over the scene's pixels. With the old stamp left in place,
        // copy_scene_to_top could take the surface for a scene it no longer holds.
        app.top_surface_scene = 0;
        top_drawn = {0, app.top_surface.height};
        break;
      case ScreenKind::About:
        draw_about_screen(std::get<AboutState>(top.state), app.bottom_surface, app.skin);
        break;
      case ScreenKind::Gameplay:
        if (app.session) {
          top_drawn = copy_scene_to_top(app, true);
          bottom_drawn = detail::draw_gameplay_bottom(
              std::get<GameplayState>(top.state), *app.session, app.bottom_surface, app.skin,
              app.preferences.wait_input_anim, now, advancing, &dialogue, &pane, &toolbar);
          app.dialogue_drawn = std::move(dialogue);
          app.pane_drawn = std::move(pane);
          app.toolbar_drawn = std::move(toolbar);
        }
        break;
      case ScreenKind::SettingsMenu:
        draw_settings_menu(std::get<SettingsMenuState>(top.state), app.bottom_surface, app.skin);
        break;
      case ScreenKind::SaveLoadMenu:
        draw_save_load_menu(std::get<SaveLoadMenuState>(top.state), app.bottom_surface, app.skin,
                            now);
        break;
      case ScreenKind::ConfirmDialog:
        draw_confirm_dialog(std::get<ConfirmDialogState>(top.state), app.bottom_surface, app.skin);
        break;
    }
  }
  if (app.screens.transition) {
    compose_with_transition(*app.screens.transition, app.top_surface, app.bottom_surface,
                            app.top_output, app.bottom_output);
    app.outputs_composed = true;
    // The mix can alter any row, and no span describes it. Absent sets make write_host_frame treat
    // the whole frame as possibly changed.
    app.top_changed.reset();
    app.bottom_changed.reset();
    return;
  }
  // The screens show the working surfaces again: after a transition, in every row.
  if (app.outputs_composed) {
    top_drawn = {0, app.top_surface.height};
    bottom_drawn = {{0, app.bottom_surface.height}, {}};
    app.outputs_composed = false;
  }
  if (app.top_changed) app.top_changed->add(top_drawn);
  if (app.bottom_changed) {
    // Added as two spans, so that rows lying between the dialogue and the toolbar need not be
    // written again.
    app.bottom_changed->add(bottom_drawn.dialogue);
    app.bottom_changed->add(bottom_drawn.toolbar);
  }
}

// Goes by the flag and not by app.screens.transition: after a push a transition can already exist
// while the outputs have not been composed for it yet.
const gfx::Surface& shown_top(const App& app) {
  return app.outputs_composed ? app.top_output : app.top_surface;
}

const gfx::Surface& shown_bottom(const App& app) {
  return app.outputs_composed ? app.bottom_output : app.bottom_surface;
}

FrameSize copy_frame_by_layout(const App& app, std::vector<std::uint8_t>& buffer,
                               FrameAlpha alpha) {
  return join_screens(app.layout, shown_top(app), shown_bottom(app), buffer, alpha);
}

// Writes the current picture into `buffer` and tells how it compares with `previous`.
// `buffer_differs` names the rows in which `buffer` lags behind `previous`; without it, or without
// known changed rows, the whole frame is written. In the result an absent row set means that the
// differing rows are not known, while an empty set means there are none.
HostFrame write_host_frame(const App& app, std::vector<std::uint8_t>& buffer,
                           const std::vector<std::uint8_t>& previous,
                           std::optional<RowSet> buffer_differs) {
  const gfx::Surface& top = shown_top(app);
  const gfx::Surface& bottom = shown_bottom(app);
  // Screens of unequal width cannot be laid end to end with one row length, so they take the
  // general path at the end.
  const bool stacked = app.layout == LayoutMode::Stacked && top.width == bottom.width;
  if (stacked || app.layout == LayoutMode::TopOnly) {
    // One surface after the other, whole: written and compared in one pass.
    const std::size_t top_bytes = top.pixels.size() * 4;
    const std::size_t bytes = top_bytes + (stacked ? bottom.pixels.size() * 4 : 0);
    const FrameSize size = stacked ? FrameSize{top.width, base::sat_add(top.height, bottom.height)}
                                   : FrameSize{top.width, top.height};
    // The previous frame was written from these screens in this layout, and the rows drawn
    // since are known: only those, and the ones `buffer` lags behind in, are written.
    if (buffer_differs && app.top_changed && app.bottom_changed &&
        app.host_frame_layout == app.layout && previous.size() == bytes && buffer.size() == bytes) {
      RowSet changed = *app.top_changed;
      // Bottom rows lie after the top ones in the frame: with a top screen 240 rows high, row 5 of
      // the bottom screen is row 245.
      if (stacked) changed.add(app.bottom_changed->shifted(top.height));
      const RowSet differs =
          write_changed_rows(buffer.data(), previous.data(), top, stacked ? &bottom : nullptr,
                             changed, *buffer_differs);
      return {size, differs.empty(), differs};
    }
    buffer.resize(bytes);
    // A previous frame of another size, such as none at all or one from another layout, offers
    // nothing to compare with, so the pixels are just written.
    if (previous.size() != bytes) {
      copy_surface_bytes(top, buffer.data(), true);
      if (stacked) copy_surface_bytes(bottom, buffer.data() + top_bytes, true);
      return {size, false, std::nullopt};
    }
    bool same = gfx::write_opaque_bytes_compare(buffer.data(), top.pixels.data(), top.pixels.size(),
                                                previous.data());
    if (stacked) {
      // The call stands on the left of && because it also does the writing. With `same` first, a
      // difference in the top screen would skip it and leave the bottom half of the buffer
      // unwritten.
      same = gfx::write_opaque_bytes_compare(buffer.data() + top_bytes, bottom.pixels.data(),
                                             bottom.pixels.size(), previous.data() + top_bytes) &&
             same;
    }
    return {size, same, same ? std::optional<RowSet>(RowSet{}) : std::nullopt};
  }
  const FrameSize size = copy_frame_by_layout(app, buffer, FrameAlpha::Opaque);
  // The emptiness test keeps memcmp from being handed the null pointers that empty vectors may
  // return.
  const bool same =
      buffer.size() == previous.size() &&
      (buffer.empty() || std::memcmp(buffer.data(), previous.data(), buffer.size()) == 0);
  return {size, same, same ? std::optional<RowSet>(RowSet{}) : std::nullopt};
}

// Arranges the two surfaces into one tightly packed buffer, sized here to fit, and returns the
// size in pixels. Both shown_top and shown_bottom can be passed straight in, as
// copy_frame_by_layout does.
FrameSize join_screens(LayoutMode layout, const gfx::Surface& top, const gfx::Surface& bottom,
                       std::vector<std::uint8_t>& buffer, FrameAlpha alpha) {
  const bool opaque = alpha == FrameAlpha::Opaque;
  switch (layout) {
    case LayoutMode::Stacked: {
      if (top.width == bottom.width) {
        const std::size_t top_bytes = top.pixels.size() * 4;
        buffer.resize(top_bytes + bottom.pixels.size() * 4);
        copy_surface_bytes(top, buffer.data(), opaque);
        copy_surface_bytes(bottom, buffer.data() + top_bytes, opaque);
        return {top.width, base::sat_add(top.height, bottom.height)};
      }
      // Unequal widths need padding, so the screens are joined into a temporary surface first, at
      // the price of a second copy.
      const gfx::Surface joined = gfx::stack_surfaces_vertical(top, bottom);
      buffer.resize(joined.pixels.size() * 4);
      copy_surface_bytes(joined, buffer.data(), opaque);
      return {joined.width, joined.height};
    }
    case LayoutMode::SideBySide: {
      const std::uint32_t width = base::sat_add(top.width, bottom.width);
      const std::uint32_t height = std::max(top.height, bottom.height);
      const std::size_t top_row = static_cast<std::size_t>(top.width) * 4;
      const std::size_t bottom_row = static_cast<std::size_t>(bottom.width) * 4;
      const std::size_t row = top_row + bottom_row;
      buffer.resize(row * height);
      for (std::uint32_t r = 0; r < height; ++r) {
        std::uint8_t* out = buffer.data() + row * r;
        // Example: a top screen 400 wide and a bottom screen 320 wide give rows of 1600 + 1280 =
        // 2880 bytes, with the bottom part starting at byte 1600. Below the shorter screen its
        // part of the row is blank.
        append_surface_rows(out, top, r, top_row, opaque);
        append_surface_rows(out + top_row, bottom, r, bottom_row, opaque);
      }
      return {width, height};
    }
    case LayoutMode::TopOnly:
      buffer.resize(top.pixels.size() * 4);
      copy_surface_bytes(top, buffer.data(), opaque);
      return {top.width, top.height};
  }
  // Reached by a layout value outside the cases above, which yields an empty buffer.
  buffer.clear();
  return {};
}

// ---- operations ---------------------------------------------------------------------------

void clear_caches(App& app) {
  // The preload was given pointers to the font sets that are cleared below, so it is ended first.
  // It is not started again here.
  app.font_preload.reset();
  mark_drawn_state_changed(app);
  for (gfx::FontSet* set : {&app.skin.fonts, &app.base_skin.fonts}) {
    set->clear_glyph_cache();
    set->reset_lazy_entries();
  }
  if (app.session) {
    gfx::image_cache_clear(app.session->scene.image_cache);
    app.session->decoded_backgrounds.clear();
    app.session->parsed_scripts.clear();
    app.session->fonts.clear_glyph_cache();
    app.session->fonts.reset_lazy_entries();
    app.session->audio->forget_last_sound();
  }
  gfx::clear_font_registry();
  gfx::clear_fallback_font_cache();
}

void read_fonts_ahead(App& app) {
  app.font_preload.reset();  // its thread stops before the next starts
  std::vector<const gfx::FontSet*> sets = {&app.base_skin.fonts, &app.skin.fonts};
  if (app.session) sets.push_back(&app.session->fonts);
  app.font_preload = std::make_unique<gfx::FontPreload>(sets);
}

void capture_screenshot(App& app) {
  // At the largest value the count stays put instead of wrapping to 0, so it does not run
  // backwards.
  if (app.screenshot_count != std::numeric_limits<std::uint64_t>::max()) ++app.screenshot_count;
}

std::expected<void, session::EngineError> save_config(App& app) {
  fs::path folder;
  // The save root comes first and is created when needed. Without one the game root is used, and
  // with neither there is nowhere to write, which counts as success.
  if (app.save_root) {
    std::error_code ec;
    fs::create_directories(*app.save_root, ec);
    if (ec || !is_existing_dir(*app.save_root)) {
      // Covers the case in which creating the folder reported no error and yet no folder is there.
      // Without a code of its own the failure would be reported with a message that says success.
      if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
      return std::unexpected(session::EngineError::vfs(vfs::VfsError::io(ec, *app.save_root)));
    }
    folder = *app.save_root;
  } else if (app.game_root) {
    folder = *app.game_root;
  } else {
    return {};
  }
  auto written =
      vfs::write_ini_atomic(folder / kConfigFileName, app.preferences, app.flushes.get());
  if (!written) return std::unexpected(session::EngineError::vfs(std::move(written.error())));
  // Moves on once the file has been written; a failed write returns earlier and leaves the number
  // as it was.
  app.save_generation.fetch_add(1);
  return {};
}

namespace {
std::expected<void, session::EngineError> slot_and_redraw(App& app, std::uint64_t slot,
                                                          const LocalDateTime& now, bool saving) {
  // Serves saves and loads asked for from outside the menus: it pushes and pops no screens, unlike
  // confirm_slot. The mark stays in force after a failure, so the next step draws in full even
  // though this function then does not.
  mark_drawn_state_changed(app);
  if (!app.session) {
    return std::unexpected(session::EngineError::missing_script_file("no active session"));
  }
  auto done =
      saving ? detail::save_slot(*app.session, slot, now) : detail::load_slot(*app.session, slot);
  if (!done) return done;
  redraw(app, now, true);
  return {};
}
}  // namespace

std::expected<void, session::EngineError> save_slot_and_redraw(App& app, std::uint64_t slot,
                                                               const LocalDateTime& now) {
  return slot_and_redraw(app, slot, now, true);
}

std::expected<void, session::EngineError> load_slot_and_redraw(App& app, std::uint64_t slot,
                                                               const LocalDateTime& now) {
  return slot_and_redraw(app, slot, now, false);
}

void set_font_size(App& app, std::uint8_t size) {
  mark_drawn_state_changed(app);
  // A request for 40 gives 24, and 0 gives 6. The preference set here can therefore not be the 0
  // that open_novel_session reads as not set. Nothing is written to disk until save_config runs.
  const std::uint8_t v = std::clamp<std::uint8_t>(size, 6, 24);
  app.preferences.font_size = v;
  if (!app.session) return;
  session::Session& s = *app.session;
  session::set_text_pane_font_size(s.text_pane, s.fonts, v);
  session::set_choice_font_size(s.choice, s.fonts, v, s.text_pane.text_colour);
}

namespace {
bool open_menu_over_gameplay(App& app, std::optional<SaveLoadMode> mode) {
  mark_drawn_state_changed(app);
  // Refusing when another screen is on top keeps repeated calls from piling menus on one another.
  // The caller learns from false that nothing was opened.
  if (!app.session || !top_is(app, ScreenKind::Gameplay)) return false;
  if (mode) {
    push_save_load_menu(app, *mode);
  } else {
    push_settings_menu(app);
  }
  return true;
}
}  // namespace

bool open_settings_menu(App& app) { return open_menu_over_gameplay(app, std::nullopt); }
bool open_save_menu(App& app) { return open_menu_over_gameplay(app, SaveLoadMode::Save); }
bool open_load_menu(App& app) { return open_menu_over_gameplay(app, SaveLoadMode::Load); }

void set_custom_font(App& app, std::optional<fs::path> path) {
  mark_drawn_state_changed(app);
  std::error_code ec;
  // A path that is not a regular file is treated like no path at all, which brings back the fonts
  // without a custom one.
  if (path && !fs::is_regular_file(*path, ec)) path.reset();
  // Set before skin_sources is called below, since that copies app.custom_font into the sources
  // the fonts are loaded from.
  app.custom_font = path;
  const std::optional<std::string> text =
      path ? std::optional<std::string>(path->string()) : std::nullopt;
  app.translation.fonts.custom_font = text;

  std::optional<fs::path> novel_folder;
  if (app.session && app.session->novel) {
    novel_folder = app.session->novel->path;
  } else if (app.game_root) {
    novel_folder = app.game_root;
  }
  const SkinSources with_novel = skin_sources(app, novel_folder);
  // The base skin is loaded without a novel folder so that it carries no novel's fonts. The
  // current skin uses the open novel's folder, or the game root in its place when no novel is
  // open.
  app.base_skin.fonts = load_skin_fonts(skin_sources(app, std::nullopt));
  app.skin.fonts = load_skin_fonts(with_novel);
  if (app.session) {
    app.session->translation.fonts.custom_font = text;
    app.session->fonts = load_novel_fonts(app.session->vfs, with_novel);
  }
  read_fonts_ahead(app);
}

std::expected<session::TranslationUpdate, std::string> apply_translation_json(
    App& app, std::string_view json) {
  mark_drawn_state_changed(app);
  auto applied = session::apply_submitted_translation(app.translation, json);
  // Text that the application's store rejects ends the call here, before the session's copy is
  // touched.
  if (!applied) return applied;
  session::TranslationUpdate result = *applied;
  if (app.session) {
    auto mine = session::apply_submitted_translation(app.session->translation, json);
    if (!mine) return std::unexpected(std::move(mine.error()));
    bool refreshed = false;
    if (mine->view_changed) refreshed = session::refresh_choice_translation(*app.session);
    // The two stores can differ, so a change in either one counts: if the application's view
    // stayed the same and the session's did not, the caller still hears of a changed view.
    result.view_changed = result.view_changed || mine->view_changed;
    result.request_changed = result.request_changed || mine->request_changed || refreshed;
  }
  return result;
}

session::TranslationUpdate apply_view_options(App& app, bool enabled, bool overlay_shown,
                                              std::uint64_t generation) {
  mark_drawn_state_changed(app);
  session::TranslationUpdate result =
      session::set_translation_view(app.translation, enabled, overlay_shown, generation);
  if (app.session) {
    const auto mine =
        session::set_translation_view(app.session->translation, enabled, overlay_shown, generation);
    // Kept as a statement of its own because it has an effect. Written inside the || chain below,
    // it would be skipped whenever an earlier operand was already true.
    const bool refreshed = session::refresh_choice_translation(*app.session);
    result.view_changed = result.view_changed || mine.view_changed;
    result.request_changed = result.request_changed || mine.request_changed || refreshed;
  }
  return result;
}

void set_fallback_font_files(App& app, std::vector<fs::path> files) {
  mark_drawn_state_changed(app);
  // Stored for later: font sets are not reloaded here, and the list takes part when
  // skin_sources_named next builds the sources for a load.
  app.fallback_font_files = std::move(files);
  // The overlay finds its fonts in the device's system font folders; where there are none (off
  // Android), it goes on to the fonts the pane's text falls back to.
  std::vector<std::string> overlay;
  if (gfx::system_font_list().empty()) {
    for (const fs::path& file : app.fallback_font_files) overlay.push_back(file.native());
  }
  if (app.session) app.session->translation.fonts.font_files = overlay;
  // The session has taken its copy above, so the list can be moved here. The other way round the
  // session would receive an emptied list.
  app.translation.fonts.font_files = std::move(overlay);
}

void register_translation_font_dir(App& app, std::string folder) {
  mark_drawn_state_changed(app);
  // The session gets the folder first, while the string is still whole; the application's store
  // then takes it over. Keeping it there lets sessions opened later start with it as well.
  if (app.session) session::push_translation_font_dir(app.session->translation, folder);
  session::push_translation_font_dir(app.translation, std::move(folder));
}

void export_text_layout(App& app) {
  session::TextLayout layout;
  const FrameSize canvas = layout_frame_size(app.layout);
  layout.canvas_width = canvas.width;
  layout.canvas_height = canvas.height;
  // A layout may show no bottom screen, and then there is no origin. Where there is one, it shifts
  // the text positions from the bottom screen into the coordinates of the whole frame.
  const std::optional<base::ScreenOrigin> bottom = base::bottom_screen_origin(app.layout);
  if (bottom && app.session && top_is(app, ScreenKind::Gameplay)) {
    const auto& state = std::get<GameplayState>(app.screens.screens.back().state);
    detail::gameplay_export_layout(state, *app.session, layout, static_cast<float>(bottom->x),
                                   static_cast<float>(bottom->y));
  }
  // Published even when no text was added, so that outside gameplay an empty layout takes the
  // place of the last one and old text positions do not linger.
  session::publish_text_layout(app.text_layout, std::move(layout));
}

}  // namespace mirn::app
