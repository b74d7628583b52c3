// The application object: the per-step update's answers to each screen, opening and leaving
// novels in both modes, the frame joins by layout, and the operations around them.
#include "mirn/app/app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "app_test_util.hpp"
#include "mirn/app/app_start.hpp"
#include "mirn/app/gameplay.hpp"
#include "mirn/app/novel_select.hpp"
#include "mirn/app/save_load_menu.hpp"
#include "mirn/app/settings_menu.hpp"
#include "mirn/audio/mixer.hpp"
#include "mirn/gfx/text/fallback.hpp"
#include "mirn/session/text_pane.hpp"
#include "mirn/vfs/archive.hpp"

namespace mirn::app {
namespace {

using session::InputState;
using session::KeyMask;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// A fixed time for the steps and saves, so results don't depend on the real clock.
constexpr LocalDateTime kNow{2026, 3, 4, 10, 20, 30};
const InputState kIdle{};

// The keys count as newly pressed and held, while also_held is down without being new. That gives
// chords such as R held first and X pressed into it.
InputState press(KeyMask keys, KeyMask also_held = 0) {
  return {false, 0, 0, keys, static_cast<KeyMask>(keys | also_held), 0};
}
// A touch that begins in this very step: the touch key is both new and held, so buttons that need
// a fresh contact react.
InputState touch(std::int32_t x, std::int32_t y) {
  return {true, x, y, session::kKeyTouch, session::kKeyTouch, 0};
}

// Labels run from the bottom screen to the top one, so back() is the screen that takes input.
std::vector<std::string> stack_labels(const App& app) {
  std::vector<std::string> out;
  for (const auto& s : app.screens.screens) out.emplace_back(screen_label(s.kind()));
  return out;
}

// Folds "no transition" into None, so tests can compare one value.
TransitionKind transition_kind(const App& app) {
  return app.screens.transition ? app.screens.transition->kind : TransitionKind::None;
}

// A library app over a copy of the test shelf, with the novel list on top.
struct Library {
  explicit Library(audio::AudioPortFactory factory = audio::make_recording_audio_port())
      : game(dir / "game"), save(dir / "save"), cache(dir / "cache") {
    // A copy, because tests add, remove and link files in the shelf.
    fs::copy(testing::fixture("shelf"), game, fs::copy_options::recursive);
    app = std::make_unique<App>(std::move(factory));
    app->game_root = game;
    app->save_root = save;
    app->cache_root = cache;
    app->novels = *list_novels(game / "novels");
    app->skin = load_skin(SkinSources{game, std::nullopt, std::nullopt, std::nullopt, {}});
    app->base_skin = load_skin(SkinSources{game, std::nullopt, std::nullopt, std::nullopt, {}});
    // With no screen on the stack beforehand, replacing starts no transition, and the list is
    // ready for input.
    replace_all_screens(app->screens, Screen{new_novel_select(app->novels)}, shown_top(*app),
                        shown_bottom(*app));
  }
  // Finds a novel by title so that tests don't depend on the list's order. An unknown title marks
  // the test failed but still returns index 0, as a function with a result can't use a fatal
  // assertion.
  std::size_t index_of(std::string_view title) const {
    for (std::size_t i = 0; i < app->novels.size(); ++i) {
      if (app->novels[i].title == title) return i;
    }
    ADD_FAILURE() << "no novel " << title;
    return 0;
  }
  void open(std::string_view title) {
    auto opened = open_novel(*app, app->novels[index_of(title)]);
    // A fatal assertion here leaves just this helper; the calling test goes on and needs its own
    // check if it relies on the session.
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
  }
  UpdateResult step(const InputState& in = kIdle) { return app_update(*app, in, kNow); }
  void settle() {
    // Idle steps until the running transition ends. The bound of 20 stops the loop should it never
    // end.
    for (int i = 0; i < 20 && app->screens.transition; ++i) step();
  }

  // Declared first because the paths below are built from it. Members are destroyed in reverse, so
  // the application goes before the temporary folder does.
  TempDir dir;
  fs::path game, save, cache;
  std::unique_ptr<App> app;
};

// Runs the story until it waits for a key with the whole text shown, or a choice opens.
void run_until_waiting(Library& lib) {
  for (int i = 0; i < 400; ++i) {
    const session::Session& s = *lib.app->session;
    // A running transition doesn't count as waiting, so the key a test presses next meets a
    // settled screen. An open choice counts even without wait_for_input.
    if (!lib.app->screens.transition &&
        (s.choice.active || (s.wait_for_input && session::is_text_revealed(s.text_pane)))) {
      return;
    }
    lib.step();
  }
  // Reached after 400 steps without a wait, so a stuck story fails instead of hanging the run.
  FAIL() << "the story never waited";
}

// ---- novel list and About -----------------------------------------------------------------

// ---- the start ----------------------------------------------------------------------------

TEST(AppStart, ALibraryStartsOnItsListAndANovelFolderInItsStory) {
  TempDir dir;
  const fs::path game = testing::copy_fixture("shelf", dir / "game");
  const fs::path save = dir / "save";
  // Follows the real start: the folder is examined first, its kind decides how the settings are
  // read, and both go into create_app. The 7 is the session seed checked below.
  const auto start = [&](const fs::path& root) {
    NovelFolder folder = find_novels(root);
    AppStart made{root,
                  save,
                  dir / "cache",
                  std::nullopt,
                  read_start_settings(root, save, folder.kind),
                  {},
                  7,
                  audio::make_recording_audio_port()};
    return create_app(std::move(made), std::move(folder));
  };

  auto library = start(game);
  ASSERT_TRUE(library.has_value()) << library.error();
  EXPECT_EQ(stack_labels(**library), std::vector<std::string>{"novel_select"});
  EXPECT_EQ((*library)->novels.size(), 2u);
  EXPECT_FALSE((*library)->single_novel);
  // A library has no session until a novel is launched.
  EXPECT_EQ((*library)->session, nullptr);

  // A novel folder of its own: its saves in the save root, its info.txt size without a
  // config.ini.
  auto single = start(game / "novels/tea");
  ASSERT_TRUE(single.has_value()) << single.error();
  EXPECT_EQ(stack_labels(**single), std::vector<std::string>{"gameplay"});
  EXPECT_TRUE((*single)->single_novel);
  ASSERT_NE((*single)->session, nullptr);
  const session::Session& s = *(*single)->session;
  EXPECT_EQ(s.novel->title, "Tea");
  // A single novel saves straight into the save root, where a library novel gets a folder of its
  // own below it.
  EXPECT_EQ(s.vfs.save_dir, save);
  EXPECT_EQ(s.text_pane.font_size, 16);
  EXPECT_EQ((*single)->session_seed, 7u);

  // A folder that isn't there comes back as an error value with a message to show, not as an
  // exception.
  auto missing = start(dir / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Failed to open MIRN novel: ")) << missing.error();
}

TEST(AppUpdate, TheNovelListLaunchesTheSelectedNovel) {
  Library lib;
  // Marks the application's store, so the copy in the new session can be recognised below.
  lib.app->translation.enabled = true;
  lib.app->translation.dialogue_table.emplace("Good morning.", "Bonjour.");
  const std::size_t tea = lib.index_of("Tea");
  InputState down = press(session::kKeyDown);
  // The selection starts at the first entry, so as many presses of Down as the novel's index reach
  // it wherever it is listed.
  for (std::size_t i = 0; i < tea; ++i) lib.step(down);
  lib.settle();
  const UpdateResult r = lib.step(press(session::kKeyA));
  EXPECT_TRUE(r.messages.empty());
  ASSERT_NE(lib.app->session, nullptr);
  EXPECT_TRUE(lib.app->in_game);
  // The list is gone rather than lying under the game: launching replaces the whole stack.
  EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"gameplay"});
  EXPECT_EQ(transition_kind(*lib.app), TransitionKind::FadeBoth);
  // The step's redraw composes the transition's first frame.
  EXPECT_EQ(lib.app->screens.transition->frame, 0);
  lib.step();
  // The frame moves on with the next step, so the picture of frame 0 is really shown and not
  // skipped.
  EXPECT_EQ(lib.app->screens.transition->frame, 1);

  const session::Session& s = *lib.app->session;
  ASSERT_TRUE(s.novel.has_value());
  EXPECT_EQ(s.novel->title, "Tea");
  // The sound archive's name is in capitals and still mounted.
  EXPECT_EQ(vfs::loaded_archive_names(s.vfs), std::vector<std::string>{"sound.zip"});
  // In a library the saves go into a folder named after the novel's folder, "tea", not after its
  // title.
  EXPECT_EQ(s.vfs.save_dir, lib.save / "tea");
  EXPECT_EQ(s.vfs.log_dir, lib.cache);
  // The application's translation store came along.
  EXPECT_TRUE(s.translation.enabled);
  EXPECT_EQ(s.translation.dialogue_table.count("Good morning."), 1u);
  // The preferences' font size wins over the entry's 16.
  EXPECT_EQ(s.text_pane.font_size, 12);
}

// The counterpart of the launch above: with nothing switched on or added, the session's store
// stays disabled and empty.
TEST(AppUpdate, AFreshTranslationStoreIsNotCarried) {
  Library lib;
  lib.open("Plain");
  EXPECT_FALSE(lib.app->session->translation.enabled);
  EXPECT_TRUE(lib.app->session->translation.dialogue_table.empty());
}

TEST(AppUpdate, FontSizeOfANewSession) {
  struct Case {
    std::uint8_t preferences;
    std::string_view title;
    std::uint8_t want;
  };
  // A preference of 0 means unset, and the novel's own size (16) or the default (12) applies.
  // Other values are clamped to 6 to 24, so 30 gives 24 and 3 gives 6, while 14 passes unchanged
  // and wins over Tea's 16.
  for (const Case c : {Case{0, "Tea", 16}, Case{0, "Plain", 12}, Case{30, "Tea", 24},
                       Case{3, "Plain", 6}, Case{14, "Tea", 14}}) {
    Library lib;
    lib.app->preferences.font_size = c.preferences;
    lib.open(c.title);
    EXPECT_EQ(lib.app->session->text_pane.font_size, c.want)
        << int(c.preferences) << " " << c.title;
  }
}

TEST(AppUpdate, ALaunchOfARemovedNovelReportsOneMessage) {
  Library lib;
  const std::size_t tea = lib.index_of("Tea");
  const fs::path folder = lib.app->novels[tea].path;
  // Removed after the list was read, so the entry is still selectable but its folder is gone.
  fs::remove_all(folder);
  for (std::size_t i = 0; i < tea; ++i) lib.step(press(session::kKeyDown));
  const UpdateResult r = lib.step(press(session::kKeyA));
  ASSERT_EQ(r.messages.size(), 1u);
  // The message names the folder, 'tea', and the path. It arrives through the step's result, while
  // the list stays open and no session is left behind.
  EXPECT_EQ(r.messages[0],
            fmt::format("Failed to launch novel 'tea': VFS error: resource not found: novel "
                        "directory does not exist: '{}'",
                        folder.string()));
  EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"novel_select"});
  EXPECT_FALSE(lib.app->in_game);
  EXPECT_EQ(lib.app->session, nullptr);
}

TEST(AppUpdate, AboutOpensAndClosesWithASlide) {
  Library lib;
  lib.step(touch(20, 170));  // the About button
  EXPECT_EQ(stack_labels(*lib.app), (std::vector<std::string>{"novel_select", "about"}));
  EXPECT_EQ(transition_kind(*lib.app), TransitionKind::Slide);
  lib.settle();

  // A reference into the stack's storage, valid only while no screen is pushed or popped; it is
  // last read before the menu closes.
  auto& about = std::get<AboutState>(lib.app->screens.screens.back().state);
  // Holding A lights the Back button without leaving, since closing needs a new press.
  lib.step(InputState{false, 0, 0, 0, session::kKeyA, 0});  // held only
  EXPECT_TRUE(about.back_highlight);
  // The position 0,0 stands for no touch even with the touch key down, so the screen stays.
  lib.step(InputState{true, 0, 0, session::kKeyTouch, session::kKeyTouch, 0});  // 0,0: no touch
  EXPECT_EQ(stack_labels(*lib.app).size(), 2u);
  // The right and bottom edges of a rectangle are excluded, so this is the outermost pixel that
  // still hits.
  lib.step(touch(175, 191));  // the Back button's last pixel
  EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"novel_select"});
  EXPECT_EQ(transition_kind(*lib.app), TransitionKind::Slide);
}

// ---- menus over gameplay ------------------------------------------------------------------

TEST(AppUpdate, MenusOpenAndCloseWithTheirTransitions) {
  struct Case {
    InputState open;
    std::string_view label;
    InputState close;
  };
  // X alone opens the settings, with R held the save menu and with L held the load menu. The last
  // two share a label, so this test doesn't tell them apart.
  const Case cases[] = {
      {press(session::kKeyX), "settings_menu", press(session::kKeyB)},
      {press(session::kKeyX, session::kKeyR), "save_load_menu", press(session::kKeyB)},
      {press(session::kKeyX, session::kKeyL), "save_load_menu", press(session::kKeyB)},
  };
  for (const Case& c : cases) {
    // A new library per case: config.ini written by the settings case would otherwise still be
    // there for the two menus that must not write it.
    Library lib;
    lib.open("Tea");
    lib.settle();
    run_until_waiting(lib);
    lib.step(c.open);
    EXPECT_EQ(stack_labels(*lib.app), (std::vector<std::string>{"gameplay", std::string(c.label)}));
    EXPECT_EQ(transition_kind(*lib.app), TransitionKind::FadeBottom);
    // Opening a menu over the game empties the scene's image cache.
    EXPECT_EQ(lib.app->session->scene.image_cache.size(), 0u);
    lib.settle();
    // Read just before closing, so the difference counts what the closing step itself wrote.
    const std::uint64_t before = lib.app->save_generation.load();
    lib.step(c.close);
    EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"gameplay"}) << c.label;
    EXPECT_EQ(transition_kind(*lib.app), TransitionKind::FadeBottom);
    // Leaving the settings writes config.ini.
    const bool settings = c.label == "settings_menu";
    EXPECT_EQ(lib.app->save_generation.load(), before + (settings ? 1 : 0));
    EXPECT_EQ(fs::exists(lib.save / "config.ini"), settings);
  }
}

TEST(AppUpdate, ASaveAndALoadAfterConfirmation) {
  Library lib;
  lib.open("Tea");
  lib.settle();
  run_until_waiting(lib);
  // Marks the place in the story, to be compared after the load.
  const std::uint32_t text_skip = lib.app->session->text_skip;

  lib.step(press(session::kKeyX, session::kKeyR));
  lib.settle();
  lib.step(press(session::kKeyA));  // slot 0
  EXPECT_EQ(stack_labels(*lib.app),
            (std::vector<std::string>{"gameplay", "save_load_menu", "confirm_dialog"}));
  // The dialog appears without an animation, as it was pushed with no transition.
  EXPECT_EQ(transition_kind(*lib.app), TransitionKind::None);
  const auto& dialog = std::get<ConfirmDialogState>(lib.app->screens.screens.back().state);
  EXPECT_EQ(dialog.message, "Are you sure?");
  EXPECT_EQ(dialog.action, ConfirmAction::SaveSlot);
  // One confirmation closes both the dialog and the menu beneath it, back to the game.
  UpdateResult r = lib.step(press(session::kKeyA));
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"gameplay"});
  EXPECT_EQ(transition_kind(*lib.app), TransitionKind::FadeBottom);
  EXPECT_TRUE(fs::exists(lib.save / "tea" / "save00.sav"));
  lib.settle();

  // Move the story on, then load the slot back.
  lib.step(press(session::kKeyA));
  run_until_waiting(lib);
  // Shows that the story really moved on; otherwise the comparison at the end would hold even if
  // the load did nothing.
  EXPECT_NE(lib.app->session->text_skip, text_skip);
  lib.step(press(session::kKeyX, session::kKeyL));
  lib.settle();
  lib.step(press(session::kKeyA));
  // The same key on the same slot now asks for a load: the mode the menu was opened in decides the
  // action.
  EXPECT_EQ(std::get<ConfirmDialogState>(lib.app->screens.screens.back().state).action,
            ConfirmAction::LoadSlot);
  r = lib.step(press(session::kKeyA));
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"gameplay"});
  // The story resumes at the saved line.
  lib.settle();
  run_until_waiting(lib);
  // Loading puts the story back where it was saved.
  EXPECT_EQ(lib.app->session->text_skip, text_skip);
}

// The text of a write that fails because a folder stands where the file should go: the rename
// over it is refused.
std::string folder_in_the_way(std::string_view what, const fs::path& target) {
  // The reason is taken from the standard error code, so the expected text follows the platform's
  // wording.
  return fmt::format("Failed to save {}: VFS error: I/O error at '{}': {}", what, target.string(),
                     std::make_error_code(std::errc::is_a_directory).message());
}

TEST(AppUpdate, AFailedSaveOrLoadIsReportedAndStillClosesTheMenu) {
  struct Case {
    std::string_view file;                 // under the save root
    std::optional<ConfirmAction> confirm;  // none: leaving the settings menu
    std::uint16_t slot;
    std::string_view what;  // what the message names
  };
  // A case without an action leaves the settings menu; the other two confirm a dialog. The slot
  // number must match the number in the file name.
  const Case cases[] = {
      {"config.ini", std::nullopt, 0, "config.ini"},
      {"tea/save05.sav", ConfirmAction::SaveSlot, 5, "slot 05"},
      {"tea/save03.sav", ConfirmAction::LoadSlot, 3, "slot 03"},
  };
  for (const Case& c : cases) {
    Library lib;
    lib.open("Tea");
    lib.settle();
    const fs::path target = lib.save / c.file;
    std::string want;
    if (c.confirm == ConfirmAction::LoadSlot) {
      write_file(target, "not a save");  // a save file that does not parse
      want = fmt::format("Failed to load {}: ", c.what);
    } else {
      // A folder is made in the file's place, so the save has something it can't replace.
      fs::create_directories(target);
      want = folder_in_the_way(c.what, target);
    }
    auto& stack = lib.app->screens.screens;
    if (c.confirm) {
      const SaveLoadMode mode =
          c.confirm == ConfirmAction::SaveSlot ? SaveLoadMode::Save : SaveLoadMode::Load;
      // The screens are pushed by hand, which reaches slots 5 and 3 without moving the selection
      // and starts no transition.
      stack.push_back(
          Screen{new_save_load_menu(mode, session::list_save_slots(*lib.app->session))});
      stack.push_back(Screen{new_confirm_dialog(*c.confirm, c.slot)});
    } else {
      stack.push_back(Screen{new_settings_menu(lib.app->session->text_pane, lib.app->preferences)});
    }
    const std::uint64_t generation = lib.app->save_generation.load();
    // A confirms the dialog, while B leaves the settings menu.
    const UpdateResult r = lib.step(press(c.confirm ? session::kKeyA : session::kKeyB));
    ASSERT_EQ(r.messages.size(), 1u) << c.file;
    if (c.confirm == ConfirmAction::LoadSlot) {
      // The parser's own words may differ, so a failed load is compared only up to the fixed
      // beginning.
      EXPECT_TRUE(r.messages[0].starts_with(want)) << r.messages[0];
    } else {
      EXPECT_EQ(r.messages[0], want);
    }
    EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"gameplay"}) << c.file;
    EXPECT_EQ(transition_kind(*lib.app), TransitionKind::FadeBottom) << c.file;
    // The generation counts successful writes of config.ini, and none happened here.
    EXPECT_EQ(lib.app->save_generation.load(), generation) << c.file;
    const auto& ring = lib.app->session->log_ring;
    ASSERT_FALSE(ring.empty());
    // The message goes two ways: to the caller through the result, and into the session's log as
    // its newest entry.
    EXPECT_EQ(ring[ring.size() - 1].message, r.messages[0]);
    EXPECT_EQ(ring[ring.size() - 1].target, "core");
    EXPECT_EQ(ring[ring.size() - 1].level, session::DebugLevel::Error);
  }
}

TEST(AppUpdate, CancelPopsTheDialogOnly) {
  Library lib;
  lib.open("Tea");
  lib.app->screens.screens.push_back(Screen{new_save_load_menu(SaveLoadMode::Save, {})});
  lib.app->screens.screens.push_back(Screen{new_confirm_dialog(ConfirmAction::SaveSlot, 0)});
  // Opening the novel started a fade. It is dropped so the step below begins without one.
  lib.app->screens.transition.reset();
  lib.step(press(session::kKeyB));
  // Cancelling goes back one screen, so the player can choose another slot; confirming would close
  // the menu too.
  EXPECT_EQ(stack_labels(*lib.app), (std::vector<std::string>{"gameplay", "save_load_menu"}));
  EXPECT_EQ(transition_kind(*lib.app), TransitionKind::None);
}

TEST(AppUpdate, ConfirmingASaveWithoutASessionClosesQuietly) {
  Library lib;
  // Starts from an empty stack, so the game screen lies at the bottom with no novel behind it.
  lib.app->screens.screens = {};
  lib.app->screens.screens.push_back(Screen{GameplayState{}});
  lib.app->screens.screens.push_back(Screen{new_save_load_menu(SaveLoadMode::Save, {})});
  lib.app->screens.screens.push_back(Screen{new_confirm_dialog(ConfirmAction::SaveSlot, 2)});
  lib.app->screens.transition.reset();
  const UpdateResult r = lib.step(press(session::kKeyA));
  // With no session there is nothing to save, and that counts as a quiet close rather than an
  // error.
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"gameplay"});
  // Gameplay without a session takes no input.
  EXPECT_TRUE(lib.step(press(session::kKeyX)).messages.empty());
  EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"gameplay"});
}

TEST(AppUpdate, RAndBTakeOneScreenshot) {
  Library lib;
  lib.open("Tea");
  lib.settle();
  run_until_waiting(lib);
  // R is already down and B is the new key, which makes the chord.
  lib.step(press(session::kKeyB, session::kKeyR));
  EXPECT_EQ(lib.app->screenshot_count, 1u);
  // Both keys are still held but neither is new, so holding the chord takes no further pictures.
  lib.step(InputState{false, 0, 0, 0, session::kKeyB | session::kKeyR, 0});  // held, not new
  EXPECT_EQ(lib.app->screenshot_count, 1u);
  // At the largest value the counter stays put; wrapping to 0 would look like a count that never
  // began.
  lib.app->screenshot_count = UINT64_MAX;
  capture_screenshot(*lib.app);
  EXPECT_EQ(lib.app->screenshot_count, UINT64_MAX);
}

// ---- leaving a novel ----------------------------------------------------------------------

// Opens the settings, touches "Exit Game" and confirms.
UpdateResult exit_game(Library& lib) {
  lib.step(press(session::kKeyX));
  lib.settle();
  // A point on the "Exit Game" button, which answers with a dialog instead of leaving at once.
  lib.step(touch(150, 170));
  EXPECT_EQ(stack_labels(*lib.app).back(), "confirm_dialog");
  const auto& dialog = std::get<ConfirmDialogState>(lib.app->screens.screens.back().state);
  EXPECT_EQ(dialog.message, "Return to main menu?");
  // Hands back the result of the confirming step, where the messages and the exit request appear.
  return lib.step(press(session::kKeyA));
}

bool mixer_is_silent(const audio::Mixer& mixer) {
  std::vector<float> out(960);
  // Renders one block and asks for exact zeros, so even very quiet sound counts as playing.
  audio::render_mixer(mixer, out);
  return std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
}

TEST(LeaveNovel, LibraryModeSavesStopsTheMusicAndShowsTheList) {
  const audio::Mixer mixer = audio::create_mixer(48000);
  // Uses a port onto a real mixer instead of the recording one, so the test hears what would be
  // played.
  Library lib(audio::make_mixer_audio_port(mixer));
  lib.open("Tea");
  lib.settle();
  run_until_waiting(lib);
  ASSERT_EQ(lib.app->session->audio->current_music(),
            std::optional<std::string>("sound/theme.wav"));
  bool playing = false;
  // Sound may start some time after the music is set, so this polls up to 1000 times, 10
  // milliseconds apart, about ten seconds in all. Silence after leaving would prove nothing if it
  // had never played.
  for (int i = 0; i < 1000 && !playing; ++i) {
    playing = !mixer_is_silent(mixer);
    if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(playing) << "the music never started";

  const UpdateResult r = exit_game(lib);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_FALSE(r.exit_requested);
  // Leaving saves both files and then gives up the session; the list replaces the whole stack with
  // a fade.
  EXPECT_EQ(lib.app->session, nullptr);
  EXPECT_FALSE(lib.app->in_game);
  EXPECT_TRUE(fs::exists(lib.save / "config.ini"));
  EXPECT_TRUE(fs::exists(lib.save / "tea" / "global.sav"));
  EXPECT_TRUE(mixer_is_silent(mixer));
  EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"novel_select"});
  EXPECT_EQ(transition_kind(*lib.app), TransitionKind::FadeBoth);
  // The list is the one loaded at start.
  EXPECT_EQ(std::get<NovelSelectState>(lib.app->screens.screens.back().state).novels,
            lib.app->novels);
}

TEST(LeaveNovel, SingleNovelModeRequestsTheExit) {
  Library lib;
  lib.app->single_novel = true;
  lib.open("Tea");
  lib.settle();
  run_until_waiting(lib);
  const UpdateResult r = exit_game(lib);
  EXPECT_TRUE(r.exit_requested);
  EXPECT_EQ(lib.app->session, nullptr);
  // With no list to go back to, the dialog stays on top while the exit request goes to the host.
  // The session is already released and the global save written.
  EXPECT_EQ(stack_labels(*lib.app).back(), "confirm_dialog");
  EXPECT_TRUE(fs::exists(lib.save / "tea" / "global.sav"));
}

TEST(LeaveNovel, FailedWritesAreReportedAndStillLeave) {
  const std::string not_a_dir = std::make_error_code(std::errc::not_a_directory).message();
  struct Case {
    bool config, global;  // a folder in the file's place
    bool root_is_a_file;  // a file in the save root's place: nothing below it can be made
    bool single;
  };
  // Each file blocked alone, both together in library and single mode, and finally a save root
  // that isn't a folder.
  for (const Case c : {Case{true, false, false, false}, Case{false, true, false, false},
                       Case{true, true, false, false}, Case{true, true, false, true},
                       Case{false, false, true, false}}) {
    SCOPED_TRACE(fmt::format("config {} global {} root {} single {}", c.config, c.global,
                             c.root_is_a_file, c.single));
    Library lib;
    lib.app->single_novel = c.single;
    lib.open("Tea");
    lib.settle();
    run_until_waiting(lib);
    // Blocked only now: a global.sav that could not be read at the start is never overwritten.
    if (c.config) fs::create_directories(lib.save / "config.ini");
    if (c.global) fs::create_directories(lib.save / "tea" / "global.sav");
    if (c.root_is_a_file) {
      // The save root is exchanged for a plain file after the novel was opened, so its folder
      // existed at the start and is lost on the way out.
      fs::remove_all(lib.save);
      write_file(lib.save, "in the way");
    }
    // The order matters, as the lists are compared whole: config.ini is reported before
    // global.sav, and the first failure doesn't prevent the second write.
    std::vector<std::string> want;
    if (c.config) want.push_back(folder_in_the_way("config.ini", lib.save / "config.ini"));
    if (c.global) want.push_back(folder_in_the_way("global.sav", lib.save / "tea" / "global.sav"));
    if (c.root_is_a_file) {
      want.push_back(fmt::format("Failed to save config.ini: VFS error: I/O error at '{}': {}",
                                 lib.save.string(), not_a_dir));
      // Each message names the folder that couldn't be made: the root itself for config.ini, and
      // the novel's folder below it for global.sav.
      want.push_back(fmt::format("Failed to save global.sav: VFS error: I/O error at '{}': {}",
                                 (lib.save / "tea").string(), not_a_dir));
    }
    const std::uint64_t generation = lib.app->save_generation.load();
    const UpdateResult r = exit_game(lib);
    EXPECT_EQ(r.messages, want);
    // Only a successful write of config.ini raises the generation. With just global.sav blocked it
    // still goes up by one.
    EXPECT_EQ(lib.app->save_generation.load(), generation + (c.config || c.root_is_a_file ? 0 : 1));
    // The session is released whatever failed, and the leave goes on as usual.
    EXPECT_EQ(lib.app->session, nullptr);
    EXPECT_EQ(r.exit_requested, c.single);
    EXPECT_EQ(stack_labels(*lib.app).back(), c.single ? "confirm_dialog" : "novel_select");
    // In single mode the application still counts as in the game, since it is about to end rather
    // than show a list.
    EXPECT_EQ(lib.app->in_game, c.single);
  }
}

TEST(NovelSaveFolder, RawFolderNamesKeepNovelsApart) {
  Library lib;
  const fs::path novels = lib.game / "novels";
  // These two names aren't valid UTF-8. A conversion that replaces bad bytes could turn them into
  // the same text and mix up two novels' saves, so the raw bytes must be kept.
  fs::copy(novels / "plain", novels / "\xff\x01", fs::copy_options::recursive);
  fs::copy(novels / "plain", novels / "\xfe\x02", fs::copy_options::recursive);
  lib.app->novels = *list_novels(novels);
  std::vector<fs::path> folders;
  for (const auto& entry : lib.app->novels) {
    const auto folder = novel_save_folder(lib.app->save_root, entry);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->parent_path(), lib.save);
    EXPECT_EQ(folder->filename(), entry.path.filename());
    folders.push_back(*folder);
  }
  std::sort(folders.begin(), folders.end());
  // unique drops neighbours that are equal, so after sorting it reaches the end only when no two
  // folders are the same.
  EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
  // Without a save root there is no folder for saves to go to.
  EXPECT_EQ(novel_save_folder(std::nullopt, lib.app->novels[0]), std::nullopt);
  NovelEntry trailing;
  // A path ending in a separator has an empty filename, yet the novel must still get its folder's
  // name; an empty one would put its saves into the root itself.
  trailing.path = novels / "tea" / "";
  EXPECT_EQ(novel_save_folder(lib.save, trailing), lib.save / "tea");
}

// A novel's save folder never takes the name of a file the save root keeps for itself (the
// settings, the log when the cache is the save root, and their temporary files), case ignored;
// such a novel gets the name with its first byte escaped, and every other novel keeps its own.
TEST(NovelSaveFolder, NamesOfTheSaveRootsOwnFilesAreEscaped) {
  struct Case {
    std::string_view folder;
    std::string_view saves_in;
  };
  // The first byte is replaced by a percent sign and its hex value: "c" is 0x63, so config.ini
  // becomes %63onfig.ini, while a capital "C" gives %43. Temporary names are caught when they have
  // the leading dot, two numbers and .tmp, so ".config.ini" and "config.ini.tmp" stay as they are.
  const Case cases[] = {
      {"config.ini", "%63onfig.ini"},
      {"CONFIG.INI", "%43ONFIG.INI"},
      {"mirn_log.log", "%6Dirn_log.log"},
      {".config.ini.4242.7.tmp", "%2Econfig.ini.4242.7.tmp"},
      {".Mirn_Log.log.1.0.TMP", "%2EMirn_Log.log.1.0.TMP"},
      {"config.ini2", "config.ini2"},
      {"config.ini.tmp", "config.ini.tmp"},
      {".config.ini", ".config.ini"},
      {"%63onfig.ini", "%63onfig.ini"},
      {"tea", "tea"},
  };
  const fs::path save = "/saves";
  for (const Case& c : cases) {
    NovelEntry entry;
    // These paths need not exist, as the result is worked out from the name.
    entry.path = fs::path("/lib/novels") / c.folder;
    EXPECT_EQ(novel_save_folder(save, entry), save / c.saves_in) << c.folder;
  }
}

// The library with a copy of its plain novel in a folder named "config.ini", listed.
NovelEntry add_config_ini_novel(Library& lib) {
  const fs::path novels = lib.game / "novels";
  // The copy is made before listing, so the returned entry comes from the real scan and not from
  // hand-filled fields.
  fs::copy(novels / "plain", novels / "config.ini", fs::copy_options::recursive);
  lib.app->novels = *list_novels(novels);
  for (const NovelEntry& e : lib.app->novels) {
    if (e.folder_name == "config.ini") return e;
  }
  ADD_FAILURE() << "the novel config.ini is not listed";
  return {};
}

TEST(NovelSaveFolder, ANovelNamedLikeTheSettingsFileSavesBesideThem) {
  Library lib;
  const NovelEntry novel = add_config_ini_novel(lib);
  ASSERT_TRUE(open_novel(*lib.app, novel).has_value());
  lib.settle();
  run_until_waiting(lib);
  ASSERT_TRUE(save_slot_and_redraw(*lib.app, 0, kNow).has_value());
  // The slot lands in the escaped folder, which leaves the name config.ini free for the settings
  // written next.
  EXPECT_TRUE(fs::is_regular_file(lib.save / "%63onfig.ini" / "save00.sav"));
  // The player's settings are still written, and read back as a file.
  const auto saved = save_config(*lib.app);
  EXPECT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_TRUE(fs::is_regular_file(lib.save / "config.ini"));
}

TEST(NovelSaveFolder, SavesMadeUnderTheSettingsFilesNameMoveToTheEscapedFolder) {
  Library lib;
  const NovelEntry novel = add_config_ini_novel(lib);
  // Saved by an engine that put them in a folder where the settings file belongs.
  write_file(lib.save / "config.ini" / "save03.sav", "<save><date>old save</date></save>");
  ASSERT_TRUE(open_novel(*lib.app, novel).has_value());
  // The slots are read through the new session, after opening has moved the old folder.
  const std::vector<session::SaveSlotInfo> slots = session::list_save_slots(*lib.app->session);
  // Slot 3 comes from the number in save03.sav, and its date from the moved file's text.
  EXPECT_TRUE(slots[3].used);
  EXPECT_EQ(slots[3].date, "old save");
  EXPECT_TRUE(fs::is_regular_file(lib.save / "%63onfig.ini" / "save03.sav"));
  // Works only because the folder that held the name is gone; as long as it stood there,
  // config.ini couldn't be written.
  EXPECT_TRUE(save_config(*lib.app).has_value());
  EXPECT_TRUE(fs::is_regular_file(lib.save / "config.ini"));
}

// ---- files that lead out of a novel -------------------------------------------------------

// The file of a one-colour PNG image.
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t colour) {
  auto png = gfx::encode_png(gfx::surface_new_filled(w, h, colour));
  ASSERT_TRUE(png);
  write_file(path, std::string(png->begin(), png->end()));
}

// A novel's (or the library's) file that leads out of its folder through a symbolic link is
// not there: not its info file, list images, skin textures, skin.ini or skins; a link that
// stays inside the novel works.
TEST(NovelLinks, FilesLeadingOutOfTheNovelAreNotUsed) {
  Library lib;
  const fs::path outside = lib.dir / "outside";
  const fs::path tea = lib.game / "novels/tea";
  write_png(outside / "tex.png", 4, 4, 0xff0000ff);
  // These colours differ from the defaults, so applying the outside file would show in the text
  // colour checked below.
  write_file(outside / "skin.ini", "textcolor=1,2,3\n");
  write_file(outside / "novel/info.txt", "title=Secret\n");
  fs::create_directories(tea / "skin");
  fs::create_symlink(outside / "tex.png", tea / "skin/ingame_tex.png");
  // The link is relative to the skin folder and leads to the novel's own background folder, so it
  // must work. Refusing links altogether would fail this test.
  fs::create_symlink("../background/room.png", tea / "skin/menu_bg.png");  // inside
  fs::create_symlink(outside / "skin.ini", tea / "skin/skin.ini");
  fs::create_symlink(outside / "tex.png", tea / "icon.png");
  fs::create_directories(lib.game / "skins");
  // Here the skin folder itself is the link. The texture placed in the outside folder below is
  // what would turn up if it were followed.
  fs::create_directory_symlink(outside, lib.game / "skins/default");
  fs::create_symlink(outside / "tex.png", outside / "select_tex.png");

  lib.open("Tea");
  const Skin& skin = lib.app->skin;
  EXPECT_FALSE(skin.ingame_tex);
  EXPECT_FALSE(skin.select_tex);
  EXPECT_TRUE(skin.menu_bg);
  // The defaults show that neither the novel's linked skin.ini nor the one behind the linked
  // default skin was applied.
  EXPECT_EQ(skin.settings.text_color, default_skin_settings().text_color);
  EXPECT_EQ(find_novel_image(tea, "icon"), std::nullopt);

  // An info file that leads out: no novel there, and nothing of the outside file is read.
  fs::remove(tea / "info.txt");
  // The real info file was removed first, so the link takes its place and is the sole source of a
  // title.
  fs::create_symlink(outside / "novel/info.txt", tea / "info.txt");
  const auto entry = read_novel_entry(tea);
  EXPECT_FALSE(entry);
  const auto listed = list_novels(lib.game / "novels");
  ASSERT_TRUE(listed);
  // The list as a whole still loads; just the title from outside must not appear in it.
  for (const NovelEntry& novel : *listed) EXPECT_NE(novel.title, "Secret");
}

// The same for fonts: the novel's default.ttf and its skin's font.ttf, and the library's
// _default.ttf, are used only when they lie inside their folder.
TEST(NovelLinks, FontsLeadingOutOfTheNovelAreNotUsed) {
  MIRN_REQUIRE_FILES(testing::kDejaVuSans, testing::kDejaVuSerif, testing::kDejaVuMono);
  Library lib;
  const fs::path tea = lib.game / "novels/tea";
  fs::create_directories(tea / "skin");
  fs::create_directories(tea / "fonts");
  // A real copy inside the novel, so the link to it below stays within the folder, while the two
  // links after that lead out.
  fs::copy_file(testing::kDejaVuMono, tea / "fonts/mono.ttf");
  fs::create_symlink("../fonts/mono.ttf", tea / "skin/font.ttf");  // inside
  fs::create_symlink(testing::kDejaVuSans, tea / "default.ttf");
  fs::create_symlink(testing::kDejaVuSerif, lib.game / "_default.ttf");

  lib.open("Tea");
  const std::string mono = testing::read_file(testing::kDejaVuMono);
  // Skin and session build their font sets separately, so both are checked.
  for (const gfx::FontSet* set : {&lib.app->skin.fonts, &lib.app->session->fonts}) {
    // Exactly one entry: had a font from outside been accepted, the set would be longer.
    ASSERT_EQ(set->entry_count(), 1u);
    const gfx::FontRef font = set->entry_font(0);
    ASSERT_TRUE(font);
    // The size is compared with the copied file's, to show which font was loaded.
    EXPECT_EQ(font->bytes().size(), mono.size());
  }
}

// ---- frame joins --------------------------------------------------------------------------

gfx::Surface pattern(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  gfx::Surface s = gfx::surface_new_filled(w, h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The colour mixes seed, column and row, so a shifted pixel or the wrong screen shows up as
      // a mismatch. The unsigned products may wrap, which is well defined.
      s.pixels[y * w + x] = (seed * 0x9e3779b9u) ^ (x * 0x01000193u) ^ (y << 16) ^ 0x80000000u;
    }
  }
  return s;
}

std::uint32_t frame_pixel(const std::vector<std::uint8_t>& b, std::uint32_t width, std::uint32_t x,
                          std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  // Frame bytes are stored lowest first, so a pixel's low byte comes first and its alpha byte
  // fourth.
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The frame joins what the screens show: the working surfaces, or the outputs while a transition
// is composed into them.
TEST(FrameJoin, EachLayoutPlacesTheTwoScreens) {
  App app(audio::make_recording_audio_port());
  struct Case {
    LayoutMode layout;
    std::uint32_t w, h, bx, by;  // the bottom screen's origin; w beyond: none
  };
  for (const bool composed : {false, true}) {
    // An origin of 9999 lies beyond the frame, so in the top-only layout no pixel is looked for in
    // the bottom screen.
    for (const Case c : {Case{LayoutMode::Stacked, 256, 384, 0, 192},
                         Case{LayoutMode::SideBySide, 512, 192, 256, 0},
                         Case{LayoutMode::TopOnly, 256, 192, 9999, 9999}}) {
      app.outputs_composed = composed;
      // The seeds change places with the flag, so the pair that should be shown has 1 and 2 and
      // the other has 7 and 8. Reading the wrong pair can't match.
      app.top_surface = pattern(256, 192, composed ? 7 : 1);
      app.bottom_surface = pattern(256, 192, composed ? 8 : 2);
      app.top_output = pattern(256, 192, composed ? 1 : 7);
      app.bottom_output = pattern(256, 192, composed ? 2 : 8);
      const gfx::Surface& top = composed ? app.top_output : app.top_surface;
      const gfx::Surface& bottom = composed ? app.bottom_output : app.bottom_surface;
      // Compares addresses: the shown screen is the application's own surface, not a copy.
      EXPECT_EQ(&shown_top(app), &top);
      EXPECT_EQ(&shown_bottom(app), &bottom);
      app.layout = c.layout;
      // Starts too long and filled with a value, so the join has to shrink the buffer to the
      // frame: 256 x 384 x 4 = 393216 bytes when stacked.
      std::vector<std::uint8_t> buffer(1000000, 7);  // longer than any frame
      const FrameSize size = copy_frame_by_layout(app, buffer);
      EXPECT_EQ(size, (FrameSize{c.w, c.h}));
      EXPECT_EQ(size, layout_frame_size(c.layout));
      ASSERT_EQ(buffer.size(), std::size_t{c.w} * c.h * 4);
      for (std::uint32_t y = 0; y < c.h; ++y) {
        for (std::uint32_t x = 0; x < c.w; ++x) {
          // Stacked, frame row 200 is at or past 192 and maps to row 8 of the bottom screen; side
          // by side, column 300 maps to column 44.
          const bool in_bottom = x >= c.bx && y >= c.by;
          const std::uint32_t want =
              in_bottom ? testing::pixel(bottom, x - c.bx, y - c.by) : testing::pixel(top, x, y);
          ASSERT_EQ(frame_pixel(buffer, c.w, x, y), want)
              << layout_name(c.layout) << " " << x << "," << y << (composed ? " composed" : "");
        }
      }
    }
  }
}

TEST(FrameJoin, ScreensOfDifferentSizes) {
  const gfx::Surface top = pattern(4, 3, 5);
  const gfx::Surface bottom = pattern(2, 5, 6);
  std::vector<std::uint8_t> buffer;
  // Side by side: rows beyond a screen's height are zeros.
  FrameSize size = join_screens(LayoutMode::SideBySide, top, bottom, buffer);
  // Widths add up to 4 + 2 = 6, and the height is the larger of 3 and 5.
  ASSERT_EQ(size, (FrameSize{6, 5}));
  ASSERT_EQ(buffer.size(), 6u * 5 * 4);
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      // The top screen ends after row 2, so columns 0 to 3 of rows 3 and 4 are zeros, alpha
      // included.
      const std::uint32_t want =
          x < 4 ? (y < 3 ? testing::pixel(top, x, y) : 0) : testing::pixel(bottom, x - 4, y);
      EXPECT_EQ(frame_pixel(buffer, 6, x, y), want) << x << "," << y;
    }
  }
  // Stacked with different widths: the wider width, opaque black around.
  size = join_screens(LayoutMode::Stacked, top, bottom, buffer);
  // Here heights add up to 3 + 5 = 8, and the width is the larger of 4 and 2.
  ASSERT_EQ(size, (FrameSize{4, 8}));
  EXPECT_EQ(frame_pixel(buffer, 4, 3, 2), testing::pixel(top, 3, 2));
  // Row 4 is the bottom screen's row 1, and its column is unchanged: the narrower screen sits at
  // the left, not in the middle.
  EXPECT_EQ(frame_pixel(buffer, 4, 1, 4), testing::pixel(bottom, 1, 1));
  // Column 3 lies to the right of the two-pixel screen, in the padding.
  EXPECT_EQ(frame_pixel(buffer, 4, 3, 7), 0xff000000u);
}

// The host's frame: the same join with every alpha byte 255, padding included.
TEST(FrameJoin, OpaqueFramesKeepTheColours) {
  const gfx::Surface top = pattern(4, 3, 5);
  const gfx::Surface bottom = pattern(2, 5, 6);
  for (LayoutMode layout : {LayoutMode::Stacked, LayoutMode::SideBySide, LayoutMode::TopOnly}) {
    std::vector<std::uint8_t> kept, opaque;
    const FrameSize a = join_screens(layout, top, bottom, kept);
    const FrameSize b = join_screens(layout, top, bottom, opaque, FrameAlpha::Opaque);
    ASSERT_EQ(a, b);
    ASSERT_EQ(kept.size(), opaque.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // Every fourth byte is alpha and must be 255; the others must equal the plain join, so
      // colours aren't altered on the way.
      ASSERT_EQ(opaque[i], i % 4 == 3 ? 255 : kept[i]) << layout_name(layout) << " byte " << i;
    }
  }
}

// The host's frame is written and compared with the one before in one pass; any byte differing
// anywhere counts.
TEST(FrameJoin, HostFrameTellsWhetherItChanged) {
  Library lib;
  lib.settle();
  App& app = *lib.app;
  ASSERT_FALSE(app.outputs_composed);
  app.top_surface = pattern(256, 192, 1);
  app.bottom_surface = pattern(256, 192, 2);
  for (LayoutMode layout : {LayoutMode::Stacked, LayoutMode::SideBySide, LayoutMode::TopOnly}) {
    app.layout = layout;
    std::vector<std::uint8_t> want;
    const FrameSize size = copy_frame_by_layout(app, want, FrameAlpha::Opaque);
    std::vector<std::uint8_t> out;
    // An empty previous frame can't equal the new one, so the first frame counts as changed.
    HostFrame f = write_host_frame(app, out, {});
    EXPECT_EQ(f.size, size);
    EXPECT_FALSE(f.same_bytes);
    EXPECT_EQ(out, want) << layout_name(layout);
    f = write_host_frame(app, out, want);
    EXPECT_TRUE(f.same_bytes) << layout_name(layout);
    EXPECT_EQ(out, want);
    // The first byte, one near the middle and the last, which is an alpha byte. A comparison that
    // stops early or skips alpha would overlook one of them.
    for (std::size_t at : {std::size_t{0}, want.size() / 2 + 5, want.size() - 1}) {
      std::vector<std::uint8_t> previous = want;
      previous[at] ^= 1;
      // The buffer already holds the right frame from the call before, yet the answer must come
      // from the comparison with the previous frame passed in.
      f = write_host_frame(app, out, previous);
      EXPECT_FALSE(f.same_bytes) << layout_name(layout) << " byte " << at;
      EXPECT_EQ(out, want);
    }
  }
}

// Written in part, from the rows composed anew and the rows the buffer lags behind in, the frame
// is the whole one, and the rows it reports cover every row that differs from the one before.
TEST(FrameJoin, HostFrameWrittenInPartIsTheWholeFrame) {
  struct Case {
    const char* name;
    RowSpan top_changed;     // rows of the top output composed anew (and altered in their middle)
    RowSpan bottom_changed;  // the same of the bottom output
    RowSpan stale;           // frame rows the buffer holds rubbish in
  };
  // Changes are in rows of a screen, stale rows in rows of the frame. Stacked, the bottom screen
  // starts at 192, so its rows 176 to 191 are frame rows 368 to 383, the same toolbar in both
  // notations.
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"the toolbar", {}, {176, 192}, {}},
      {"the toolbar, behind in the toolbar", {}, {176, 192}, {368, 384}},
      {"a text line, behind in the toolbar", {}, {40, 56}, {368, 384}},
      {"a text line, behind in another", {}, {40, 56}, {260, 280}},
      {"both screens", {0, 192}, {0, 192}, {}},
      {"the top's last row and the bottom's first", {191, 192}, {0, 1}, {100, 300}},
      {"nothing, behind everywhere", {}, {}, {0, 384}},
  };
  Library lib;
  lib.settle();
  App& app = *lib.app;
  ASSERT_FALSE(app.outputs_composed);
  for (LayoutMode layout : {LayoutMode::Stacked, LayoutMode::TopOnly}) {
    for (const Case& c : cases) {
      const std::string where = std::string(layout_name(layout)) + ", " + c.name;
      app.layout = layout;
      app.top_surface = pattern(256, 192, 3);
      app.bottom_surface = pattern(256, 192, 4);
      std::vector<std::uint8_t> front;
      (void)write_host_frame(app, front, {});
      // Has to follow the full write: it marks that frame as the one later changes are counted
      // from.
      note_host_frame_written(app);
      // Sets the changed rows by hand, in place of what a redraw would have noted.
      app.top_changed = RowSet{};
      app.top_changed->add(c.top_changed);
      app.bottom_changed = RowSet{};
      app.bottom_changed->add(c.bottom_changed);
      for (auto [surface, span] : {std::pair{&app.top_surface, c.top_changed},
                                   std::pair{&app.bottom_surface, c.bottom_changed}}) {
        // Alters one pixel in the middle of the span, after the front frame was written: rows 176
        // to 191 give row 184, column 7. The exclusive or makes sure the value differs, and alpha
        // is left alone.
        if (!span.empty()) surface->pixels[(span.first + span.last) / 2 * 256 + 7] ^= 0x00101010u;
      }
      std::vector<std::uint8_t> back = front;
      const std::size_t row_bytes = 256 * 4;
      const std::size_t rows = front.size() / row_bytes;
      // The bound keeps the filling inside the frame: with the top screen alone there are 192
      // rows, so a stale span from 368 spoils none.
      for (std::uint32_t r = c.stale.first; r < std::min<std::size_t>(c.stale.last, rows); ++r) {
        std::fill_n(back.begin() + static_cast<std::ptrdiff_t>(r * row_bytes), row_bytes, 0x5a);
      }
      std::vector<std::uint8_t> want;
      (void)copy_frame_by_layout(app, want, FrameAlpha::Opaque);
      RowSet stale;
      stale.add(c.stale);
      // The back buffer must come out whole from the three sources of work: changed rows, stale
      // rows, and rows it already holds correctly.
      const HostFrame f = write_host_frame(app, back, front, stale);
      ASSERT_TRUE(back == want) << where;
      // In the top-only layout a change to the bottom screen isn't visible, so the frame then
      // counts as the same.
      EXPECT_EQ(f.same_bytes, want == front) << where;
      ASSERT_TRUE(f.differs.has_value()) << where;
      for (std::size_t r = 0; r < rows; ++r) {
        const bool differs =
            !std::equal(back.begin() + static_cast<std::ptrdiff_t>(r * row_bytes),
                        back.begin() + static_cast<std::ptrdiff_t>((r + 1) * row_bytes),
                        front.begin() + static_cast<std::ptrdiff_t>(r * row_bytes));
        // Tested one way only: reported rows may include some that are equal, but a differing row
        // left out would stay old on the host's screen.
        if (differs) {
          EXPECT_TRUE(f.differs->holds(static_cast<std::uint32_t>(r))) << where << " row " << r;
        }
      }
    }
  }
}

// Without a transition the frame is the working surfaces themselves; the scene fills the top.
TEST(FrameJoin, WithoutATransitionTheFrameIsTheWorkingSurfaces) {
  Library lib;
  lib.settle();
  lib.step();
  App& app = *lib.app;
  ASSERT_FALSE(app.screens.transition);
  EXPECT_FALSE(app.outputs_composed);
  std::vector<std::uint8_t> frame, want;
  (void)copy_frame_by_layout(app, frame);
  (void)join_screens(LayoutMode::Stacked, app.top_surface, app.bottom_surface, want);
  EXPECT_TRUE(frame == want);
  lib.open("Tea");
  lib.settle();
  run_until_waiting(lib);
  EXPECT_FALSE(app.outputs_composed);
  // During the game the top screen is the scene's picture, pixel for pixel.
  EXPECT_EQ(shown_top(app).pixels, app.session->scene.presented.pixels);
}

// ---- operations ---------------------------------------------------------------------------

TEST(AppOperations, SaveConfigTargets) {
  Library lib;
  lib.app->preferences.font_size = 17;
  ASSERT_TRUE(save_config(*lib.app).has_value());
  EXPECT_NE(testing::read_file(lib.save / "config.ini").find("fontsize=17"), std::string::npos);
  EXPECT_EQ(lib.app->save_generation.load(), 1u);

  // Without a save root the file goes into the game root.
  lib.app->save_root.reset();
  ASSERT_TRUE(save_config(*lib.app).has_value());
  EXPECT_TRUE(fs::exists(lib.game / "config.ini"));
  EXPECT_EQ(lib.app->save_generation.load(), 2u);

  // With neither root there is nowhere to write. The call still succeeds, but the generation stays
  // at 2 because nothing was written.
  lib.app->game_root.reset();
  ASSERT_TRUE(save_config(*lib.app).has_value());
  EXPECT_EQ(lib.app->save_generation.load(), 2u);
}

TEST(AppOperations, SlotsWithoutASession) {
  Library lib;
  for (const bool saving : {true, false}) {
    auto r =
        saving ? save_slot_and_redraw(*lib.app, 0, kNow) : load_slot_and_redraw(*lib.app, 0, kNow);
    ASSERT_FALSE(r.has_value());
    // Saving and loading give the same error when no novel is open, rather than touching a file.
    EXPECT_EQ(r.error().message(), "Missing script file: no active session");
  }
}

TEST(AppOperations, MenusOpenOnlyOverGameplay) {
  Library lib;
  // The novel list is on top, so the call refuses and says so.
  EXPECT_FALSE(open_settings_menu(*lib.app));
  lib.open("Tea");
  lib.settle();
  EXPECT_TRUE(open_settings_menu(*lib.app));
  EXPECT_EQ(transition_kind(*lib.app), TransitionKind::FadeBottom);
  // The settings menu now covers the game, so a second menu is refused and the stack keeps its two
  // screens.
  EXPECT_FALSE(open_load_menu(*lib.app));
  EXPECT_EQ(stack_labels(*lib.app), (std::vector<std::string>{"gameplay", "settings_menu"}));
}

// A slot whose date is huge, and one whose file is huge after its date, show in the save menu
// exactly as a short save with the same first line does.
TEST(AppOperations, HugeSavesShowInTheMenuAsShortOnesDo) {
  Library lib;
  lib.open("Tea");
  lib.settle();
  // Builds a save whose date or variables can be made as long as a case needs.
  const auto save_text = [](std::string_view date, std::string_view after) {
    return fmt::format(
        "<save><script><file>script/main.scr</file><position>0</position></script>"
        "<date>{}</date><variables>{}</variables></save>",
        date, after);
  };
  const std::string shown = "12:34 2026/03/04 tea";
  // Begins with the normal date and goes on for two megabytes, so the part that fits on screen
  // looks the same as the short one.
  std::string long_date = shown;
  while (long_date.size() < (std::size_t{2} << 20)) long_date += " and tea";
  std::string vars;
  // Four megabytes after the date: listing the slots needs the date alone, which comes first.
  for (int i = 0; vars.size() < (std::size_t{4} << 20); ++i) {
    vars += fmt::format("<var name=\"v{}\" type=\"int\" value=\"{}\"/>", i, i);
  }
  // The lower row, away from the selected slot's pulse.
  write_file(lib.save / "tea/save03.sav", save_text(shown, ""));
  write_file(lib.save / "tea/save04.sav", save_text(long_date, ""));
  write_file(lib.save / "tea/save05.sav", save_text(shown, vars));
  ASSERT_TRUE(open_save_menu(*lib.app));
  lib.settle();
  const auto& menu = std::get<SaveLoadMenuState>(lib.app->screens.screens.back().state);
  EXPECT_EQ(menu.slots[3].date, shown);
  // The listed date is a beginning of the long one, cut to a fixed limit, so a huge file can't put
  // a huge text into the menu.
  EXPECT_TRUE(long_date.starts_with(menu.slots[4].date));
  EXPECT_LE(menu.slots[4].date.size(), session::kMaxListedDateBytes);
  EXPECT_EQ(menu.slots[5].date, shown);
  // The date strips under the three slots hold the same pixels.
  const gfx::Surface& bottom = lib.app->bottom_surface;
  for (std::int32_t y = 136; y < 146; ++y) {
    for (std::int32_t x = 14; x < 90; ++x) {
      // The slots are 80 pixels apart, so slot 4's strip lies 80 to the right of slot 3's and slot
      // 5's 160.
      ASSERT_EQ(testing::pixel(bottom, x + 80, y), testing::pixel(bottom, x, y)) << x << "," << y;
      ASSERT_EQ(testing::pixel(bottom, x + 160, y), testing::pixel(bottom, x, y)) << x << "," << y;
    }
  }
  // Three empty strips would be equal too, so at least one white pixel must be found in the first.
  bool inked = false;
  for (std::int32_t x = 14; x < 90; ++x) inked |= testing::pixel(bottom, x, 140) == 0xffffffffu;
  EXPECT_TRUE(inked) << "the date is drawn";
}

TEST(AppOperations, FontSizeReachesThePane) {
  Library lib;
  // Works with no novel open, in which case just the preference changes. Sizes are clamped to 6 to
  // 24, so 40 gives 24.
  set_font_size(*lib.app, 40);
  EXPECT_EQ(lib.app->preferences.font_size, 24);
  lib.open("Tea");
  set_font_size(*lib.app, 3);
  EXPECT_EQ(lib.app->preferences.font_size, 6);
  EXPECT_EQ(lib.app->session->text_pane.font_size, 6);
}

TEST(AppOperations, CustomFontMustBeARegularFile) {
  Library lib;
  lib.open("Tea");
  // A folder exists but isn't a regular file, so it is refused and the setting stays empty in all
  // three places.
  set_custom_font(*lib.app, lib.game);
  EXPECT_EQ(lib.app->custom_font, std::nullopt);
  EXPECT_EQ(lib.app->translation.fonts.custom_font, std::nullopt);
  EXPECT_EQ(lib.app->session->translation.fonts.custom_font, std::nullopt);
  // This is a text file and no font, yet it is accepted: the call checks for a regular file and
  // not for what it contains.
  const fs::path font = lib.game / "novels" / "tea" / "info.txt";
  set_custom_font(*lib.app, font);
  EXPECT_EQ(lib.app->custom_font, font);
  EXPECT_EQ(lib.app->translation.fonts.custom_font, font.string());
  EXPECT_EQ(lib.app->session->translation.fonts.custom_font, font.string());
}

TEST(AppOperations, TranslationFontFoldersReachBothStores) {
  Library lib;
  lib.open("Tea");
  register_translation_font_dir(*lib.app, "/fonts/tr");
  EXPECT_EQ(lib.app->translation.fonts.font_dirs, std::vector<std::string>{"/fonts/tr"});
  // The running session has its own store, so the folder must be added to it as well as to the
  // application's.
  EXPECT_EQ(lib.app->session->translation.fonts.font_dirs, std::vector<std::string>{"/fonts/tr"});
}

// Where the device has no system fonts, the overlay falls back to the files the font chains end
// with, in a running novel and in one opened later.
TEST(AppOperations, FallbackFontFilesReachTheOverlayWhereTheDeviceHasNoSystemFonts) {
  Library lib;
  lib.open("Tea");
  set_fallback_font_files(*lib.app, {"/fonts/a.ttf", "/fonts/b.ttf"});
  EXPECT_EQ(lib.app->fallback_font_files, (std::vector<fs::path>{"/fonts/a.ttf", "/fonts/b.ttf"}));
  std::vector<std::string> want;
  // Depends on the device running the test: if it has system fonts the overlay's list stays empty,
  // though the application remembers the files either way.
  if (gfx::system_font_list().empty()) want = {"/fonts/a.ttf", "/fonts/b.ttf"};
  EXPECT_EQ(lib.app->translation.fonts.font_files, want);
  EXPECT_EQ(lib.app->session->translation.fonts.font_files, want);
  // A session opened later takes the files from the application's store.
  lib.open("Plain");
  EXPECT_EQ(lib.app->session->translation.fonts.font_files, want);
}

TEST(AppOperations, TextLayoutInTopOnlyIsEmpty) {
  Library lib;
  lib.open("Tea");
  lib.settle();
  run_until_waiting(lib);
  lib.app->layout = LayoutMode::TopOnly;
  // Exported anew after the layout changed. The text lies on the bottom screen, which this layout
  // doesn't show, so nothing is left to copy.
  export_text_layout(*lib.app);
  char buffer[256];
  std::uint64_t sequence = 0;
  EXPECT_EQ(session::copy_text_layout_json(lib.app->text_layout, &sequence, buffer, sizeof buffer),
            0);
}

TEST(AppOperations, ClearCachesKeepsTheScreens) {
  Library lib;
  lib.open("Tea");
  lib.settle();
  run_until_waiting(lib);
  // Empties the image cache in the middle of a novel; the session and its screen must stay open.
  clear_caches(*lib.app);
  EXPECT_EQ(lib.app->session->scene.image_cache.size(), 0u);
  EXPECT_EQ(stack_labels(*lib.app), std::vector<std::string>{"gameplay"});
}

}  // namespace
}  // namespace mirn::app
