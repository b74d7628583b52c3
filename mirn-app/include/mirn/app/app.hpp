// The application object: everything the player sees and every novel-independent setting (the
// screen stack, the four surfaces, the skins and fonts, the novel list, the preferences, the
// application's translation store, the published text layout and, while a novel is open, its
// session), the per-step update that drives the screens, and the operations the host runtime
// calls on it (opening novels, redraw, the frame by layout, slots, menus, fonts, config.ini,
// screenshots, caches, translations).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/app/library.hpp"
#include "mirn/app/screen_stack.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/audio/player.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/font_preload.hpp"
#include "mirn/session/error.hpp"
#include "mirn/session/input.hpp"
#include "mirn/session/session.hpp"
#include "mirn/session/text_layout.hpp"
#include "mirn/session/text_pane.hpp"
#include "mirn/session/translation.hpp"
#include "mirn/vfs/novel.hpp"
#include "mirn/vfs/preferences.hpp"

namespace mirn::app {

using session::InputState;
using session::KeyMask;
using session::LocalDateTime;

// The screens, the layouts and their frames are the handheld's geometry (mirn-base).
using base::FrameSize;
using base::layout_frame_size;
using base::layout_name;
using base::LayoutMode;
using base::RowSet;
using base::RowSpan;

// What one step reports to the runtime.
struct UpdateResult {
  std::vector<std::string> messages;  // failure messages, in the order they arose
  bool exit_requested = false;        // the player left the novel in single-novel mode
};

// What the screens were last drawn from, besides the screens' own state: a step that finds the
// same (and nothing that moves by itself) leaves them as they are.
struct DrawnState {
  const session::Session* session = nullptr;
  std::size_t screen_count = 0;
  std::optional<ScreenKind> top;
  std::uint64_t story_steps = 0;  // commands the session has fetched
  std::int32_t reveal = 0;        // the text pane's typewriter
  std::uint64_t pane_scroll = 0;
  bool choice_open = false;
  std::uint64_t choice_selected = 0;
  std::uint64_t choice_scroll = 0;
  std::uint8_t backlight = 0;
  bool muted = false;
  std::int32_t indicator = -1;  // gameplay_indicator_look
  bool peek = false;
  bool toolbar_highlight = false;
  std::uint8_t toolbar_highlight_index = 0;
  LocalDateTime clock_minute;  // the minute the clock shows, its second left at 0
  bool operator==(const DrawnState&) const = default;
};

// The application object. The runtime fills the public fields when it starts (roots, settings,
// skins, novel list or session, layout, first screen) and then drives it through app_update
// and the operations below, always from the thread that holds the runtime lock.
struct App {
  // Four 256x192 surfaces of opaque black, an empty stack, a fresh translation store.
  explicit App(audio::AudioPortFactory factory);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::unique_ptr<session::Session> session;               // empty outside a novel
  std::vector<std::filesystem::path> fallback_font_files;  // set_fallback_font_files
  vfs::Preferences preferences;
  Skin base_skin;                         // the configured skin without any novel's own skin folder
  Skin skin;                              // the active skin every screen draws with
  std::vector<NovelEntry> novels;         // the library list; empty in single-novel mode
  session::TranslationState translation;  // every new session starts from a copy
  GuiStack screens;
  gfx::Surface top_surface;
  gfx::Surface bottom_surface;
  gfx::Surface top_output;
  gfx::Surface bottom_output;
  std::optional<std::filesystem::path> game_root;
  std::optional<std::filesystem::path> save_root;
  std::optional<std::filesystem::path> cache_root;
  std::optional<std::filesystem::path> custom_skin_dir;
  std::optional<std::filesystem::path> custom_font;
  audio::AudioPortFactory audio_port_factory;
  std::uint64_t session_seed = 0;
  std::atomic<std::uint64_t> save_generation{0};  // raised by each config.ini written
  // Where config.ini and the session's saves leave their flush to storage, so a step never waits
  // for the disk; shared with the session's file system. Its destruction waits for the flushes.
  std::shared_ptr<vfs::FlushQueue> flushes = std::make_shared<vfs::FlushQueue>();
  std::uint64_t screenshot_count = 0;  // saturating
  session::TextLayoutStore text_layout;
  bool single_novel = false;
  bool in_game = false;
  bool text_layout_tracking = true;  // kept for the host's option; nothing depends on it
  LayoutMode layout = LayoutMode::Stacked;
  bool screenshot_requested = false;  // set by the gameplay screenshot key within one step
  DrawnState drawn;                   // what the last redraw drew from
  // The last redraw was an engine step's without input, over screens that stayed still, and
  // nothing has changed the drawn state from outside a step since (mark_drawn_state_changed).
  bool drawn_settled = false;
  // The screens have not been drawn again since the host frame was last written from them,
  // in host_frame_layout.
  bool host_frame_current = false;
  LayoutMode host_frame_layout = LayoutMode::Stacked;
  // The scene whose presented pixels fill top_surface whole, by its presented_stamp; 0 when it
  // holds anything else.
  std::uint64_t top_surface_scene = 0;
  // The last redraw composed a transition into top_output and bottom_output: the screens show
  // them. Otherwise they show the working surfaces themselves, and the outputs are not kept.
  bool outputs_composed = false;
  // The rows of the screens shown (shown_top, shown_bottom) that may have changed since the
  // host frame was last written from them, each when known; only then may the next host frame
  // be written in part.
  std::optional<RowSet> top_changed;
  std::optional<RowSet> bottom_changed;
  // What the gameplay rows above the toolbar on bottom_surface were drawn from, while a redraw
  // drawing the toolbar alone would keep them right.
  std::optional<DialogueLook> dialogue_drawn;
  // The plain text pane drawn on bottom_surface, while it may be drawn again in part.
  std::optional<session::PaneDrawn> pane_drawn;
  // The gameplay toolbar last drawn on bottom_surface, while drawing it again would give the same
  // rows but for the indicator.
  std::optional<ToolbarLayer> toolbar_drawn;
  // The fonts of the chains above being read ahead (read_fonts_ahead). Last, so it is stopped
  // and joined before anything else goes.
  std::unique_ptr<gfx::FontPreload> font_preload;
};

// ---- per-step update ----------------------------------------------------------------------

// One engine step: advances the screen transition, hands the input to the top screen and acts
// on its answer (menus, launches, confirmed saves and loads, leaving the novel), redraws, and
// takes a requested screenshot. Never fails: failures come back as messages. A step without
// input over screens that stand still, which would draw what the screens already show, skips
// the redraw (the indicator still counts the step).
UpdateResult app_update(App& app, const InputState& input, const LocalDateTime& now);

// Tells the application that something drawn changed outside an engine step (a host command,
// a font, a translation): the next step redraws.
void mark_drawn_state_changed(App& app);
// Tells the application that the host gave input for the next step outside it (a key, auto
// mode): that step redraws, but what it draws comes only from what the step changes.
void mark_input_changed(App& app);

// Whether the host frame must be written again: the screens were drawn since it was last
// written from them (note_host_frame_written), or the layout changed since.
bool host_frame_stale(const App& app);
void note_host_frame_written(App& app);

// ---- novels -------------------------------------------------------------------------------

// The novel file system over `folder`: the category archives found in it (case ignored, in the
// order background, foreground, script, sound) mounted, saves routed to `save_folder` and logs
// to `log_folder`. A missing folder is the not-found error "novel directory does not exist:
// '{}'"; an archive that cannot be opened fails with its error.
std::expected<vfs::Vfs, vfs::VfsError> open_novel_vfs(
    const std::filesystem::path& folder, std::optional<std::filesystem::path> save_folder,
    std::optional<std::filesystem::path> log_folder);

// A library novel's save folder: the save root joined with the last component of the novel's
// folder path as the file system spells it (so two folders never share one), or none without a
// save root. A name the save root uses for a file of its own (config.ini, the log file and
// their temporary files, case ignored) has its first byte escaped as "%XX" instead.
std::optional<std::filesystem::path> novel_save_folder(
    const std::optional<std::filesystem::path>& save_root, const NovelEntry& entry);

// The configured skin folder: custom_skin_dir when it is an existing folder, else (with a game
// root) the preferences' skin under the game root's "skins" folder when that exists, else none.
std::optional<std::filesystem::path> configured_skin_dir(const App& app);

// Opens a library novel: its file system, skin, font chain, audio player and session (carrying
// the application's translation store when it holds anything), then a gameplay screen over the
// whole stack. On failure nothing in the App has changed.
std::expected<void, session::EngineError> open_novel(App& app, NovelEntry entry);

// Saves config.ini and global.sav, stops the novel's audio and releases its session; then the
// exit request (single-novel mode) or the novel list with the configured skin (library mode).
// Failures are appended to `result.messages`.
void leave_novel(App& app, UpdateResult& result);

// ---- drawing and the frame ----------------------------------------------------------------

// What each screen shows: the outputs while a transition is composed into them, else the
// working surfaces (a step without a transition copies nothing between them).
const gfx::Surface& shown_top(const App& app);
const gfx::Surface& shown_bottom(const App& app);

// Draws the top screen of the stack into the working surfaces (the scene first, with a
// session) and, while a transition runs, composes it into the outputs.
void redraw(App& app, const LocalDateTime& now, bool advancing);

// What the frame's alpha bytes hold: the surfaces' own, or 255 in every pixel (what a host is
// shown; writing it during the join saves a pass over the frame).
enum class FrameAlpha : std::uint8_t { Keep, Opaque };

// Writes the frame of the shown screens joined by the App's layout into `buffer` (resized to
// exactly the frame's bytes, RGBA rows) and returns its size.
FrameSize copy_frame_by_layout(const App& app, std::vector<std::uint8_t>& buffer,
                               FrameAlpha alpha = FrameAlpha::Keep);

// The host's frame (FrameAlpha::Opaque) written into `buffer`, and whether its size and bytes
// equal `previous`, found while writing where the layout allows.
// `buffer_differs`, when known, holds every row in which `buffer` may differ from `previous`;
// with it, and `previous` the frame last written from the shown screens
// (note_host_frame_written), only the rows that differ or may have changed since are written.
struct HostFrame {
  FrameSize size;
  bool same_bytes = false;  // buffer == previous
  // Rows that hold every one in which `buffer` now differs from `previous`, when known.
  std::optional<RowSet> differs;
};
HostFrame write_host_frame(const App& app, std::vector<std::uint8_t>& buffer,
                           const std::vector<std::uint8_t>& previous,
                           std::optional<RowSet> buffer_differs = std::nullopt);

// The same join for any two screens.
FrameSize join_screens(LayoutMode layout, const gfx::Surface& top, const gfx::Surface& bottom,
                       std::vector<std::uint8_t>& buffer, FrameAlpha alpha = FrameAlpha::Keep);

// ---- operations ---------------------------------------------------------------------------

// Empties glyph caches, unloads lazily loaded fonts, the scene image cache, the last sound and
// the process-wide font registries; fonts being read ahead are let go.
void clear_caches(App& app);

// Starts reading ahead, on a thread of its own, the fonts the skins' and the session's chains
// would load when they first draw Japanese or Arabic text, in place of an earlier read-ahead.
void read_fonts_ahead(App& app);

// Counts one screenshot (saturating); the runtime tells the host.
void capture_screenshot(App& app);

// Writes the preferences to config.ini in the save root (created when missing), else in the
// game root, else nowhere; a write raises save_generation.
std::expected<void, session::EngineError> save_config(App& app);

// A slot save or load of the running session and a redraw on success; without a session the
// missing-script-file error "no active session".
std::expected<void, session::EngineError> save_slot_and_redraw(App& app, std::uint64_t slot,
                                                               const LocalDateTime& now);
std::expected<void, session::EngineError> load_slot_and_redraw(App& app, std::uint64_t slot,
                                                               const LocalDateTime& now);

// The font size clamped to 6..24 into the preferences and, with a session, its pane and list.
void set_font_size(App& app, std::uint8_t size);

// Open the menu over the gameplay screen (true) or change nothing (false).
bool open_settings_menu(App& app);
bool open_save_menu(App& app);
bool open_load_menu(App& app);

// Takes `path` as the custom font when it is a regular file (else clears it) and rebuilds the
// skins' and the session's font sets. Does not redraw.
void set_custom_font(App& app, std::optional<std::filesystem::path> path);

// A host translation answer, applied to the application store and the session's state.
std::expected<session::TranslationUpdate, std::string> apply_translation_json(
    App& app, std::string_view json);

// The host's view options on both translation states.
session::TranslationUpdate apply_view_options(App& app, bool enabled, bool overlay_shown,
                                              std::uint64_t generation);

// Takes the fallback font files the font chains end with (the fonts the host registered, then
// the device's fixed ones). Where the device's system font folders hold no font, they also
// become the font files of both translation states, which the overlay's text falls back to.
void set_fallback_font_files(App& app, std::vector<std::filesystem::path> files);

// Adds a translation font folder to both translation states.
void register_translation_font_dir(App& app, std::string folder);

// Publishes the layout of the visible dialogue or choice lines for the current layout.
void export_text_layout(App& app);

}  // namespace mirn::app
