// The runtime without a started application: creation and its rejections, the last error, the
// host log and its re-entrance check, contained faults, the audio pull and pause, persist and
// shutdown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mirn/app/app.hpp"
#include "mirn/plugin/plugin_table.hpp"
#include "mirn/plugin/runtime.hpp"
#include "mirn/plugin/runtime_testing.hpp"
#include "plugin_handle.hpp"
#include "plugin_test_util.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {
namespace {

using testing::RuntimePtr;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// A temporary folder with the three root paths inside it. dir has to be declared first, because
// the initializers of the paths use it.
struct Roots {
  TempDir dir;
  std::string game = (dir / "game").string();
  std::string save = (dir / "save").string();
  std::string cache = (dir / "cache").string();
  // Only the game folder is made. The save and cache folders are left for tlmirn_create, so tests
  // can check whether it made them.
  Roots() { fs::create_directories(game); }
  // The record points into this object's strings, so the object must outlive each use of the
  // record and its strings must not change meanwhile. Fields not set here are zero or null.
  TLMIRNConfig config() const {
    TLMIRNConfig c{};
    c.game_root = game.c_str();
    c.save_root = save.c_str();
    c.cache_root = cache.c_str();
    c.sample_rate = 48000;
    c.wait_input_anim = -1;
    return c;
  }
};

// The lines a runtime sent to its host, in order, each with its level. The tests see 1 for
// warnings and 2 for errors.
struct Captured {
  std::vector<std::pair<std::uint32_t, std::string>> lines;
};

// user is the third argument of tlmirn_create and must point to a Captured that outlives the
// runtime. That is why tests declare the log before the runtime. The text is copied into the list.
void capture_sink(void* user, std::uint32_t level, const char* text) {
  static_cast<Captured*>(user)->lines.emplace_back(level, text);
}

// With no runtime to hold it, the message goes to the thread, where a null runtime reads it.
TEST(RuntimeCreate, NullConfigFails) {
  EXPECT_EQ(tlmirn_create(nullptr, nullptr, nullptr), nullptr);
  EXPECT_STREQ(tlmirn_last_error(nullptr), "Missing TLMIRNConfig.");
}

// Besides the texts, rows with two faults pin the order of the checks. A null game root with a
// relative save root reports the game root. "games/x" with an empty save root reports the relative
// game root. A missing game folder with an empty save root reports the save root, so the disk is
// looked at only after both texts have been checked for presence.
TEST(RuntimeCreate, RootRejectionsCarryTheirExactMessage) {
  Roots roots;
  write_file(roots.dir / "plain_file", "x");
  const std::string file = (roots.dir / "plain_file").string();
  const std::string missing = (roots.dir / "nowhere").string();
  const std::string inside = roots.game + "/saves";
  // Another spelling of a folder inside the game root: once the "." and the doubled slash are
  // dropped, it is game/s.
  const std::string dotted = roots.dir.path().string() + "/./game//s";
  // Three kinds of invalid UTF-8: bytes that never occur in it, an encoded surrogate (U+D800), and
  // a slash encoded in two bytes where one is required. Each is reported as a missing path.
  const std::string bad_utf8 = "/\xff\xfe";
  const std::string surrogate = "/\xed\xa0\x80";
  const std::string overlong = "/\xc0\xaf";
  fs::create_directory_symlink(roots.game, roots.dir / "game_link");
  // A link to a plain file: following it must not make it pass as a game folder.
  fs::create_symlink(file, roots.dir / "file_link");
  const std::string file_link = (roots.dir / "file_link").string();
  // Holds plain pointers, so the strings named above have to live as long as the table.
  struct Case {
    const char* game;
    const char* save;
    std::string message;
  };
  const std::vector<Case> cases = {
      {nullptr, roots.save.c_str(), "Missing game_root path."},
      {"", roots.save.c_str(), "Missing game_root path."},
      {bad_utf8.c_str(), roots.save.c_str(), "Missing game_root path."},
      {"games/x", roots.save.c_str(), "The game_root path must be absolute."},
      {roots.game.c_str(), "", "Missing save_root path."},
      {roots.game.c_str(), nullptr, "Missing save_root path."},
      {roots.game.c_str(), "save", "The save_root path must be absolute."},
      {missing.c_str(), roots.save.c_str(), "Game directory does not exist: " + missing},
      {file.c_str(), roots.save.c_str(), "Game directory does not exist: " + file},
      {roots.game.c_str(), roots.game.c_str(), "save_root must be outside game_root."},
      {roots.game.c_str(), inside.c_str(), "save_root must be outside game_root."},
      {roots.game.c_str(), dotted.c_str(), "save_root must be outside game_root."},
      {surrogate.c_str(), roots.save.c_str(), "Missing game_root path."},
      {roots.game.c_str(), overlong.c_str(), "Missing save_root path."},
      {nullptr, "save", "Missing game_root path."},
      {"games/x", "", "The game_root path must be absolute."},
      {missing.c_str(), "", "Missing save_root path."},
      {file_link.c_str(), roots.save.c_str(), "Game directory does not exist: " + file_link},
      {"/", roots.save.c_str(), "save_root must be outside game_root."},
  };
  for (const Case& c : cases) {
    TLMIRNConfig config = roots.config();
    config.game_root = c.game;
    config.save_root = c.save;
    EXPECT_EQ(tlmirn_create(&config, nullptr, nullptr), nullptr) << c.message;
    EXPECT_EQ(tlmirn_last_error(nullptr), c.message);
  }
  // None of the rejections made a folder: creation starts only after these checks have passed.
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(roots.save));

  // A linked game folder is followed for the existence check, but "inside" is decided on the
  // names as given: a save root under the link's target is not under the link.
  TLMIRNConfig linked = roots.config();
  // The save root here is game/saves, which the table rejected under the real name of the game
  // folder. Under the name of the link the two paths share no such prefix, so it is accepted. The
  // stored game root keeps the link's name.
  const std::string game_link = (roots.dir / "game_link").string();
  linked.game_root = game_link.c_str();
  linked.save_root = inside.c_str();
  RuntimePtr rt(tlmirn_create(&linked, nullptr, nullptr));
  ASSERT_NE(rt, nullptr) << tlmirn_last_error(nullptr);
  EXPECT_EQ(rt->roots.game_root, game_link);
  EXPECT_TRUE(fs::is_directory(inside));
}

// The comparison goes part by part, not by characters: /a/bc is not inside /a/b. A folder counts
// as inside itself, and ".." is not resolved, so /a/b/../c still counts as inside /a/b.
TEST(RuntimeCreate, PathComponentsDecideInside) {
  struct Case {
    const char* inner;
    const char* outer;
    bool inside;
  };
  const Case cases[] = {
      {"/t/./g/s", "/t/g", true}, {"/t//g/s", "/t/g", true},   {"/a/bc", "/a/b", false},
      {"/a/b", "/a/b/", true},    {"/a/b/../c", "/a/b", true}, {"/a", "/a/b", false},
      {"/", "/", true},           {"/x/y", "/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(lies_inside(c.inner, c.outer), c.inside) << c.inner;
}

// The same prefix trap through the real entry: a/bc begins with the text of a/b but lies beside
// it. The zeroed record also shows that a null cache root and a sample rate of 0 are accepted.
TEST(RuntimeCreate, SaveRootBesideTheGameRootIsAccepted) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  const std::string game = (dir / "a/b").string();
  const std::string save = (dir / "a/bc").string();
  TLMIRNConfig config{};
  config.game_root = game.c_str();
  config.save_root = save.c_str();
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  ASSERT_NE(rt, nullptr) << tlmirn_last_error(nullptr);
  EXPECT_TRUE(fs::is_directory(save));
}

TEST(RuntimeCreate, SampleRateIsCheckedAfterTheFoldersAreMade) {
  for (const std::int32_t rate : {192001, -1}) {
    // Fresh folders in each round, so the folders found below were made by this very call.
    Roots roots;
    TLMIRNConfig config = roots.config();
    config.sample_rate = rate;
    EXPECT_EQ(tlmirn_create(&config, nullptr, nullptr), nullptr);
    EXPECT_EQ(tlmirn_last_error(nullptr), "Unsupported sample_rate: " + std::to_string(rate));
    // The rate is refused late, so the folders made before it stay on disk after the failure.
    EXPECT_TRUE(fs::is_directory(roots.save));
    EXPECT_TRUE(fs::is_directory(roots.cache));
  }
  Roots roots;
  TLMIRNConfig config = roots.config();
  // The highest accepted rate; 192001 above is the first one refused.
  config.sample_rate = 192000;
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  EXPECT_NE(rt, nullptr);
}

TEST(RuntimeCreate, FolderCreationFailuresNameTheRoot) {
  Roots roots;
  write_file(roots.dir / "blocker", "x");
  // A path below a plain file cannot be created, even by root, so the test does not depend on
  // permissions.
  const std::string under_file = (roots.dir / "blocker/sub").string();
  TLMIRNConfig config = roots.config();
  config.save_root = under_file.c_str();
  EXPECT_EQ(tlmirn_create(&config, nullptr, nullptr), nullptr);
  EXPECT_TRUE(std::string(tlmirn_last_error(nullptr)).starts_with("Failed to create save_root: "));
  // Starts again from a good save root. Otherwise the save root would fail first and the cache
  // root would not be reached.
  config = roots.config();
  config.cache_root = under_file.c_str();
  EXPECT_EQ(tlmirn_create(&config, nullptr, nullptr), nullptr);
  EXPECT_TRUE(std::string(tlmirn_last_error(nullptr)).starts_with("Failed to create cache_root: "));
}

// Shows the fallbacks: an empty cache root means none, the unknown layout 7 acts as layout 0, and
// seed 0 is replaced by the default seed.
TEST(RuntimeCreate, InitialStateFollowsTheConfiguration) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  config.cache_root = "";
  config.layout = 7;
  config.seed = 0;
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  ASSERT_NE(rt, nullptr);
  EXPECT_FALSE(fs::exists(roots.cache));
  EXPECT_FALSE(rt->roots.cache_root.has_value());
  EXPECT_EQ(rt->roots.seed, kDefaultSeed);
  TLMIRNInfo info{};
  ASSERT_EQ(tlmirn_get_info(rt.get(), &info), 0);
  EXPECT_EQ(info.width, 256u);
  EXPECT_EQ(info.height, 384u);
  EXPECT_EQ(info.running, 0u);
  EXPECT_EQ(info.step_rate, 60);
  EXPECT_EQ(info.bottom_y, 192u);
  EXPECT_STREQ(tlmirn_last_error(rt.get()), "");

  config.layout = 1;
  config.seed = 99;
  RuntimePtr side(tlmirn_create(&config, nullptr, nullptr));
  ASSERT_EQ(tlmirn_get_info(side.get(), &info), 0);
  // Layout 1 puts them side by side: 2 x 256 = 512 columns, with the bottom screen starting at
  // column 256.
  EXPECT_EQ(info.width, 512u);
  EXPECT_EQ(info.height, 192u);
  EXPECT_EQ(info.bottom_x, 256u);
  EXPECT_EQ(side->roots.seed, 99u);
}

// Font size, text speed and wait animation are stored without a range check: -3, 99 and 1000 come
// back unchanged. The layout is different, as -1 and 3 are stored as 0.
TEST(RuntimeCreate, EveryConfiguredValueIsKeptAsGiven) {
  struct Case {
    std::int32_t layout;
    std::uint32_t width, height;
    std::uint8_t stored_layout;
    std::int32_t font_size, text_speed, wait_anim, top_tap;
    std::uint64_t seed;
  };
  const Case cases[] = {
      {0, 256, 384, 0, 0, 0, -1, 0, 1},
      {1, 512, 192, 1, 30, -4, 0, 1, 0},
      {2, 256, 192, 2, -3, 99, 5, -7, 0xffffffffffffffffULL},
      {-1, 256, 384, 0, 6, 1, -2, 0, 0},
      {3, 256, 384, 0, 1000, 0, 1, 2, 42},
  };
  for (const Case& c : cases) {
    Roots roots;
    TLMIRNConfig config = roots.config();
    config.layout = c.layout;
    config.font_size = c.font_size;
    config.text_speed = c.text_speed;
    config.wait_input_anim = c.wait_anim;
    config.top_tap_advances = c.top_tap;
    config.seed = c.seed;
    config.sample_rate = 0;
    RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
    ASSERT_NE(rt, nullptr) << c.layout;
    EXPECT_EQ(mirn::base::layout_word(rt->settings.layout), c.stored_layout) << c.layout;
    EXPECT_EQ(rt->frames.width, c.width) << c.layout;
    EXPECT_EQ(rt->frames.height, c.height) << c.layout;
    EXPECT_EQ(rt->settings.config_font_size, c.font_size) << c.layout;
    EXPECT_EQ(rt->settings.config_text_speed, c.text_speed) << c.layout;
    EXPECT_EQ(rt->settings.config_wait_anim, c.wait_anim) << c.layout;
    // Any nonzero value switches the tap on, so the row with -7 expects true.
    EXPECT_EQ(rt->input.top_tap_enabled, c.top_tap != 0) << c.layout;
    // Zero stands for "no seed given"; the largest 64-bit value is kept as it is.
    EXPECT_EQ(rt->roots.seed, c.seed != 0 ? c.seed : kDefaultSeed) << c.layout;
    EXPECT_EQ(rt->settings.sample_rate, 0);
    // What every runtime starts with, whatever the configuration.
    EXPECT_TRUE(rt->frames.front.empty());
    EXPECT_TRUE(rt->frames.back.empty());
    // The testing view takes a plain pointer, which &*rt gets from the owning one.
    EXPECT_EQ(view_for_testing(&*rt).frame_generation, 0u);
    EXPECT_EQ(view_for_testing(&*rt).step_rate, 60);
    EXPECT_EQ(view_for_testing(&*rt).step_budget_ms, 0.0);
    EXPECT_EQ(view_for_testing(&*rt).steps_run, 0u);
    EXPECT_FALSE(rt->input.bottom_tap_enabled);
    EXPECT_TRUE(rt->bridge.text_layout_tracking);
    EXPECT_EQ(rt->settings.default_font_size, 12);
    EXPECT_EQ(rt->settings.default_text_speed, 2);
    EXPECT_TRUE(rt->settings.default_wait_anim);
    EXPECT_EQ(rt->input.repeat_delay, 20);
    EXPECT_EQ(rt->input.repeat_interval, 5);
    EXPECT_FALSE(rt->settings.start_music_volume || rt->settings.start_sound_volume ||
                 rt->settings.start_muted);
    EXPECT_FALSE(view_for_testing(&*rt).started || view_for_testing(&*rt).paused ||
                 view_for_testing(&*rt).halted || view_for_testing(&*rt).faulted ||
                 view_for_testing(&*rt).stopped);
    EXPECT_FALSE(view_for_testing(&*rt).audio_enabled);
    EXPECT_FALSE(view_for_testing(&*rt).mixer_installed);
  }
}

// A bad cache or skin folder counts as not given and creation still succeeds, whereas the same
// text as game or save root is refused.
TEST(RuntimeCreate, OptionalFoldersNeedValidNonEmptyText) {
  struct Case {
    // The word "cache" is a token as well: it is replaced by the real cache path below.
    std::string text;  // "<null>" for a null pointer
    bool kept;
  };
  const Case cases[] = {
      {"<null>", false}, {"", false}, {"/\xff", false}, {"/\xed\xa0\x80", false}, {"cache", true},
  };
  for (const Case& c : cases) {
    Roots roots;
    const bool null = c.text == "<null>";
    // Kept in a local of its own because the record stores only a pointer to it.
    const std::string text = c.text == "cache" ? roots.cache : c.text;
    TLMIRNConfig config = roots.config();
    config.cache_root = null ? nullptr : text.c_str();
    config.skin_dir = null ? nullptr : text.c_str();
    RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
    ASSERT_NE(rt, nullptr) << c.text;
    EXPECT_EQ(rt->roots.cache_root.has_value(), c.kept) << c.text;
    EXPECT_EQ(rt->roots.skin_dir.has_value(), c.kept) << c.text;
    EXPECT_EQ(fs::is_directory(roots.cache), c.kept) << c.text;
    if (c.kept) {
      EXPECT_EQ(*rt->roots.skin_dir, roots.cache);
    }
  }
}

// A plain pointer instead of RuntimePtr, because the test has to destroy the runtime twice by
// hand: the first call fails and frees nothing, the second one frees it.
TEST(RuntimeCreate, AFaultInDestroyKeepsTheRuntime) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  Captured log;
  TLMIRNRuntime* rt = tlmirn_create(&config, capture_sink, &log);
  ASSERT_NE(rt, nullptr);
  // The injected fault fires once, which is what lets the second destroy go through.
  inject_fault_for_testing(rt, "tlmirn_destroy");
  tlmirn_destroy(rt);
  // Still readable: the memory was kept and the fault recorded.
  EXPECT_TRUE(view_for_testing(&*rt).faulted);
  EXPECT_STREQ(tlmirn_last_error(rt), "MIRN runtime fault: injected fault in tlmirn_destroy");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, 2u);
  // The fault struck before the shutdown was done, so the runtime is faulted but not stopped.
  EXPECT_FALSE(view_for_testing(&*rt).stopped);
  // The second destroy shuts the faulted runtime down without persisting and frees it.
  tlmirn_destroy(rt);
}

// Each kind of entry has its own answer to a null runtime: -1 from calls with a status, 0 from
// those that count or copy, a null frame pointer, and a plain return from the void ones.
TEST(RuntimeCreate, NullRuntimeIsAFailureOrANoOp) {
  std::int16_t samples[4] = {1, 1, 1, 1};
  EXPECT_EQ(tlmirn_start(nullptr), -1);
  EXPECT_EQ(tlmirn_tick(nullptr, 0.1), -1);
  EXPECT_EQ(tlmirn_persist(nullptr), -1);
  // Reports 0 frames and leaves the samples alone, unlike a live runtime without a mixer, which
  // fills the buffer with silence.
  EXPECT_EQ(tlmirn_render_audio(nullptr, samples, 2), 0);
  EXPECT_EQ(tlmirn_get_framebuffer(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(tlmirn_copy_frame(nullptr, nullptr, 0, nullptr, nullptr), 0);
  TLMIRNInfo info{};
  EXPECT_EQ(tlmirn_get_info(nullptr, &info), -1);
  TLMIRNDiagnostics diag{};
  EXPECT_EQ(tlmirn_get_diagnostics(nullptr, &diag), -1);
  tlmirn_shutdown(nullptr);
  tlmirn_set_paused(nullptr, true);
  tlmirn_destroy(nullptr);
  EXPECT_EQ(samples[0], 1);
}

// An early tick sets the last error but does not add to the error count, unlike the refused start
// in the next test.
TEST(RuntimeLifecycle, TickBeforeStartIsNotRunningWithoutCounting) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  EXPECT_EQ(tlmirn_tick(rt.get(), 0.1), -1);
  EXPECT_STREQ(tlmirn_last_error(rt.get()), "MIRN runtime is not running.");
  TLMIRNInfo info{};
  tlmirn_get_info(rt.get(), &info);
  EXPECT_EQ(info.error_count, 0u);
  std::uint32_t w = 0;
  EXPECT_EQ(tlmirn_get_framebuffer(rt.get(), &w, nullptr, nullptr), nullptr);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(tlmirn_copy_frame(rt.get(), nullptr, 0, nullptr, nullptr), 0);
}

TEST(RuntimeLifecycle, StartAfterShutdownIsRefusedAndCounted) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  Captured log;
  RuntimePtr rt(tlmirn_create(&config, capture_sink, &log));
  tlmirn_shutdown(rt.get());
  // A repeated shutdown does nothing more: it neither logs nor counts, so the single line below
  // comes from the start.
  tlmirn_shutdown(rt.get());
  EXPECT_EQ(tlmirn_start(rt.get()), -1);
  EXPECT_STREQ(tlmirn_last_error(rt.get()), "MIRN runtime was already stopped.");
  TLMIRNInfo info{};
  tlmirn_get_info(rt.get(), &info);
  EXPECT_EQ(info.error_count, 1u);
  EXPECT_EQ(info.running, 0u);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], std::make_pair(2u, std::string("MIRN runtime was already stopped.")));
}

// The sink calls back into the runtime that is logging: each call fails at once instead of
// waiting for the lock its own thread holds.
struct Reentry {
  // Filled in after creation, since the sink is handed over before the runtime exists. It must be
  // set before the first line is logged.
  TLMIRNRuntime* rt = nullptr;
  std::vector<std::int32_t> results;
  std::string error;
};

// Makes five calls that return a status and three that return nothing. The last error can still be
// read in here and tells why they failed.
void reentrant_sink(void* user, std::uint32_t, const char*) {
  auto* r = static_cast<Reentry*>(user);
  TLMIRNInfo info{};
  r->results.push_back(tlmirn_tick(r->rt, 0.1));
  r->results.push_back(tlmirn_get_info(r->rt, &info));
  r->results.push_back(tlmirn_start(r->rt));
  r->results.push_back(tlmirn_persist(r->rt));
  r->results.push_back(tlmirn_command(r->rt, 20, 5));
  tlmirn_shutdown(r->rt);
  // Must not free the runtime, because the caller that is logging still uses it. The test checks
  // this by using the runtime after the sink has returned.
  tlmirn_destroy(r->rt);
  tlmirn_set_paused(r->rt, true);
  r->error = tlmirn_last_error(r->rt);
}

TEST(RuntimeLog, ReentrantCallsFromTheLogSinkFailWithoutDeadlock) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  Reentry reentry;
  RuntimePtr rt(tlmirn_create(&config, reentrant_sink, &reentry));
  reentry.rt = rt.get();
  // Stops the runtime so that the start below is refused, a simple way to have exactly one line
  // logged.
  tlmirn_shutdown(rt.get());
  EXPECT_EQ(tlmirn_start(rt.get()), -1);  // logs one error line
  // Exactly five results mean that the sink ran once: the refused calls logged no lines of their
  // own, which would have entered the sink again.
  EXPECT_EQ(reentry.results, (std::vector<std::int32_t>{-1, -1, -1, -1, -1}));
  EXPECT_EQ(reentry.error, "MIRN runtime called from its own log callback.");
  // The refused pause had no effect.
  EXPECT_FALSE(view_for_testing(&*rt).paused);
  // The runtime is still whole and usable after the sink returned.
  TLMIRNInfo info{};
  EXPECT_EQ(tlmirn_get_info(rt.get(), &info), 0);
}

TEST(RuntimeLog, LogLinesKeepTheLast64AndReplaceNul) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  Captured log;
  RuntimePtr rt(tlmirn_create(&config, capture_sink, &log));
  {
    // push_log_line and add_error_lines are called directly here, not through an entry, so the
    // test takes the runtime's lock itself. The scope ends before C entries are called again.
    RuntimeLock hold(*rt);
    for (int i = 0; i < 70; ++i) push_log_line(*rt, LogLevel::Info, "line " + std::to_string(i));
    // The length is passed because the text holds a NUL, at which a C string would end. It becomes
    // a space so that the host sees the whole line.
    push_log_line(*rt, LogLevel::Warning, std::string("a\0b", 3));
    add_error_lines(*rt, {"line 69", "fresh"});
  }
  // 70 + 1 + 1 = 72 lines were pushed, so the ring has dropped the first eight. The host received
  // all 72, which is why index 70 of its list is the line with the NUL.
  EXPECT_EQ(rt->log.lines.size(), 64u);
  EXPECT_EQ(log.lines[70], std::make_pair(1u, std::string("a b")));
  EXPECT_EQ(log.lines.back(), std::make_pair(2u, std::string("fresh")));
  EXPECT_EQ(view_for_testing(&*rt).error_count, 1u);
  EXPECT_EQ(rt->log.last_error.text(), "fresh");
  // The C form changes only through set_last_error.
  EXPECT_STREQ(tlmirn_last_error(rt.get()), "");
}

TEST(RuntimeLog, ALongLineIsCutAtACharacterBoundaryForTheRingAndTheHost) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  Captured log;
  RuntimePtr rt(tlmirn_create(&config, capture_sink, &log));
  // "é" straddles the bound and is left out whole.
  const std::string kept = std::string(session::kMaxLogMessageBytes - 1, 'a');
  {
    RuntimeLock hold(*rt);
    push_log_line(*rt, LogLevel::Warning, kept + "\xC3\xA9" + std::string(1 << 20, 'b'));
  }
  EXPECT_EQ(rt->log.lines.back(), kept);
  EXPECT_EQ(log.lines.back(), std::make_pair(1u, kept));

  // A long error line already given is still known as given.
  const std::string error_line = std::string(2 * session::kMaxLogMessageBytes, 'e');
  {
    RuntimeLock hold(*rt);
    add_error_lines(*rt, {error_line});
    add_error_lines(*rt, {error_line});
  }
  EXPECT_EQ(view_for_testing(&*rt).error_count, 1u);
}

// Runs the same checks on each entry that changes state: the fault does not leave the entry,
// becomes the last error and an error line, and marks the runtime as faulted.
TEST(RuntimeFault, InjectedFaultsAreContainedInEveryStateChangingEntry) {
  // Each entry with its call; the result is its failure value.
  using Call = std::function<std::int32_t(TLMIRNRuntime*)>;
  // The name is what selects the place of the fault, so it must match the entry exactly. Entries
  // that return nothing are wrapped to give -1, which lets one check serve all; for them the fault
  // shows only in the text and the flags.
  const std::vector<std::pair<std::string, Call>> entries = {
      {"tlmirn_persist", [](TLMIRNRuntime* r) { return tlmirn_persist(r); }},
      {"tlmirn_start", [](TLMIRNRuntime* r) { return tlmirn_start(r); }},
      {"tlmirn_tick", [](TLMIRNRuntime* r) { return tlmirn_tick(r, 0.02); }},
      {"tlmirn_command", [](TLMIRNRuntime* r) { return tlmirn_command(r, 20, 1); }},
      {"tlmirn_shutdown",
       [](TLMIRNRuntime* r) {
         tlmirn_shutdown(r);
         return -1;
       }},
      {"tlmirn_touch",
       [](TLMIRNRuntime* r) {
         tlmirn_touch(r, 0, 1, 1);
         return -1;
       }},
      {"tlmirn_pointer",
       [](TLMIRNRuntime* r) {
         tlmirn_pointer(r, 0, 1, 1, 0);
         return -1;
       }},
      {"tlmirn_set_custom_font", [](TLMIRNRuntime* r) { return tlmirn_set_custom_font(r, "/x"); }},
      {"tlmirn_add_fallback_font",
       [](TLMIRNRuntime* r) { return tlmirn_add_fallback_font(r, "/x"); }},
      {"tlmirn_submit_translation",
       [](TLMIRNRuntime* r) { return tlmirn_submit_translation(r, "{}"); }},
      {"tlmirn_set_translation_options",
       [](TLMIRNRuntime* r) { return tlmirn_set_translation_options(r, 1, 1, 1); }},
  };
  for (const auto& [entry, call] : entries) {
    Roots roots;
    TLMIRNConfig config = roots.config();
    Captured log;
    RuntimePtr rt(tlmirn_create(&config, capture_sink, &log));
    inject_fault_for_testing(rt.get(), entry);
    EXPECT_EQ(call(rt.get()), -1) << entry;
    const std::string text = "MIRN runtime fault: injected fault in " + entry;
    EXPECT_STREQ(tlmirn_last_error(rt.get()), text.c_str()) << entry;
    ASSERT_FALSE(log.lines.empty()) << entry;
    EXPECT_EQ(log.lines.back(), std::make_pair(2u, text));
    EXPECT_TRUE(view_for_testing(&*rt).faulted);
    EXPECT_TRUE(view_for_testing(&*rt).fault_snapshot);
    // Later ticks fail, the read-only copies still answer.
    EXPECT_EQ(tlmirn_tick(rt.get(), 0.02), -1);
    TLMIRNInfo info{};
    EXPECT_EQ(tlmirn_get_info(rt.get(), &info), 0);
    EXPECT_EQ(info.error_count, 1u);
    EXPECT_EQ(info.running, 0u);
    auto diag = std::make_unique<TLMIRNDiagnostics>();
    EXPECT_EQ(tlmirn_get_diagnostics(rt.get(), diag.get()), 0);
    EXPECT_EQ(std::string(diag->last_error), text);
    // A runtime that faulted before its start does not start.
    if (entry != "tlmirn_start") {
      EXPECT_EQ(tlmirn_start(rt.get()), -1);
      EXPECT_STREQ(tlmirn_last_error(rt.get()), "MIRN runtime is not running.");
    }
  }
}

TEST(RuntimeFault, AFaultWithoutTextIsAnUnknownPanic) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  Captured log;
  RuntimePtr rt(tlmirn_create(&config, capture_sink, &log));
  // Injects a fault that carries no message, so the fixed words "unknown panic" take the place of
  // its text.
  inject_textless_fault_for_testing(rt.get(), "tlmirn_persist");
  EXPECT_EQ(tlmirn_persist(rt.get()), -1);
  EXPECT_STREQ(tlmirn_last_error(rt.get()), "MIRN runtime fault: unknown panic");
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), std::make_pair(2u, std::string("MIRN runtime fault: unknown panic")));
  EXPECT_TRUE(view_for_testing(&*rt).faulted);
}

TEST(RuntimeFault, AFailedStateReadIsLoggedNotAFault) {
  // The read-only copies contain their own failures: a warning line with the failure's text
  // ("unknown panic" when it has none), -1, and the runtime keeps running.
  struct Case {
    std::string entry;
    bool textless;
    std::uint64_t warnings;  // the state copy counts its failure as a warning, diagnostics not
  };
  const Case cases[] = {
      {"tlmirn_copy_state_json", false, 1},
      {"tlmirn_copy_state_json", true, 1},
      {"tlmirn_get_diagnostics", false, 0},
      {"tlmirn_get_diagnostics", true, 0},
  };
  for (const Case& c : cases) {
    Roots roots;
    TLMIRNConfig config = roots.config();
    Captured log;
    RuntimePtr rt(tlmirn_create(&config, capture_sink, &log));
    if (c.textless) {
      inject_textless_fault_for_testing(rt.get(), c.entry);
    } else {
      inject_fault_for_testing(rt.get(), c.entry);
    }
    // 262145 bytes, filled with a known character so that a failed copy can be seen to have
    // written nothing.
    std::string buffer(0x40001, 'x');
    auto diag = std::make_unique<TLMIRNDiagnostics>();
    // Fills the record with a pattern for the same reason: a failed read must leave the caller's
    // record as it was.
    std::memset(diag.get(), 0x5a, sizeof(TLMIRNDiagnostics));
    const std::int32_t result = c.entry == "tlmirn_copy_state_json"
                                    ? tlmirn_copy_state_json(rt.get(), buffer.data(), buffer.size())
                                    : tlmirn_get_diagnostics(rt.get(), diag.get());
    EXPECT_EQ(result, -1) << c.entry;
    const std::string text =
        "MIRN state read failed: " +
        (c.textless ? std::string("unknown panic") : "injected fault in " + c.entry);
    ASSERT_EQ(log.lines.size(), 1u) << c.entry;
    EXPECT_EQ(log.lines[0], std::make_pair(1u, text)) << c.entry;
    EXPECT_EQ(view_for_testing(&*rt).warning_count, c.warnings) << c.entry;
    EXPECT_EQ(view_for_testing(&*rt).error_count, 0u) << c.entry;
    EXPECT_FALSE(view_for_testing(&*rt).faulted) << c.entry;
    // The failure goes to the log only, so the host does not find it in the last error.
    EXPECT_STREQ(tlmirn_last_error(rt.get()), "") << c.entry;
    EXPECT_EQ(buffer[0], 'x') << c.entry;
    EXPECT_EQ(diag->last_error[0], 0x5a) << c.entry;
    // The next read answers.
    EXPECT_EQ(tlmirn_copy_state_json(rt.get(), buffer.data(), buffer.size()), 1) << c.entry;
    EXPECT_EQ(tlmirn_get_diagnostics(rt.get(), diag.get()), 0) << c.entry;
  }
}

// The helper turns the exception being handled into the thread's error, so it has to be called
// inside a catch block. The test throws one itself instead of making a creation fail.
TEST(RuntimeFault, FaultInCreateBecomesTheThreadError) {
  // Creation has no runtime to mark: the thread's last error carries the fault text.
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    set_thread_fault_error();
  }
  EXPECT_STREQ(tlmirn_last_error(nullptr), "MIRN runtime fault: boom");
}

TEST(RuntimeDiagnostics, TextsAreCutAtACharacterBoundary) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  {
    RuntimeLock hold(*rt);
    // 510 ASCII bytes then a 2-byte character straddling the 511-byte cut.
    set_last_error(*rt, std::string(510, 'a') + "\xC3\xA9" + "tail");
    rt->timing.steps_run = 7;
  }
  auto diag = std::make_unique<TLMIRNDiagnostics>();
  ASSERT_EQ(tlmirn_get_diagnostics(rt.get(), diag.get()), 0);
  EXPECT_EQ(std::string(diag->last_error), std::string(510, 'a'));
  EXPECT_EQ(diag->steps_run, 7u);
  // No application is running, so the screen kind is 0.
  EXPECT_EQ(diag->screen_kind, 0u);
  EXPECT_EQ(tlmirn_get_diagnostics(rt.get(), nullptr), -1);
}

// Full scale is 32767 on both sides, so -1.0 gives -32767 and not -32768. Values beyond it,
// infinity included, are clamped, and NaN becomes silence.
TEST(RuntimeAudio, SamplesAreClampedScaledAndRoundedHalfAway) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {
      {1.5f, 32767},
      {-1.5f, -32767},
      {0.0f, 0},
      {1.0f, 32767},
      {-1.0f, -32767},
      {std::numeric_limits<float>::infinity(), 32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(float_to_sample(c.in), c.out) << c.in;
  // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
  EXPECT_EQ(sample_from_scaled(2.5), 3);
  EXPECT_EQ(sample_from_scaled(-2.5), -3);
  EXPECT_EQ(sample_from_scaled(2.4), 2);
  // The inner step clamps to the full 16-bit range, so it can give -32768, which the float
  // conversion does not reach in the rows above.
  EXPECT_EQ(sample_from_scaled(-40000.0), -32768);
}

TEST(RuntimeAudio, PullIsSilentUntilAMixerIsInTheSlot) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  // 2000 samples are 1000 stereo frames. The filler 7 tells written silence from memory left
  // alone.
  std::vector<std::int16_t> out(2000, 7);
  // A request for no frames, or one without a buffer, returns 0 and writes nothing.
  EXPECT_EQ(tlmirn_render_audio(rt.get(), out.data(), 0), 0);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(tlmirn_render_audio(rt.get(), nullptr, 10), 0);
  // Silence still counts as delivered: the whole request is reported and filled with zeroes, so
  // the host's audio stream does not run short.
  EXPECT_EQ(tlmirn_render_audio(rt.get(), out.data(), 1000), 1000);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 2000);
  // Enabled but with an empty slot, and with a busy audio lock: still silence.
  rt->audio.enabled = true;
  std::fill(out.begin(), out.end(), 7);
  EXPECT_EQ(tlmirn_render_audio(rt.get(), out.data(), 1000), 1000);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 2000);
  rt->audio.mixer = audio::create_mixer(48000);
  {
    // The test holds the audio lock on the same thread that pulls. The pull must therefore give up
    // at once and return silence; waiting would hang here.
    std::lock_guard<std::mutex> busy(rt->audio.lock);
    std::fill(out.begin(), out.end(), 7);
    EXPECT_EQ(tlmirn_render_audio(rt.get(), out.data(), 1000), 1000);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 2000);
  }
  // An idle mixer mixes silence and leaves the audible count alone.
  EXPECT_EQ(tlmirn_render_audio(rt.get(), out.data(), 1000), 1000);
  EXPECT_EQ(view_for_testing(&*rt).audible_frames, 0u);
}

// A pause drops what belongs to the moment: held and pressed keys, the held Y, a touch in progress
// and the step time saved up. Auto mode is a choice of the player and stays on.
TEST(RuntimeAudio, PauseClearsInputAndResumeEnablesOnlyWithARate) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  config.sample_rate = 0;
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  tlmirn_set_key(rt.get(), session::kKeyUp | session::kKeyA, true);
  // The next lines set the state directly, since there is no running application to bring it
  // about.
  rt->input.hold_y = true;
  rt->input.touch_start = Point{3, 4};
  rt->timing.step_budget_ms = 12.0;
  rt->input.auto_mode = true;
  tlmirn_set_paused(rt.get(), true);
  EXPECT_TRUE(view_for_testing(&*rt).paused);
  EXPECT_EQ(view_for_testing(&*rt).held_keys, 0);
  EXPECT_EQ(view_for_testing(&*rt).pressed_keys, 0);
  EXPECT_FALSE(view_for_testing(&*rt).hold_y);
  EXPECT_FALSE(view_for_testing(&*rt).touch_started);
  EXPECT_EQ(view_for_testing(&*rt).step_budget_ms, 0.0);
  EXPECT_TRUE(view_for_testing(&*rt).auto_mode);
  tlmirn_set_paused(rt.get(), false);
  // With a sample rate of 0 there is no audio to resume. The second runtime has a rate of 48000,
  // and the same two calls switch its audio on.
  EXPECT_FALSE(view_for_testing(&*rt).audio_enabled);

  Roots other;
  TLMIRNConfig with_rate = other.config();
  RuntimePtr rated(tlmirn_create(&with_rate, nullptr, nullptr));
  tlmirn_set_paused(rated.get(), true);
  tlmirn_set_paused(rated.get(), false);
  EXPECT_TRUE(view_for_testing(&*rated).audio_enabled);
}

TEST(RuntimePersist, BeforeStartOnlyTheSaveFolderIsMade) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  // Creation has already made the folder, so it is removed to show that persist makes it again.
  fs::remove_all(roots.save);
  EXPECT_EQ(tlmirn_persist(rt.get()), 0);
  EXPECT_TRUE(fs::is_directory(roots.save));
  EXPECT_TRUE(fs::is_empty(roots.save));
  EXPECT_FALSE(fs::exists(fs::path(roots.cache) / "mirn_log.log"));
}

TEST(RuntimePersist, SaveRootReplacedByAFileFails) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  // The folder has to go first, because a file cannot be written in its place while it exists.
  fs::remove_all(roots.save);
  write_file(roots.save, "not a folder");
  EXPECT_EQ(tlmirn_persist(rt.get()), -1);
  EXPECT_TRUE(std::string(tlmirn_last_error(rt.get())).starts_with("Failed to create save_root: "));
  // The failure is returned and set as the last error, but it does not add to the error count.
  EXPECT_EQ(view_for_testing(&*rt).error_count, 0u);
}

// The rows cover the epoch, the leap day of 2000 (a century year divisible by 400), the last
// second of a year, and the day after 28 February 2100, which has no leap day.
TEST(RuntimeTime, CivilDatesFromSeconds) {
  struct Case {
    std::int64_t seconds;
    session::LocalDateTime expected;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {1767225599, {2025, 12, 31, 23, 59, 59}},
      {4107542400, {2100, 3, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_civil_time(c.seconds), c.expected) << c.seconds;
  // Reads the real clock, so only broad bounds are checked, and the machine's date must be set to
  // 2024 or later.
  const session::LocalDateTime now = local_now();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
}

TEST(RuntimeFonts, FallbackFontRefusalsAndOneEntryPerFile) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  const std::string font = (roots.dir / "fonts" / "a.ttf").string();
  write_file(font, "font");
  const std::string missing = (roots.dir / "fonts" / "none.ttf").string();
  const std::string folder = (roots.dir / "fonts").string();
  // The same file spelled as fonts//./a.ttf. It is accepted with 0 but adds no second entry, so
  // the list below holds only the first spelling.
  const std::string same = (roots.dir / "fonts").string() + "//./a.ttf";
  // A leading space makes the path relative. Fallback paths are not trimmed, whereas the custom
  // font path in the next test is.
  const std::string spaced = " " + font;
  const struct Case {
    const char* path;
    std::int32_t result;
    std::string error;  // empty: the last error is left as it was
  } cases[] = {
      {nullptr, -1, "Font path must be non-empty and absolute."},
      {"", -1, "Font path must be non-empty and absolute."},
      {"/f\xff.ttf", -1, "Font path must be non-empty and absolute."},
      {"fonts/a.ttf", -1, "Font path must be non-empty and absolute."},
      {spaced.c_str(), -1, "Font path must be non-empty and absolute."},
      {missing.c_str(), -1, "Font file does not exist: " + missing},
      {folder.c_str(), -1, "Font file does not exist: " + folder},
      {font.c_str(), 0, ""},
      {same.c_str(), 0, ""},
  };
  for (const Case& c : cases) {
    // A marker in each round, so a success can be seen to leave the last error alone.
    set_last_error(*rt, "before");
    EXPECT_EQ(tlmirn_add_fallback_font(rt.get(), c.path), c.result) << c.error;
    EXPECT_STREQ(tlmirn_last_error(rt.get()), c.error.empty() ? "before" : c.error.c_str());
  }
  EXPECT_EQ(rt->bridge.fallback_font_files, std::vector<std::string>{font});
  EXPECT_EQ(tlmirn_add_fallback_font(nullptr, font.c_str()), -1);

  // After a start attempt, an absolute path is refused for the start; a relative one first for
  // its form.
  (void)tlmirn_start(rt.get());
  ASSERT_TRUE(view_for_testing(&*rt).started);
  EXPECT_EQ(tlmirn_add_fallback_font(rt.get(), font.c_str()), -1);
  EXPECT_STREQ(tlmirn_last_error(rt.get()),
               "Fallback fonts must be registered before tlmirn_start.");
  // The form of the path is checked before the state of the runtime, so this call does not mention
  // the start.
  EXPECT_EQ(tlmirn_add_fallback_font(rt.get(), "a.ttf"), -1);
  EXPECT_STREQ(tlmirn_last_error(rt.get()), "Font path must be non-empty and absolute.");
  EXPECT_EQ(rt->bridge.fallback_font_files, std::vector<std::string>{font});
}

// The rows run on one runtime and build on each other. A refused path keeps the font set before
// it, while blank, null or invalid UTF-8 text clears it and succeeds. The good path comes back
// between the clearing rows so that each has something to clear.
TEST(RuntimeFonts, CustomFontIsTrimmedClearedOrRefused) {
  Roots roots;
  TLMIRNConfig config = roots.config();
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  const std::string font = (roots.dir / "c.ttf").string();
  write_file(font, "font");
  // Blanks, tabs and line ends around the path are removed before it is checked and stored.
  const std::string padded = "\t " + font + " \n";
  const std::string missing = (roots.dir / "none.ttf").string();
  const std::string folder = roots.dir.path().string();
  const struct Case {
    const char* path;
    std::int32_t result;
    std::optional<std::string> stored;
    std::string error;  // empty: the last error is left as it was
  } cases[] = {
      {padded.c_str(), 0, font, ""},
      {"relative.ttf", -1, font, "Custom font path must be absolute."},
      {missing.c_str(), -1, font, "Custom font file does not exist: " + missing},
      {folder.c_str(), -1, font, "Custom font file does not exist: " + folder},
      {"  ", 0, std::nullopt, ""},
      {font.c_str(), 0, font, ""},
      {nullptr, 0, std::nullopt, ""},
      {font.c_str(), 0, font, ""},
      {"/c\xff.ttf", 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    set_last_error(*rt, "before");
    EXPECT_EQ(tlmirn_set_custom_font(rt.get(), c.path), c.result) << c.error;
    EXPECT_EQ(rt->bridge.custom_font_path, c.stored) << c.error;
    EXPECT_STREQ(tlmirn_last_error(rt.get()), c.error.empty() ? "before" : c.error.c_str());
  }
  EXPECT_EQ(tlmirn_set_custom_font(nullptr, font.c_str()), -1);
}

TEST(RuntimeFonts, CustomFontWithAnApplicationIsAppliedAndShownAtOnce) {
  Roots roots;
  // A small but complete novel, so that the start succeeds and there is an application to receive
  // the font.
  write_file(fs::path(roots.game) / "info.txt", "title=Tea\n");
  write_file(fs::path(roots.game) / "script" / "main.scr", "text Hello there.\n");
  TLMIRNConfig config = roots.config();
  RuntimePtr rt(tlmirn_create(&config, nullptr, nullptr));
  ASSERT_EQ(tlmirn_start(rt.get()), 0) << tlmirn_last_error(rt.get());
  const std::string font = (roots.dir / "c.ttf").string();
  // The content is no font, and the path is accepted and applied all the same: success here says
  // only that the file exists.
  write_file(font, "not really a font");
  const struct Case {
    const char* path;
    std::int32_t result;
    std::optional<fs::path> applied;
    // How many frames the call adds. Setting or clearing the font presents one at once, without a
    // tick; a refusal presents none.
    std::uint64_t presented;
  } cases[] = {
      {font.c_str(), 0, fs::path(font), 1},
      {"relative.ttf", -1, fs::path(font), 0},
      {" ", 0, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    const std::uint64_t generation = view_for_testing(&*rt).frame_generation;
    EXPECT_EQ(tlmirn_set_custom_font(rt.get(), c.path), c.result) << c.path;
    ASSERT_TRUE(rt->app);
    EXPECT_EQ(rt->app->custom_font, c.applied) << c.path;
    EXPECT_EQ(view_for_testing(&*rt).frame_generation, generation + c.presented) << c.path;
    // 256 x 384 pixels of 4 bytes each, 393216 bytes in all.
    EXPECT_EQ(view_for_testing(&*rt).frame_bytes, std::size_t{256} * 384 * 4);
    bool opaque = true;
    // Begins at byte 3 and goes in steps of 4 to visit the alpha byte of each pixel.
    for (std::size_t i = 3; i < view_for_testing(&*rt).frame_bytes; i += 4)
      opaque &= rt->frames.front[i] == 255;
    EXPECT_TRUE(opaque) << c.path;
  }
}

// The create slot over a real runtime.
struct PluginHost {
  const TLEnginePlugin* table = plugin_table();
  TLPluginHandle* handle = nullptr;
  ~PluginHost() { table->destroy(handle); }
};

// As with Roots, the record points into this object, so it has to outlive its use. The fonts and
// assets folders are only named here; a test creates what it needs.
struct CreateCase {
  Roots roots;
  std::string fonts = (roots.dir / "host" / "fonts").string();
  std::string assets = (roots.dir / "host" / "assets").string();
  TLPluginConfig config() const {
    TLPluginConfig c{};
    c.game_root = roots.game.c_str();
    c.save_root = roots.save.c_str();
    c.cache_root = roots.cache.c_str();
    c.sample_rate = 44100;
    c.font_scale = 1.0f;
    return c;
  }
};

// The settings use mixed forms on purpose: numbers as text, words, and names in both snake and
// camel case. The first part shows them reaching either the runtime or the handle, the second
// shows the defaults without them.
TEST(PluginCreate, SettingsAndRecordReachTheRuntimeAndTheHandle) {
  CreateCase k;
  const std::string settings =
      R"({"layout":"auto","font_size":"14","text_speed":"slow","wait_input_anim":"static",)"
      R"("top_tap_advances":"no","bottom_tap_advances":0,"seed":77,"music_volume":50,)"
      R"("soundVolume":"0.5","skin_dir":"/skins/x"})";
  TLPluginConfig c = k.config();
  c.settings_json = settings.c_str();
  c.sample_rate = 0;
  c.refresh_rate = 90;
  c.font_scale = 1.5f;
  // Any nonzero value means muted, so the handle stores true.
  c.start_muted = 3;
  PluginHost host;
  host.handle = host.table->create(&c, nullptr);
  ASSERT_NE(host.handle, nullptr);
  const TLMIRNRuntime& rt = *host.handle->runtime;
  // The record's rate of 0 is replaced by 48000. Passed straight to tlmirn_create, a 0 is kept.
  EXPECT_EQ(rt.settings.sample_rate, 48000);
  EXPECT_EQ(mirn::base::layout_word(rt.settings.layout), 0);
  // The setting wins over the font scale of 1.5, which alone would give 18 as in the second part.
  EXPECT_EQ(rt.settings.config_font_size, 14);
  EXPECT_EQ(rt.settings.config_text_speed, 1);
  EXPECT_EQ(rt.settings.config_wait_anim, 0);
  EXPECT_FALSE(rt.input.top_tap_enabled);
  EXPECT_EQ(rt.roots.seed, 77u);
  EXPECT_EQ(rt.roots.skin_dir, "/skins/x");
  EXPECT_EQ(rt.roots.cache_root, k.roots.cache);
  EXPECT_EQ(rt.log.sink, nullptr);
  const TLPluginHandle& h = *host.handle;
  EXPECT_EQ(h.callbacks, nullptr);
  // The 50 is read as a percentage and the "0.5" as a fraction, so both give 64.
  EXPECT_EQ(h.held_music_volume, 64);
  EXPECT_EQ(h.held_sound_volume, 64);
  EXPECT_EQ(h.held_refresh_rate, 90);
  EXPECT_EQ(h.font_scale, 1.5f);
  EXPECT_FALSE(h.bottom_tap);
  EXPECT_TRUE(h.muted);
  // The layout "auto" is stored in the runtime as layout 0. That it was automatic is remembered
  // only by the handle.
  EXPECT_TRUE(h.auto_layout);
  EXPECT_FALSE(h.started);

  // Without settings: the defaults, the scale's font size, and the record's own rate.
  c = k.config();
  c.font_scale = 1.5f;
  PluginHost plain;
  plain.handle = plain.table->create(&c, nullptr);
  ASSERT_NE(plain.handle, nullptr);
  const TLMIRNRuntime& prt = *plain.handle->runtime;
  EXPECT_EQ(prt.settings.sample_rate, 44100);
  // The default size 12 times the scale 1.5.
  EXPECT_EQ(prt.settings.config_font_size, 18);
  EXPECT_EQ(prt.settings.config_text_speed, 0);
  EXPECT_EQ(prt.settings.config_wait_anim, -1);
  EXPECT_TRUE(prt.input.top_tap_enabled);
  EXPECT_EQ(prt.roots.seed, kDefaultSeed);
  EXPECT_EQ(prt.roots.skin_dir, std::nullopt);
  EXPECT_EQ(plain.handle->held_music_volume, kNoVolume);
  EXPECT_EQ(plain.handle->held_sound_volume, kNoVolume);
  EXPECT_TRUE(plain.handle->bottom_tap);
  EXPECT_FALSE(plain.handle->muted);
  EXPECT_FALSE(plain.handle->auto_layout);
}

TEST(PluginCreate, SkinFolderFromTheSettingsElseTheAssets) {
  CreateCase k;
  // The case differs from the usual spelling to show that both folder names are matched regardless
  // of case. The stored path has the names as they are on disk.
  fs::create_directories(fs::path(k.assets) / "Skins" / "DEFAULT");
  TLPluginConfig c = k.config();
  c.assets_dir = k.assets.c_str();
  PluginHost found;
  found.handle = found.table->create(&c, nullptr);
  ASSERT_NE(found.handle, nullptr);
  ASSERT_TRUE(found.handle->runtime->roots.skin_dir.has_value());
  EXPECT_EQ(fs::path(*found.handle->runtime->roots.skin_dir),
            fs::path(k.assets) / "Skins" / "DEFAULT");

  // The settings' folder wins, existing or not; an unusable value leaves the assets' folder.
  const struct Case {
    const char* settings;
    std::optional<std::string> skin;
  } cases[] = {
      {R"({"skin_dir":"/elsewhere"})", "/elsewhere"},
      {R"({"skin_dir":7})", (fs::path(k.assets) / "Skins" / "DEFAULT").string()},
  };
  for (const Case& s : cases) {
    c.settings_json = s.settings;
    PluginHost host;
    host.handle = host.table->create(&c, nullptr);
    ASSERT_NE(host.handle, nullptr);
    EXPECT_EQ(host.handle->runtime->roots.skin_dir, s.skin) << s.settings;
  }

  // An assets folder without the skin, an empty one or none at all gives no skin folder.
  const std::string bare = (k.roots.dir / "bare").string();
  fs::create_directories(bare);
  for (const char* assets : {bare.c_str(), "", static_cast<const char*>(nullptr)}) {
    // Clears the setting left by the loop above, which would otherwise still decide the skin
    // folder.
    c.settings_json = nullptr;
    c.assets_dir = assets;
    PluginHost host;
    host.handle = host.table->create(&c, nullptr);
    ASSERT_NE(host.handle, nullptr);
    EXPECT_EQ(host.handle->runtime->roots.skin_dir, std::nullopt);
  }
}

TEST(PluginCreate, FontsFolderFilesAndTranslationFolders) {
  CreateCase k;
  // Written in an order that differs from the one expected, with c.txt as a file that is no font.
  for (const char* name : {"B.TTF", "a.otf", "c.txt", "Konatu.ttf"}) {
    write_file(fs::path(k.fonts) / name, "font");
  }
  // Lies beside the fonts folder, not in it; it is found from the place of the fonts folder alone.
  const fs::path translation = fs::path(k.fonts).parent_path() / "translation";
  fs::create_directories(translation);
  const std::string custom = (fs::path(k.fonts) / "a.otf").string();
  const std::string settings =
      R"({"translation_fonts_dir":" /tr/fonts ","custom_font_path":")" + custom + R"("})";
  TLPluginConfig c = k.config();
  c.fonts_dir = k.fonts.c_str();
  c.settings_json = settings.c_str();
  PluginHost host;
  host.handle = host.table->create(&c, nullptr);
  ASSERT_NE(host.handle, nullptr);
  const TLMIRNRuntime& rt = *host.handle->runtime;
  const fs::path dir(k.fonts);
  std::vector<std::string> registered;
  for (const std::string& f : rt.bridge.fallback_font_files) {
    // Keeps only the files from the test's own fonts folder, so other fallback fonts would not
    // disturb the comparison.
    if (fs::path(f).parent_path() == dir) registered.push_back(fs::path(f).filename().string());
  }
  // Konatu.ttf goes first whatever its place in the alphabet. The others follow in byte order,
  // where the capital B comes before the small a.
  EXPECT_EQ(registered, (std::vector<std::string>{"Konatu.ttf", "B.TTF", "a.otf"}));
  // The order is the fonts folder, the translation folder beside it, then the one from the
  // settings. The last is trimmed and is listed although the test never creates it.
  EXPECT_EQ(rt.bridge.translation_font_dirs,
            (std::vector<std::string>{k.fonts, translation.string(), "/tr/fonts"}));
  EXPECT_EQ(rt.bridge.custom_font_path, custom);

  // Without a fonts folder only the setting's translation folder comes; a refused custom font
  // leaves its message and create goes on.
  c.fonts_dir = nullptr;
  const std::string relative = R"({"translation_fonts_dir":"/tr","customFontPath":"x.ttf"})";
  c.settings_json = relative.c_str();
  PluginHost bare;
  bare.handle = bare.table->create(&c, nullptr);
  ASSERT_NE(bare.handle, nullptr);
  EXPECT_TRUE(bare.handle->runtime->bridge.fallback_font_files.empty());
  EXPECT_EQ(bare.handle->runtime->bridge.translation_font_dirs, std::vector<std::string>{"/tr"});
  EXPECT_EQ(bare.handle->runtime->bridge.custom_font_path, std::nullopt);
  // The handle is valid and yet carries an error, so a host has to check the handle for null and
  // not the error text.
  EXPECT_STREQ(bare.table->get_last_error(bare.handle), "Custom font path must be absolute.");
}

// There is no handle to ask after a failure, so the message is read from the thread with a null
// handle. The texts are those of tlmirn_create, passed on unchanged.
TEST(PluginCreate, FailedRuntimeCreationGivesNullWithTheThreadsError) {
  CreateCase k;
  const TLEnginePlugin* table = plugin_table();
  TLPluginConfig c = k.config();
  c.save_root = "relative/save";
  EXPECT_EQ(table->create(&c, nullptr), nullptr);
  EXPECT_STREQ(table->get_last_error(nullptr), "The save_root path must be absolute.");
  c = k.config();
  c.sample_rate = 200000;
  EXPECT_EQ(table->create(&c, nullptr), nullptr);
  EXPECT_STREQ(table->get_last_error(nullptr), "Unsupported sample_rate: 200000");
  // A null record is reported in the words of the runtime's own record, since the plug-in table
  // adds no message for it.
  EXPECT_EQ(table->create(nullptr, nullptr), nullptr);
  EXPECT_STREQ(table->get_last_error(nullptr), "Missing TLMIRNConfig.");
}

}  // namespace
}  // namespace mirn::plugin
