// The runtime with an application: start (single novel and library, settings and overrides),
// the tick's steps and input, frames, the log drain across sessions, persist and shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirn/app/app.hpp"
#include "mirn/app/library.hpp"
#include "mirn/plugin/runtime.hpp"
#include "mirn/plugin/runtime_testing.hpp"
#include "mirn/session/log.hpp"
#include "mirn/vfs/flush_queue.hpp"
#include "plugin_test_util.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {
namespace {

using testing::RuntimePtr;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Log lines collected from one runtime, in arrival order, as pairs of level and text. Each Game
// has its own, so a test reads only the lines of the runtimes that Game created.
struct Captured {
  std::vector<std::pair<std::uint32_t, std::string>> lines;
  // Matches a whole line, not a part of one, so the caller spells out the full text with any
  // prefix such as "[core] ".
  bool has(std::string_view text) const {
    for (const auto& [level, line] : lines) {
      if (line == text) return true;
    }
    return false;
  }
  // Counts lines, not occurrences: a line that holds the text twice adds one. The search is
  // case-sensitive.
  std::size_t count_containing(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& [level, line] : lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

// The user pointer is the Captured that Game::create passes to tlmirn_create. The text is copied
// into a std::string, so the entry stays valid after the sink returns.
void capture_sink(void* user, std::uint32_t level, const char* text) {
  static_cast<Captured*>(user)->lines.emplace_back(level, text);
}

// A game root and save root in a fresh folder; the files of a novel are written by the test.
struct Game {
  // Members are initialised in declaration order, so the folder must stay above the paths built
  // from it, and those above the strings made from them.
  TempDir dir;
  fs::path game = dir / "game";
  fs::path save = dir / "save";
  fs::path cache = dir / "cache";
  // These strings own the characters that config points to. A copied Game would still have a
  // config pointing into the strings of the one it was copied from.
  std::string game_text = game.string();
  std::string save_text = save.string();
  std::string cache_text = cache.string();
  Captured log;
  TLMIRNConfig config{};

  // Creates only the game folder. A test that wants stored settings writes them under save before
  // it calls start.
  Game() {
    fs::create_directories(game);
    config.game_root = game_text.c_str();
    config.save_root = save_text.c_str();
    config.cache_root = cache_text.c_str();
    config.sample_rate = 48000;
    // 0 would be an explicit "off", not "unset": the font size test below sets 0 and expects the
    // animation preference to be false. A zeroed config would therefore change the preference in
    // every test.
    config.wait_input_anim = -1;
  }
  // Writes the smallest novel that starts: a title and two text lines. extra_info goes after the
  // title line, so it can hold further info.txt keys, each ending in its own newline.
  void single_novel(std::string_view title = "Tea", std::string_view extra_info = "") {
    write_file(game / "info.txt", "title=" + std::string(title) + "\n" + std::string(extra_info));
    write_file(game / "script/main.scr", "text Hello there.\ntext Second line.\n");
  }
  // The runtime is handed the address of log, so the Game must outlive it and stay in place. Tests
  // get this by declaring the Game first, since locals are destroyed in reverse order.
  RuntimePtr create() { return RuntimePtr(tlmirn_create(&config, capture_sink, &log)); }
};

// Start itself runs one step and presents one frame, so the step count and the frame generation
// are both 1 before any tick.
TEST(RuntimeStart, SingleNovelStartsAndLogsItsLine) {
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  ASSERT_NE(rt, nullptr);
  ASSERT_EQ(tlmirn_start(rt.get()), 0) << tlmirn_last_error(rt.get());
  EXPECT_TRUE(g.log.has("MIRN started 'Tea' (256x384, layout=0, rate=48000Hz)"));
  TLMIRNInfo info{};
  ASSERT_EQ(tlmirn_get_info(rt.get(), &info), 0);
  EXPECT_EQ(info.running, 1u);
  EXPECT_EQ(info.in_game, 1u);
  EXPECT_EQ(info.steps, 1u);
  EXPECT_EQ(info.frame_generation, 1u);
  EXPECT_TRUE(view_for_testing(&*rt).audio_enabled);
  EXPECT_TRUE(view_for_testing(&*rt).mixer_installed);

  std::uint32_t w = 0, h = 0, stride = 0;
  const std::uint8_t* pixels = tlmirn_get_framebuffer(rt.get(), &w, &h, &stride);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 256u);
  EXPECT_EQ(h, 384u);
  EXPECT_EQ(stride, 1024u);
  // Byte 3 of each 4-byte pixel is its alpha. ASSERT ends the test at the first wrong pixel
  // instead of reporting up to 256 * 384 = 98304 failures.
  for (std::size_t i = 3; i < std::size_t{w} * h * 4; i += 4) ASSERT_EQ(pixels[i], 255);

  // A second start is refused without stopping the first. It sets the last error and adds exactly
  // one to the error count, hence the value saved here.
  const std::uint64_t errors = info.error_count;
  EXPECT_EQ(tlmirn_start(rt.get()), -1);
  EXPECT_STREQ(tlmirn_last_error(rt.get()), "MIRN runtime was already started.");
  tlmirn_get_info(rt.get(), &info);
  EXPECT_EQ(info.error_count, errors + 1);
}

// With no novel at the root and one under novels/, start opens the list: the runtime is running
// but not in a game. Layout 1 turns the 256x384 frame into 512x192, the same number of pixels.
TEST(RuntimeStart, LibraryStartsOnTheNovelList) {
  Game g;
  write_file(g.game / "novels/one/info.txt", "title=One\n");
  g.config.layout = 1;
  g.config.sample_rate = 0;
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0) << tlmirn_last_error(rt.get());
  EXPECT_TRUE(g.log.has("MIRN started 'MIRN' (512x192, layout=1, rate=0Hz)"));
  EXPECT_FALSE(rt->app->single_novel);
  EXPECT_EQ(rt->app->novels.size(), 1u);
  TLMIRNInfo info{};
  tlmirn_get_info(rt.get(), &info);
  EXPECT_EQ(info.in_game, 0u);
  EXPECT_EQ(info.running, 1u);
  // Rate 0: a mixer runs for the story, but the pull stays silent.
  EXPECT_FALSE(view_for_testing(&*rt).audio_enabled);
  EXPECT_FALSE(view_for_testing(&*rt).mixer_installed);
  // Auto mode on the novel list is switched off by the next step.
  rt->input.auto_mode = true;
  EXPECT_EQ(tlmirn_tick(rt.get(), 1.0 / 60.0), 1);
  EXPECT_FALSE(view_for_testing(&*rt).auto_mode);
}

// Library mode needs both a root that holds no novel of its own and a novels folder with a real
// novel in it. Everything else, even a folder with just a readme, starts as a single novel.
TEST(RuntimeStart, ModeDetection) {
  struct Case {
    std::vector<std::string> files;
    bool single;
  };
  const std::vector<Case> cases = {
      {{"info.txt", "novels/a/info.txt"}, true},
      {{"SCRIPTS/MAIN.SCR", "novels/a/info.txt"}, true},
      {{"novels/a/icon.png"}, true},  // a novels folder without any novel in it
      {{"readme.txt"}, true},
      {{"novels/a/info.txt"}, false},
  };
  for (const Case& c : cases) {
    // A fresh Game for each case keeps the files of one case from deciding the mode of the next.
    Game g;
    // Every file gets the same text, whatever its name, so the cases differ only in their paths.
    for (const std::string& f : c.files) write_file(g.game / f, "title=X\n");
    RuntimePtr rt = g.create();
    ASSERT_EQ(tlmirn_start(rt.get()), 0) << c.files[0] << ": " << tlmirn_last_error(rt.get());
    EXPECT_EQ(rt->app->single_novel, c.single) << c.files[0];
  }
}

TEST(RuntimeStart, SingleNovelFontSizeFromInfoAndOverrides) {
  struct Case {
    std::int32_t config_size;
    bool config_ini;
    std::uint8_t expected;
  };
  // The novel's own info.txt asks for 16. A host size of 12 gives way to it just as 0 does, while
  // 14 overrides it. A stored size of 20 beats the novel's 16 when the host passes 0; the
  // upper-case file name is still found.
  const Case cases[] = {{12, false, 16}, {14, false, 14}, {0, false, 16}, {0, true, 20}};
  for (const Case& c : cases) {
    Game g;
    g.single_novel("Tea", "fontsize=16\n");
    if (c.config_ini) write_file(g.save / "CONFIG.INI", "fontsize=20\n");
    g.config.font_size = c.config_size;
    // The preference is an unsigned value, and a host speed of -1 shows up there as 255.
    g.config.text_speed = -1;
    g.config.wait_input_anim = 0;
    RuntimePtr rt = g.create();
    ASSERT_EQ(tlmirn_start(rt.get()), 0);
    EXPECT_EQ(rt->app->preferences.font_size, c.expected) << c.config_size;
    EXPECT_EQ(rt->app->preferences.text_speed, 255);
    EXPECT_FALSE(rt->app->preferences.wait_input_anim);
    // The fallbacks of the settings commands are the stored settings, before the overrides.
    EXPECT_TRUE(rt->settings.default_wait_anim);
  }
}

// In single mode the player's settings come from the save root, so textspeed=1 beside the novel is
// ignored and the speed stays at 2. Library mode differs: the skin test below picks its skin
// through a config.ini in the game root.
TEST(RuntimeStart, GameRootConfigIsNotThePlayersSettingsInSingleMode) {
  Game g;
  g.single_novel();
  write_file(g.game / "config.ini", "textspeed=1\n");
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  EXPECT_EQ(rt->app->preferences.text_speed, 2);
}

TEST(RuntimeStart, LibrarySkinNameMustBeOneOrdinaryComponent) {
  // A skin folder outside the game root, named through "../": never loaded.
  Game g;
  write_file(g.game / "novels/one/info.txt", "title=One\n");
  write_file(g.dir / "evil/skin.ini", "version=1.0\nselectfontsize=20\n");
  write_file(g.game / "skins/good/skin.ini", "version=1.0\nselectfontsize=13\n");
  // Taken from game/skins, "../../evil" climbs past the game root and lands on the evil folder
  // written above. That skin exists and is well formed, so only the check on the name keeps its 20
  // out.
  write_file(g.save / "config.ini", "skin=../../evil\n");
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  // Compares against the outside skin's value and not a fixed default, so the test holds if the
  // default size changes.
  EXPECT_NE(rt->app->skin.settings.select_font_size, 20);

  // The counterpart with a plain name: 13 is loaded, which proves that the first half does not
  // pass merely because skins are never read.
  Game ok;
  write_file(ok.game / "novels/one/info.txt", "title=One\n");
  write_file(ok.game / "skins/good/skin.ini", "version=1.0\nselectfontsize=13\n");
  write_file(ok.game / "config.ini", "skin=good\n");
  RuntimePtr rt2 = ok.create();
  ASSERT_EQ(tlmirn_start(rt2.get()), 0);
  EXPECT_EQ(rt2->app->skin.settings.select_font_size, 13);
}

// Without an info.txt the novel takes the game root as its path and the folder's name, "game", as
// its title.
TEST(RuntimeStart, FallbackEntryLivesAtTheGameRoot) {
  Game g;
  write_file(g.game / "script/main.scr", "text Hi\n");
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  ASSERT_TRUE(rt->app->session->novel.has_value());
  EXPECT_EQ(rt->app->session->novel->path, g.game);
  EXPECT_EQ(rt->app->session->novel->title, "game");
}

// Pausing does not stop start from running its first step. The later tick succeeds but adds none,
// so the count stays at 1, and resuming turns audio on by itself without waiting for a tick.
TEST(RuntimeStart, PausedBeforeStartKeepsAudioOffUntilResumed) {
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  tlmirn_set_paused(rt.get(), true);
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  EXPECT_FALSE(view_for_testing(&*rt).audio_enabled);
  EXPECT_EQ(tlmirn_tick(rt.get(), 0.1), 1);
  EXPECT_EQ(view_for_testing(&*rt).steps_run, 1u);
  tlmirn_set_paused(rt.get(), false);
  EXPECT_TRUE(view_for_testing(&*rt).audio_enabled);
}

TEST(RuntimeStart, FailedStartLeavesRunningClear) {
  Game g;
  write_file(g.game / "novels/one/info.txt", "title=One\n");
  RuntimePtr rt = g.create();
  // The game root vanishes between creation and start: the novel cannot be opened.
  fs::remove_all(g.game);
  EXPECT_EQ(tlmirn_start(rt.get()), -1);
  EXPECT_TRUE(std::string(tlmirn_last_error(rt.get())).starts_with("Failed to open MIRN novel: "));
  TLMIRNInfo info{};
  // Read before the failing tick below, so the count of 1 covers the failed start alone.
  tlmirn_get_info(rt.get(), &info);
  EXPECT_EQ(info.running, 0u);
  EXPECT_EQ(info.error_count, 1u);
  EXPECT_EQ(tlmirn_tick(rt.get(), 0.1), -1);
  EXPECT_STREQ(tlmirn_last_error(rt.get()), "MIRN runtime is not running.");
}

// ---- tick ----

TEST(RuntimeTick, StepsFromElapsedTime) {
  struct Case {
    double dt;
    std::uint64_t steps;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 15 ms is a little short of a 16.67 ms step and still runs one, so a host ticking slightly fast
  // is not starved. One second would be 60 steps but runs 4. Zero, negative and non-finite times
  // run none, yet the tick still returns 1.
  const Case cases[] = {
      {1.0 / 60.0, 1}, {0.015, 1}, {1.0, 4},  {0.0, 0},
      {-1.0, 0},       {inf, 0},   {-inf, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  for (const Case& c : cases) {
    // Clears time left over from the case before, which could otherwise add a step to this one.
    rt->timing.step_budget_ms = 0.0;
    const std::uint64_t before = view_for_testing(&*rt).steps_run;
    EXPECT_EQ(tlmirn_tick(rt.get(), c.dt), 1) << c.dt;
    EXPECT_EQ(view_for_testing(&*rt).steps_run - before, c.steps) << c.dt;
    // At most one step's worth of time may stay in the budget. After the one-second tick the steps
    // beyond the fourth are dropped, not caught up in later ticks.
    EXPECT_LE(view_for_testing(&*rt).step_budget_ms, 1000.0 / 60.0);
  }
  // Step rates outside 1..240 are limited: 0 is one step a second.
  rt->timing.step_rate = 0;
  rt->timing.step_budget_ms = 0.0;
  // At one step a second the 250 ms tick fills only a quarter of a step, so the count must not
  // move.
  const std::uint64_t before = view_for_testing(&*rt).steps_run;
  EXPECT_EQ(tlmirn_tick(rt.get(), 0.25), 1);
  EXPECT_EQ(view_for_testing(&*rt).steps_run, before);
}

// Every step rate a host can set runs all its steps over ten seconds of quarter-second ticks:
// a step longer than the largest tick still comes, and a host ticking a little slower than the
// rate loses none. At 60 a tick still runs at most 4 steps.
TEST(RuntimeTick, EveryStepRateRunsItsSteps) {
  struct Case {
    std::int32_t rate;
    std::uint64_t steps;
  };
  // Forty ticks of 0.25 s make ten seconds, so the expected count is ten times the rate. At 5 each
  // tick is worth 1.25 steps, and the quarter has to carry over to reach 50. At 60 each tick is
  // worth 15 but is capped at 4, giving 160.
  const Case cases[] = {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}, {8, 80}, {60, 160}};
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  for (const Case& c : cases) {
    // Command 26 sets the step rate, here through the same entry point a host uses.
    ASSERT_EQ(tlmirn_command(rt.get(), 26, c.rate), 0);
    rt->timing.step_budget_ms = 0.0;
    TLMIRNInfo before{};
    tlmirn_get_info(rt.get(), &before);
    for (int tick = 0; tick < 40; ++tick) ASSERT_EQ(tlmirn_tick(rt.get(), 0.25), 1);
    TLMIRNInfo after{};
    tlmirn_get_info(rt.get(), &after);
    EXPECT_EQ(after.steps - before.steps, c.steps) << "rate " << c.rate;
  }
}

TEST(RuntimeTick, DirectionRepeatAfterTheDelayThenEveryFifthStep) {
  Game g;
  // The runtime is never started: next_step_input works on the input state alone and needs no app.
  RuntimePtr rt = g.create();
  RuntimeLock hold(*rt);
  // Pressed through the key setter: an edge in the first step, repeats 19, 24, 29 steps later.
  rt->input.pressed_keys = session::kKeyUp;
  rt->input.held_keys = session::kKeyUp;
  std::vector<int> repeats;
  for (int step = 0; step < 31; ++step) {
    const session::InputState in = next_step_input(*rt, false);
    if (step == 0) {
      EXPECT_EQ(in.pressed & session::kKeyUp, session::kKeyUp);
      EXPECT_EQ(in.held & session::kKeyUp, session::kKeyUp);
    } else {
      // The press edge is consumed by the first step. Later steps report the key through held and
      // repeat only, so one press cannot act twice.
      EXPECT_EQ(in.pressed, 0);
    }
    if (in.repeat != 0) repeats.push_back(step);
  }
  EXPECT_EQ(repeats, (std::vector<int>{19, 24, 29}));

  // Held without an edge: 20, 25, 30 steps after its first step.
  rt->input.repeat_prev = 0;
  rt->input.repeat_count = 0;
  rt->input.repeat_phase = 0;
  rt->input.held_keys = session::kKeyDown;
  repeats.clear();
  for (int step = 0; step < 31; ++step) {
    if (next_step_input(*rt, false).repeat != 0) repeats.push_back(step);
  }
  EXPECT_EQ(repeats, (std::vector<int>{20, 25, 30}));
}

// Input is latched between steps: the press survives the release, and the next step reports the
// key as both pressed and held. The step after that sees it gone, so a quick tap is seen exactly
// once.
TEST(RuntimeTick, PressAndReleaseBetweenStepsIsStillSeen) {
  Game g;
  RuntimePtr rt = g.create();
  tlmirn_set_key(rt.get(), session::kKeyA, true);
  tlmirn_set_key(rt.get(), session::kKeyA, false);
  RuntimeLock hold(*rt);
  const session::InputState in = next_step_input(*rt, false);
  EXPECT_EQ(in.pressed, session::kKeyA);
  EXPECT_EQ(in.held, session::kKeyA);
  EXPECT_EQ(next_step_input(*rt, false).held, 0);

  // A touch that went down and up before the step arrives as a touch down, pressed.
  rt->input.touch_start = Point{10, 20};
  const session::InputState touch = next_step_input(*rt, false);
  EXPECT_TRUE(touch.touch_down);
  EXPECT_EQ(touch.touch_x, 10);
  EXPECT_EQ(touch.pressed, session::kKeyTouch);
  EXPECT_EQ(rt->input.repeat_prev, 0);
}

TEST(RuntimeTick, AutoModeRunsThreeSilentCommandsAndStopsAtAChoice) {
  Game g;
  // The script is 14 commands: the first setvar at 0, the delay at 1, ten increments at 2 to 11,
  // the choice at 12 and a last setvar at 13. Unless auto mode zeroes it, the long delay keeps the
  // few ticks below from reaching the choice.
  std::string script = "setvar a = 1\ndelay 100000\n";
  for (int i = 0; i < 10; ++i) script += "setvar a + 1\n";
  script += "choice yes|no\nsetvar a = 0\n";
  write_file(g.game / "info.txt", "title=Auto\n");
  write_file(g.game / "script/main.scr", script);
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0) << tlmirn_last_error(rt.get());
  session::Session& s = *rt->app->session;
  // Command 3 switches auto mode, which the info struct reports as fast. It returns 0 even when it
  // is refused, as at the end of this test, so the flag has to be checked separately.
  ASSERT_EQ(tlmirn_command(rt.get(), 3, 0), 0);
  ASSERT_TRUE(view_for_testing(&*rt).auto_mode);
  TLMIRNInfo info{};
  tlmirn_get_info(rt.get(), &info);
  EXPECT_EQ(info.fast, 1u);

  // One command from the gameplay screen and three silent ones per step; the delay is zeroed.
  const std::uint64_t before = s.step_count;
  rt->timing.step_budget_ms = 0.0;
  ASSERT_EQ(tlmirn_tick(rt.get(), 1.0 / 60.0), 1);
  EXPECT_EQ(s.step_count - before, 4u);
  // The limit of eight ticks makes a script that never reaches its choice fail the checks below
  // instead of looping forever.
  for (int tick = 0; tick < 8 && view_for_testing(&*rt).auto_mode; ++tick) {
    rt->timing.step_budget_ms = 0.0;
    ASSERT_EQ(tlmirn_tick(rt.get(), 1.0 / 60.0), 1);
  }
  // The choice switched auto mode off in the step that opened it; nothing after it ran.
  EXPECT_FALSE(view_for_testing(&*rt).auto_mode);
  EXPECT_TRUE(s.choice.active);
  // 13 is the command right after the choice: the choice itself was consumed, and the final setvar
  // has not run.
  EXPECT_EQ(s.pc, 13u);
  tlmirn_get_info(rt.get(), &info);
  EXPECT_EQ(info.fast, 0u);
  // With a choice open, auto mode cannot be switched on.
  ASSERT_EQ(tlmirn_command(rt.get(), 3, 0), 0);
  EXPECT_FALSE(view_for_testing(&*rt).auto_mode);
}

// ---- frames ----

TEST(RuntimeFrames, GenerationGrowsOnlyWhenColoursChange) {
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  RuntimeLock hold(*rt);
  // Absorbs any change still waiting from start, so that the generation read next is a settled
  // one.
  present_frame(*rt);
  const std::uint64_t gen = rt->frames.generation;
  present_frame(*rt);
  EXPECT_EQ(rt->frames.generation, gen);
  // Alpha below 255 in the shown pixels is not a change: the front frame's alpha is forced.
  app::App& app = *rt->app;
  // The shown pixels live in a different surface depending on whether the outputs were composed;
  // editing the other one would prove nothing.
  gfx::Surface& top = app.outputs_composed ? app.top_output : app.top_surface;
  for (std::uint32_t& p : top.pixels) p = (p & 0x00ffffffu) | 0xf8000000u;
  rt->app->host_frame_current = false;  // as a redraw says
  present_frame(*rt);
  EXPECT_EQ(rt->frames.generation, gen);
  // XOR flips bits in all three colour bytes, so the pixel differs whatever it held before, while
  // its alpha is untouched. One changed pixel is enough for one new generation.
  top.pixels[5] ^= 0x00010203u;
  rt->app->host_frame_current = false;
  present_frame(*rt);
  EXPECT_EQ(rt->frames.generation, gen + 1);
  for (std::size_t i = 3; i < rt->frames.front.size(); i += 4) ASSERT_EQ(rt->frames.front[i], 255);
}

TEST(RuntimeFrames, CopyFrameSizesAndResults) {
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  std::uint32_t w = 0, h = 0;
  std::uint8_t one = 0;
  // One byte is far below the 393216 that the frame needs. The call returns -2 but still fills in
  // the size, so a host can ask first and allocate afterwards.
  EXPECT_EQ(tlmirn_copy_frame(rt.get(), &one, 1, &w, &h), -2);
  EXPECT_EQ(w, 256u);
  EXPECT_EQ(h, 384u);
  // 1 << 20 bytes would be plenty, so the null buffer alone causes the -2. The size pointers may
  // be null as well.
  EXPECT_EQ(tlmirn_copy_frame(rt.get(), nullptr, 1 << 20, nullptr, nullptr), -2);
  // Seven bytes more than the frame, all preset to 1: the last one must still be 1 afterwards,
  // which shows that the copy stops at the end of the frame.
  std::vector<std::uint8_t> buffer(256 * 384 * 4 + 7, 1);
  EXPECT_EQ(tlmirn_copy_frame(rt.get(), buffer.data(), buffer.size(), nullptr, nullptr), 1);
  const std::uint8_t* front = tlmirn_get_framebuffer(rt.get(), nullptr, nullptr, nullptr);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end() - 7, front));
  EXPECT_EQ(buffer.back(), 1);
}

// A single novel whose files lead out of its folder through symbolic links starts as if they
// were missing: no outside title, screen size or script reaches the engine or its log.
TEST(RuntimeStart, NovelFilesLeadingOutOfTheNovelAreMissing) {
  Game g;
  const fs::path outside = g.dir / "outside";
  write_file(outside / "info.txt", "title=Secret\n");
  write_file(outside / "img.ini", "width=320\nheight=240\n");
  write_file(outside / "main.scr", "text SECRET LINE\n");
  fs::create_symlink(outside / "info.txt", g.game / "info.txt");
  fs::create_symlink(outside / "img.ini", g.game / "img.ini");
  fs::create_directories(g.game / "script");
  fs::create_symlink(outside / "main.scr", g.game / "script/main.scr");
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0) << tlmirn_last_error(rt.get());
  // The title falls back to the folder name, which also rules out the outside title "Secret". The
  // case-sensitive count below looks only for the script's "SECRET LINE".
  EXPECT_TRUE(g.log.has("MIRN started 'game' (256x384, layout=0, rate=48000Hz)"));
  EXPECT_EQ(tlmirn_tick(rt.get(), 1.0 / 60.0), 1);
  EXPECT_EQ(g.log.count_containing("Unable to open script file: script/main.scr"), 1u);
  EXPECT_EQ(g.log.count_containing("SECRET"), 0u);
  ASSERT_TRUE(rt->app->session);
  // The default width, not the 320 of the linked img.ini. The script is likewise replaced by an
  // empty program, and start still succeeds.
  EXPECT_EQ(rt->app->session->scene.virtual_width, 256u);
  EXPECT_TRUE(rt->app->session->program->commands.empty());
}

// ---- logs across sessions ----

TEST(RuntimeLog, DrainRestartsForEachNewSession) {
  Game g;
  // Two novels without a script: each logs "Unable to open script file" when it opens.
  write_file(g.game / "novels/a/info.txt", "title=A\n");
  write_file(g.game / "novels/b/info.txt", "title=B\n");
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  RuntimeLock hold(*rt);
  // Opening a novel replaces the session and its log ring. A drain position carried over from the
  // first ring could skip the second novel's record, and the count would stay at 1.
  ASSERT_TRUE(app::open_novel(*rt->app, rt->app->novels[0]).has_value());
  drain_engine_logs(*rt);
  EXPECT_EQ(g.log.count_containing("Unable to open script file"), 1u);
  ASSERT_TRUE(app::open_novel(*rt->app, rt->app->novels[1]).has_value());
  drain_engine_logs(*rt);
  EXPECT_EQ(g.log.count_containing("Unable to open script file"), 2u);
}

TEST(RuntimeLog, VerboseRecordsStayOutAndMessagesPass) {
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  RuntimeLock hold(*rt);
  session::Session& s = *rt->app->session;
  const std::uint64_t warnings = rt->log.warning_count;
  session::log_record(s.log_ring, session::DebugLevel::Verbose, session::kTargetCore, "quiet");
  session::log_record(s.log_ring, session::DebugLevel::Message, session::kTargetCore, "hello");
  session::log_record(s.log_ring, session::DebugLevel::Missing, session::kTargetGraphics, "gone");
  drain_engine_logs(*rt);
  EXPECT_FALSE(g.log.has("[core] quiet"));
  // The two records that pass are the last two lines, in the order they were logged, after
  // whatever start wrote. Message arrives as level 0; Missing arrives as level 1 and is the only
  // one of the three that counts as a warning.
  EXPECT_EQ(g.log.lines[g.log.lines.size() - 2], std::make_pair(0u, std::string("[core] hello")));
  EXPECT_EQ(g.log.lines.back(), std::make_pair(1u, std::string("[graphics] gone")));
  EXPECT_EQ(rt->log.warning_count, warnings + 1);
}

// ---- persist and shutdown ----

TEST(RuntimePersist, SingleNovelWritesSettingsGlobalsAndLog) {
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  {
    RuntimeLock hold(*rt);
    session::log_record(rt->app->session->log_ring, session::DebugLevel::Message,
                        session::kTargetCore, "persist me");
  }
  ASSERT_EQ(tlmirn_persist(rt.get()), 0) << tlmirn_last_error(rt.get());
  EXPECT_TRUE(fs::exists(g.save / "config.ini"));
  EXPECT_TRUE(fs::exists(g.save / "global.sav"));
  std::ifstream log_file(g.cache / "mirn_log.log");
  std::string text((std::istreambuf_iterator<char>(log_file)), {});
  EXPECT_NE(text.find("[core] persist me\n"), std::string::npos);
}

// The files a step wrote, and those persist writes, are flushed when persist (and destroy)
// return: each waits for the flush queue, whose flushes here take a while.
TEST(RuntimePersist, PersistAndDestroyWaitForTheFlushes) {
  Game g;
  g.single_novel();
  // Declared before the runtime, which flushes through them until it is destroyed.
  std::mutex mutex;
  std::map<std::string, int> flushed;
  // Stands in for the real sync. It sleeps before it counts, so a persist that returned without
  // waiting would be caught with a count of 0. The file's name is read back from its descriptor
  // through /proc, and the 0 returned means success.
  const auto slow_sync = [&](int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    std::lock_guard lock(mutex);
    ++flushed[p.filename().string()];
    return 0;
  };
  // A name that was never flushed gives 0, since the map's operator[] inserts a zero. The lock is
  // needed because a flush may be counting at the same time.
  const auto count = [&](const std::string& name) {
    std::lock_guard lock(mutex);
    return flushed[name];
  };
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  {
    RuntimeLock hold(*rt);
    // The app and the session's file system each hold a queue. Both must get this one, or some of
    // the files would be flushed without being counted. Swapping it in after start leaves start's
    // own writes out of the counts.
    auto queue = std::make_shared<vfs::FlushQueue>(slow_sync);
    rt->app->flushes = queue;
    rt->app->session->vfs.flushes = queue;
  }
  ASSERT_EQ(tlmirn_persist(rt.get()), 0) << tlmirn_last_error(rt.get());
  EXPECT_EQ(count("config.ini"), 1);
  EXPECT_EQ(count("global.sav"), 1);

  {
    RuntimeLock hold(*rt);
    rt->app->preferences.font_size = 20;
    ASSERT_TRUE(app::save_config(*rt->app));
  }
  // Destroying the runtime persists once more. global.sav thus gets its second flush, while the
  // two writes of config.ini may share one.
  rt.reset();
  // The step's write and shutdown's persist: one flush or two.
  EXPECT_GE(count("config.ini"), 2);
  EXPECT_EQ(count("global.sav"), 2);
}

// A flush that fails fails the persist that waits for it, naming the file.
TEST(RuntimePersist, FailedFlushFailsThePersist) {
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  {
    RuntimeLock hold(*rt);
    // The sync returns an errno value, where 0 is success. EIO here makes every flush fail, and
    // its system text must reach the last error together with the file's name.
    auto queue = std::make_shared<vfs::FlushQueue>([](int) { return EIO; });
    rt->app->flushes = queue;
    rt->app->session->vfs.flushes = queue;
  }
  ASSERT_EQ(tlmirn_persist(rt.get()), -1);
  const std::string error = tlmirn_last_error(rt.get());
  EXPECT_TRUE(error.starts_with("Failed to save config.ini: VFS error: I/O error at '")) << error;
  EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
}

// Each round forks a child that rewrites the settings without pause, kills it at some moment and
// then checks the files from the parent. The save folder is shared by all rounds, so later ones
// start from what the last kill left behind.
TEST(RuntimePersist, KilledDuringPersistLeavesWholeFiles) {
  Game g;
  g.single_novel();
  write_file(g.save / "config.ini", "fontsize=12\n");
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Persist over and over with changing settings until killed.
      TLMIRNRuntime* rt = tlmirn_create(&g.config, nullptr, nullptr);
      // The child leaves through _exit, so it runs none of the parent's cleanup, such as removing
      // the shared temporary folder. Codes 3 and 4 tell a failed start from a failed persist.
      if (rt == nullptr || tlmirn_start(rt) != 0) ::_exit(3);
      for (std::uint8_t i = 0;; ++i) {
        // Cycles through 6 to 24, so consecutive writes differ. The 8-bit counter wraps after 255
        // without harm: 255 % 19 is 8, giving 14, and the next size is 6 again.
        rt->app->preferences.font_size = static_cast<std::uint8_t>(6 + i % 19);
        if (tlmirn_persist(rt) != 0) ::_exit(4);
      }
    }
    // Waits of 150, 187, 224, 261 and 298 ms make the kills land at different points of the write
    // loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died from the signal. Had it ended by itself, no write would have been
    // interrupted and the round would show nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << WEXITSTATUS(status);
    // config.ini is the old file or a whole new one: every key present, the last line ended.
    auto prefs = app::read_config_ini(g.save / "config.ini");
    ASSERT_TRUE(prefs.has_value());
    std::ifstream in(g.save / "config.ini");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The original text remains if no new file had replaced it before the kill. It holds a single
    // key, so the check for all keys applies only to a file the runtime wrote.
    if (text != "fontsize=12\n") {
      for (const char* key : {"skin=", "fontsize=", "textspeed=", "soundvolume=", "musicvolume=",
                              "debuglevel=", "waitinputanim="}) {
        EXPECT_NE(text.find(key), std::string::npos) << key;
      }
    }
    // The kill may come before the first global.sav is in place, so its absence is fine, but an
    // empty one is not.
    if (fs::exists(g.save / "global.sav")) {
      std::ifstream gin(g.save / "global.sav");
      const std::string global((std::istreambuf_iterator<char>(gin)), {});
      EXPECT_FALSE(global.empty());
    }
  }
}

// On the list no novel is open, so there are no globals and no session log to write, and persist
// still succeeds.
TEST(RuntimePersist, LibraryOnTheListWritesOnlySettings) {
  Game g;
  write_file(g.game / "novels/one/info.txt", "title=One\n");
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  ASSERT_EQ(tlmirn_persist(rt.get()), 0);
  EXPECT_TRUE(fs::exists(g.save / "config.ini"));
  EXPECT_FALSE(fs::exists(g.save / "global.sav"));
  EXPECT_FALSE(fs::exists(g.cache / "mirn_log.log"));
}

TEST(RuntimeShutdown, ShutdownPersistsOnceAndStops) {
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  tlmirn_shutdown(rt.get());
  EXPECT_TRUE(fs::exists(g.save / "config.ini"));
  EXPECT_TRUE(view_for_testing(&*rt).stopped);
  EXPECT_FALSE(rt->app);
  EXPECT_FALSE(view_for_testing(&*rt).mixer_installed);
  // Removing the file makes a second write visible: if the repeated shutdown persisted again,
  // config.ini would be back.
  fs::remove(g.save / "config.ini");
  tlmirn_shutdown(rt.get());
  EXPECT_FALSE(fs::exists(g.save / "config.ini"));
  EXPECT_EQ(tlmirn_tick(rt.get(), 0.1), -1);
  EXPECT_STREQ(tlmirn_last_error(rt.get()), "MIRN runtime is not running.");
  // Persist after shutdown only keeps the save folder.
  EXPECT_EQ(tlmirn_persist(rt.get()), 0);
}

TEST(RuntimeShutdown, AFaultedRuntimeIsNotPersisted) {
  Game g;
  g.single_novel();
  RuntimePtr rt = g.create();
  ASSERT_EQ(tlmirn_start(rt.get()), 0);
  // Arms a fault for the named entry point. The next tick hits it, returns -1 and drops the app,
  // so the shutdown below has no state left to write.
  inject_fault_for_testing(rt.get(), "tlmirn_tick");
  EXPECT_EQ(tlmirn_tick(rt.get(), 0.1), -1);
  EXPECT_FALSE(rt->app);
  EXPECT_FALSE(view_for_testing(&*rt).audio_enabled);
  EXPECT_TRUE(view_for_testing(&*rt).fault_snapshot);
  EXPECT_TRUE(g.log.has("MIRN runtime fault: injected fault in tlmirn_tick"));
  // A faulted runtime keeps refusing ticks, and the refusal must not replace the stored fault
  // text: the diagnostics read at the end, even after shutdown, still name the injected fault.
  EXPECT_EQ(tlmirn_tick(rt.get(), 0.1), -1);
  tlmirn_shutdown(rt.get());
  EXPECT_FALSE(fs::exists(g.save / "config.ini"));
  auto diag = std::make_unique<TLMIRNDiagnostics>();
  EXPECT_EQ(tlmirn_get_diagnostics(rt.get(), diag.get()), 0);
  EXPECT_EQ(std::string(diag->last_error), "MIRN runtime fault: injected fault in tlmirn_tick");
}

TEST(RuntimeShutdown, TwoInstancesShareFontsSafely) {
  Game a;
  a.single_novel("A");
  Game b;
  b.single_novel("B");
  RuntimePtr ra = a.create();
  RuntimePtr rb = b.create();
  ASSERT_EQ(tlmirn_start(ra.get()), 0);
  ASSERT_EQ(tlmirn_start(rb.get()), 0);
  // Shut down while the second runtime is still live, so that fonts freed along with the first
  // would show up in the ticks below.
  tlmirn_shutdown(ra.get());
  // The other instance keeps drawing with the fonts it holds.
  for (int i = 0; i < 10; ++i) {
    // Pressing before and releasing after every tick gives each step a new press edge, where a key
    // held throughout would give only one.
    tlmirn_set_key(rb.get(), session::kKeyA, true);
    EXPECT_EQ(tlmirn_tick(rb.get(), 1.0 / 60.0), 1);
    tlmirn_set_key(rb.get(), session::kKeyA, false);
  }
  EXPECT_FALSE(view_for_testing(&*rb).faulted);
}

}  // namespace
}  // namespace mirn::plugin
