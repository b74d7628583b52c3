// The state snapshot: its document for no session, a running story, an open choice and a menu,
// the variable counts, samples and digests, masked paths and logs, and the size cap.
#include "mirn/app/engine_state.hpp"

#include <gtest/gtest.h>

#include "app_test_util.hpp"
#include "mirn/app/app.hpp"
#include "mirn/app/novel_select.hpp"
#include "mirn/session/log.hpp"
#include "mirn/session/text_pane.hpp"

namespace mirn::app {
namespace {

using nlohmann::json;
using session::InputState;
using testing::TempDir;
namespace fs = std::filesystem;

// Each test builds a Shelf, which is an App over a private copy of the shelf fixture, drives it to
// some state and compares the JSON document from build_engine_state with values known beforehand.
// Tests of a running story call open_tea first, since the session they read and change exists only
// after that. They then write straight into that session's variables, log ring or operation list
// and take the snapshot without another update, so the story cannot alter what was planted. The
// digest helpers recompute the expected hashes independently of the library.
constexpr LocalDateTime kNow{2026, 3, 4, 10, 20, 30};

// The digest as the snapshot writes it, computed here byte by byte.
std::string fnv_text(const std::string& bytes) {
  // This is 64-bit FNV-1a: xor the byte in first, then multiply, with overflow wrapping modulo
  // 2^64. Swapping the two steps gives a different hash.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Bytes are taken as unsigned char so that 0xff is not sign-extended and xors only the low eight
  // bits.
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // Two characters for "0x", sixteen digits and the terminating null make 19; the zero padding
  // keeps the length fixed for small hashes.
  char out[19];
  std::snprintf(out, sizeof out, "0x%016llx", static_cast<unsigned long long>(h));
  return out;
}

// Appends the low n bytes of v, lowest first, so le(2, 4) gives 02 00 00 00. n must not exceed 8,
// because a shift by 64 or more is undefined.
std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

struct Shelf {
  Shelf() : game(dir / "game"), save(dir / "save") {
    // The fixture is copied so that a test can write below the game folder without touching the
    // committed files.
    fs::copy(testing::fixture("shelf"), game, fs::copy_options::recursive);
    app = std::make_unique<App>(audio::make_recording_audio_port());
    app->game_root = game;
    app->save_root = save;
    app->novels = *list_novels(game / "novels");
    // The selection screen is built from app->novels, so the list has to be filled before this
    // call.
    replace_all_screens(app->screens, Screen{new_novel_select(app->novels)}, shown_top(*app),
                        shown_bottom(*app));
  }
  // Finds the novel by title, so the order of the fixture's folders does not matter. The fatal
  // asserts need a void function and leave only this helper, not the test that called it.
  void open_tea() {
    for (std::size_t i = 0; i < app->novels.size(); ++i) {
      if (app->novels[i].title == "Tea") {
        ASSERT_TRUE(open_novel(*app, app->novels[i]));
      }
    }
    ASSERT_NE(app->session, nullptr);
  }
  // Each update gets the same clock value, so the story's progress in these tests comes from the
  // number of updates and not from passing time.
  void step(const InputState& in = {}) { app_update(*app, in, kNow); }
  // Runs until the text waits with the whole line shown, or a choice opens.
  void run_until_waiting() {
    // The state is checked before stepping, so a story that already waits gets no extra update.
    // The bound of 400 turns a story that never waits into a failure instead of a hang.
    for (int i = 0; i < 400; ++i) {
      const auto& s = *app->session;
      // A running screen transition counts as not ready, even when the text below it is already
      // complete.
      if (!app->screens.transition &&
          (s.choice.active || (s.wait_for_input && session::is_text_revealed(s.text_pane)))) {
        return;
      }
      step();
    }
    FAIL() << "never waited";
  }
  json state() const { return build_engine_state(*app); }

  // Declaration order matters: game and save are initialised from dir, and app, being last, is
  // destroyed before the folder object it works in.
  TempDir dir;
  fs::path game, save;
  std::unique_ptr<App> app;
};

TEST(EngineState, WithoutASession) {
  Shelf shelf;
  shelf.step();
  const json doc = shelf.state();
  EXPECT_EQ(doc["schema"], "telvarine.engine_state.v1");
  EXPECT_EQ(doc["engineId"], "mirn");
  EXPECT_EQ(doc["engineVariant"], "mirn-1.4.9");
  EXPECT_EQ(doc["engineVersion"], "0.1.0");
  EXPECT_EQ(doc["abiVersion"], 1);
  EXPECT_EQ(doc["capture"]["status"], "ok");
  EXPECT_EQ(doc["capture"]["safepoint"], "tick_boundary");
  EXPECT_EQ(doc["capture"]["truncated"], false);
  // The bound also checks the unit: a present-day time in seconds, near 1.7 thousand million,
  // would fail it.
  EXPECT_GT(doc["capture"]["timestampMs"].get<std::uint64_t>(), 1700000000000u);

  const json& ex = doc["execution"];
  EXPECT_EQ(ex["phase"], "running");
  // The document is const, so [] cannot add a missing key as null; the key itself has to be
  // present for this check.
  EXPECT_TRUE(ex["activeScript"].is_null());
  EXPECT_TRUE(ex["waitState"].is_null());
  EXPECT_EQ(ex["activeLabel"], "novel_select");
  EXPECT_EQ(ex["recentOps"], json::array());
  EXPECT_EQ(ex["callStack"], json::array());

  const json& data = doc["data"];
  EXPECT_EQ(data["redactionPolicy"], "safe_primitives_only");
  for (const char* key : {"bankDigests", "sampleSwitches", "sampleNumbers"}) {
    EXPECT_EQ(data[key], json::object()) << key;
  }
  EXPECT_EQ(data["numericVarCount"], 0);

  EXPECT_EQ(doc["media"]["logicalWidth"], 256);
  EXPECT_EQ(doc["media"]["logicalHeight"], 384);
  EXPECT_EQ(doc["media"]["renderer"], "software");
  EXPECT_EQ(doc["io"]["mountedArchives"], json::array());
  EXPECT_TRUE(doc["faultContext"]["lastErrorMessage"].is_null());
  EXPECT_TRUE(doc["faultContext"]["lastErrorCode"].is_null());

  const json& es = doc["engineSpecific"];
  EXPECT_EQ(es["mode"], "novel_select");
  EXPECT_EQ(es["layout"], "stacked");
  EXPECT_EQ(es["singleNovelMode"], false);
  EXPECT_EQ(es["guiStack"], json::array({"novel_select"}));
  EXPECT_TRUE(es["session"].is_null());
  EXPECT_EQ(es["preferences"]["debugLevel"], "warning");

  // Keys ascend in the text form; no blanks.
  const std::string text = dump_engine_state(doc);
  // This holds only because no string in this document contains a blank. With a session, a log
  // line such as "[script] odd" would bring one in.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_LT(text.find("\"abiVersion\""), text.find("\"capture\""));
  EXPECT_LT(text.find("\"capture\""), text.find("\"data\""));
}

TEST(EngineState, EmptyStackAndLayouts) {
  Shelf shelf;
  // With no screen on the stack there is no top to name, and the label is expected to fall back to
  // novel_select.
  shelf.app->screens.screens.clear();
  struct Case {
    LayoutMode layout;
    int w, h;
    const char* name;
  };
  for (const Case c : {Case{LayoutMode::Stacked, 256, 384, "stacked"},
                       Case{LayoutMode::SideBySide, 512, 192, "side_by_side"},
                       Case{LayoutMode::TopOnly, 256, 192, "top_only"}}) {
    shelf.app->layout = c.layout;
    const json doc = shelf.state();
    EXPECT_EQ(doc["execution"]["activeLabel"], "novel_select");
    EXPECT_EQ(doc["media"]["logicalWidth"], c.w);
    EXPECT_EQ(doc["media"]["logicalHeight"], c.h);
    EXPECT_EQ(doc["engineSpecific"]["layout"], c.name);
  }
}

TEST(EngineState, ARunningStory) {
  Shelf shelf;
  shelf.open_tea();
  shelf.run_until_waiting();
  auto& s = *shelf.app->session;
  // The path is absolute and lies below the game folder, so the later search for that folder's
  // name really tests the masking.
  session::record_missing_resource(s,
                                   (shelf.game / "novels" / "tea" / "sound" / "gone.ogg").string());
  session::log_record(s.log_ring, session::DebugLevel::Error, session::kTargetSound,
                      "cannot read " + (shelf.game / "x.ogg").string());
  session::log_record(s.log_ring, session::DebugLevel::Verbose, session::kTargetCore, "quiet");
  session::log_record(s.log_ring, session::DebugLevel::Warning, session::kTargetScript, "odd");
  const json doc = shelf.state();

  const json& ex = doc["execution"];
  EXPECT_EQ(ex["phase"], "waiting");
  EXPECT_EQ(ex["waitState"], "input");
  EXPECT_EQ(ex["activeScript"], "script/main.scr");
  EXPECT_EQ(ex["activeLabel"], "gameplay");
  EXPECT_EQ(ex["programCounter"], s.pc);
  EXPECT_EQ(ex["lineNumber"], s.pc);
  EXPECT_EQ(ex["stepCount"], s.step_count);
  // The size is asserted first because entry 0 is read next. That entry is the story's first
  // command, so the list runs from oldest to newest.
  ASSERT_EQ(ex["recentOps"].size(), s.recent_ops.size());
  EXPECT_EQ(ex["recentOps"][0],
            (json{{"script", "script/main.scr"}, {"pc", 0}, {"line", 0}, {"op", "music"}}));

  EXPECT_EQ(doc["io"]["mountedArchives"], json::array({"sound.zip"}));
  EXPECT_EQ(doc["io"]["missingResources"].size(), 1u);
  const std::string missing = doc["io"]["missingResources"][0];
  EXPECT_EQ(missing.find(shelf.game.string()), std::string::npos) << missing;

  // The newer warning does not replace the error, and this field carries the target but no level,
  // unlike the entries of recentLogs.
  EXPECT_EQ(doc["faultContext"]["lastErrorMessage"], "[sound] cannot read <game>/x.ogg");
  const json& logs = doc["faultContext"]["recentLogs"];
  // Without this guard, size() - 2 would wrap around to a huge index on a shorter list.
  ASSERT_GE(logs.size(), 2u);
  // The verbose line was logged between these two, so finding them side by side shows that it was
  // left out.
  EXPECT_EQ(logs[logs.size() - 2], "[error][sound] cannot read <game>/x.ogg");
  EXPECT_EQ(logs[logs.size() - 1], "[warning][script] odd");

  EXPECT_EQ(doc["media"]["activeLayers"], 1);
  EXPECT_EQ(doc["media"]["audioVoicesLoaded"], 1);
  EXPECT_EQ(doc["media"]["audioVoicesPlaying"], 1);
  EXPECT_EQ(doc["media"]["choiceCount"], 0);

  const json& es = doc["engineSpecific"];
  EXPECT_EQ(es["mode"], "in_game");
  const json& session = es["session"];
  EXPECT_EQ(session["bgPath"], "background/room");
  EXPECT_EQ(session["fadeStage"], "idle");
  EXPECT_EQ(session["virtualSize"], json::array({256, 192}));
  EXPECT_EQ(session["waitForInput"], true);
  EXPECT_EQ(session["quitRequested"], false);
  EXPECT_EQ(session["backlightLevel"], 3);
  EXPECT_EQ(session["scriptCommandCount"], s.program->commands.size());
  EXPECT_EQ(session["audio"]["musicPath"], "sound/theme.wav");
  EXPECT_EQ(session["audio"]["muted"], false);
  EXPECT_EQ(session["choice"], (json{{"active", false}, {"count", 0}, {"selectedIndex", 0}}));
  EXPECT_EQ(session["backlogLineCount"], s.text_pane.lines.size());
}

TEST(EngineState, AChoiceAndAMenu) {
  Shelf shelf;
  shelf.open_tea();
  for (int i = 0; i < 10 && !shelf.app->session->choice.active; ++i) {
    shelf.run_until_waiting();
    if (!shelf.app->session->choice.active) {
      // One update with the A key moves the story past the current text; the next round then runs
      // on to the following wait or to the choice.
      shelf.step(InputState{false, 0, 0, session::kKeyA, session::kKeyA, 0});
    }
  }
  ASSERT_TRUE(shelf.app->session->choice.active);
  json doc = shelf.state();
  EXPECT_EQ(doc["execution"]["waitState"], "choice");
  EXPECT_EQ(doc["media"]["choiceCount"], 2);
  EXPECT_EQ(doc["engineSpecific"]["session"]["choice"]["active"], true);
  EXPECT_EQ(doc["engineSpecific"]["session"]["choice"]["count"], 2);

  ASSERT_TRUE(open_settings_menu(*shelf.app));
  shelf.app->preferences.text_speed = 255;
  // No update runs after the menu opens, so its transition is still under way and transitioning is
  // true below. The stack is listed from bottom to top, and the label names the top.
  doc = shelf.state();
  EXPECT_EQ(doc["engineSpecific"]["guiStack"], json::array({"gameplay", "settings_menu"}));
  EXPECT_EQ(doc["execution"]["activeLabel"], "settings_menu");
  EXPECT_EQ(doc["engineSpecific"]["transitioning"], true);
  EXPECT_EQ(doc["engineSpecific"]["preferences"]["textSpeed"], -1);
}

TEST(EngineState, VariableCountsSamplesAndDigests) {
  Shelf shelf;
  shelf.open_tea();
  auto& vars = shelf.app->session->vars;
  // Clearing both banks removes anything the story has set, which would otherwise change the exact
  // counts and digests.
  vars.local.clear();
  vars.global.clear();
  const auto int_value = [](std::int32_t v) {
    return script::VarValue{std::to_string(v), v, script::VarKind::Int};
  };
  vars.local["flag"] = int_value(1);
  vars.local["count"] = int_value(2);
  vars.local["name"] = script::VarValue{"Kei", 0, script::VarKind::Str};
  vars.global["zero"] = int_value(0);
  vars.global["neg"] = int_value(-5);
  const json doc = shelf.state();
  const json& data = doc["data"];
  EXPECT_EQ(data["numericVarCount"], 4);
  EXPECT_EQ(data["stringVarCount"], 1);
  // Numbers equal to 0 or 1 count as flags: local.flag and global.zero here, of which one is
  // non-zero. global.zero is missing from the switch samples but appears among the numbers.
  EXPECT_EQ(data["flagCount"], 2);
  EXPECT_EQ(data["nonZeroFlagCount"], 1);
  EXPECT_EQ(data["sampleSwitches"], (json{{"local.flag", true}}));
  EXPECT_EQ(data["sampleNumbers"],
            (json{{"local.count", 2}, {"local.flag", 1}, {"global.neg", -5}, {"global.zero", 0}}));

  // Kept as a separate string because a hex escape takes in every hex digit after it: "\xffflag"
  // would swallow the f of the name.
  const std::string ff = "\xff";
  // Entries go in ascending name order, not insertion order: name, 0xff, then the value in four
  // bytes. The string variable has no place in this digest.
  const std::string local_int = "count" + ff + le(2, 4) + "flag" + ff + le(1, 4);
  // The meta digest holds the kind, 1 for a number and 2 for a string, and for a string its length
  // in eight bytes, here 3 for "Kei". Changing the text to another of equal length would leave it
  // the same.
  const std::string local_meta =
      "count" + ff + '\x01' + "flag" + ff + '\x01' + "name" + ff + '\x02' + le(3, 8);
  // As 32 bits, -5 is 0xfffffffb, which is written as fb ff ff ff.
  const std::string global_int =
      "neg" + ff + le(static_cast<std::uint32_t>(-5), 4) + "zero" + ff + le(0, 4);
  const std::string global_meta = "neg" + ff + '\x01' + "zero" + ff + '\x01';
  EXPECT_EQ(data["bankDigests"], (json{{"localInt", fnv_text(local_int)},
                                       {"localMeta", fnv_text(local_meta)},
                                       {"globalInt", fnv_text(global_int)},
                                       {"globalMeta", fnv_text(global_meta)}}));
  const json& counts = doc["engineSpecific"]["session"]["varCounts"];
  EXPECT_EQ(counts, (json{{"localTotal", 3},
                          {"localInt", 2},
                          {"localStr", 1},
                          {"globalTotal", 2},
                          {"globalInt", 2},
                          {"globalStr", 0}}));

  // Empty banks digest to the offset basis.
  vars.local.clear();
  vars.global.clear();
  EXPECT_EQ(shelf.state()["data"]["bankDigests"]["localInt"], "0xcbf29ce484222325");
}

TEST(EngineState, SamplesStopAtSixtyFour) {
  Shelf shelf;
  shelf.open_tea();
  auto& vars = shelf.app->session->vars;
  for (int i = 0; i < 100; ++i) {
    // Zero padding makes name order match number order, so the 64 samples are v000 to v063 and
    // v064 is the first one left out. The value 1 puts each variable in both sample lists, while
    // the counts have no such limit.
    vars.local[fmt::format("v{:03}", i)] = script::VarValue{"1", 1, script::VarKind::Int};
  }
  const json doc = shelf.state();
  EXPECT_EQ(doc["data"]["sampleSwitches"].size(), 64u);
  EXPECT_EQ(doc["data"]["sampleNumbers"].size(), 64u);
  EXPECT_EQ(doc["data"]["nonZeroFlagCount"], 100);
  EXPECT_TRUE(doc["data"]["sampleNumbers"].contains("local.v063"));
  EXPECT_FALSE(doc["data"]["sampleNumbers"].contains("local.v064"));
}

TEST(EngineState, LogLinesAreCutAtACharacterBoundary) {
  Shelf shelf;
  shelf.open_tea();
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "\xc3\xa9";  // 800 bytes of é
  session::log_record(shelf.app->session->log_ring, session::DebugLevel::Error,
                      session::kTargetCore, long_text);
  const json doc = shelf.state();
  const std::string last = doc["faultContext"]["lastErrorMessage"];
  // The prefix "[core] " takes 7 bytes, leaving 505 of 512. That fits 252 two-byte characters, so
  // the line ends at 511; a cut at exactly 512 would leave a lone 0xc3.
  EXPECT_LE(last.size(), 512u);
  EXPECT_GE(last.size(), 511u);
  EXPECT_TRUE(last.starts_with("[core] \xc3\xa9"));
  EXPECT_NE(static_cast<unsigned char>(last.back()), 0xc3);
}

TEST(EngineState, TheErrorOutlivesNewerWarnings) {
  Shelf shelf;
  shelf.open_tea();
  auto& ring = shelf.app->session->log_ring;
  session::log_record(ring, session::DebugLevel::Error, session::kTargetCore, "the error");
  // Forty warnings push the error out of the 32 newest lines, w8 to w39, so it has to be found by
  // looking further back than the list shown.
  for (int i = 0; i < 40; ++i) {
    session::log_record(ring, session::DebugLevel::Warning, session::kTargetCore,
                        fmt::format("w{}", i));
  }
  const json doc = shelf.state();
  EXPECT_EQ(doc["faultContext"]["lastErrorMessage"], "[core] the error");
  const json& logs = doc["faultContext"]["recentLogs"];
  ASSERT_EQ(logs.size(), 32u);
  EXPECT_EQ(logs[0], "[warning][core] w8");
  EXPECT_EQ(logs[31], "[warning][core] w39");
}

TEST(EngineState, TheSizeCapCutsLogsFirst) {
  Shelf shelf;
  shelf.open_tea();
  auto& s = *shelf.app->session;
  for (int i = 0; i < 32; ++i) {
    // The sizes are balanced: 32 paths of 7608 characters give about 243 KB, and the log lines tip
    // the document over the cap. Dropping 24 of those must be enough, or later cuts would set in
    // and the checks on the other lists would fail.
    session::record_missing_resource(s, fmt::format("sound/{:02}{}", i, std::string(7600, 'm')));
    session::log_record(s.log_ring, session::DebugLevel::Error, session::kTargetCore,
                        std::string(600, 'e'));
  }
  const json doc = shelf.state();
  EXPECT_EQ(doc["capture"]["truncated"], true);
  EXPECT_EQ(doc["faultContext"]["recentLogs"].size(), 8u);
  EXPECT_EQ(doc["io"]["missingResources"].size(), 32u);
  EXPECT_EQ(doc["execution"]["recentOps"].size(), s.recent_ops.size());
  EXPECT_LE(dump_engine_state(doc).size(), kMaxEngineStateBytes);
}

TEST(EngineState, TheSizeCapThenCutsOperationsAndSamples) {
  Shelf shelf;
  shelf.open_tea();
  auto& s = *shelf.app->session;
  for (int i = 0; i < 40; ++i) session::record_recent_op(s, 7, session::eof_command());
  // Each name appears in both sample lists, so 64 names of about 3000 characters add some 385 KB.
  // Shortening logs and operations cannot make up for that, which forces the samples out as well.
  for (int i = 0; i < 64; ++i) {
    s.vars.local[fmt::format("{:02}{}", i, std::string(3000, 'n'))] =
        script::VarValue{"1", 1, script::VarKind::Int};
  }
  // More than eight lines are needed for the log cut to show, just as the 40 operations above
  // exceed the 16 that remain.
  for (int i = 0; i < 20; ++i) {
    session::log_record(s.log_ring, session::DebugLevel::Warning, session::kTargetCore, "w");
  }
  const json doc = shelf.state();
  EXPECT_EQ(doc["capture"]["truncated"], true);
  EXPECT_EQ(doc["faultContext"]["recentLogs"].size(), 8u);
  EXPECT_EQ(doc["execution"]["recentOps"].size(), 16u);
  EXPECT_EQ(doc["data"]["sampleNumbers"], json::object());
  EXPECT_EQ(doc["data"]["sampleSwitches"], json::object());
  // Only the samples are emptied; the count still covers all 64 variables.
  EXPECT_EQ(doc["data"]["numericVarCount"], 64);
}

TEST(EngineState, SaveGenerationAddsTheSessions) {
  Shelf shelf;
  shelf.open_tea();
  ASSERT_TRUE(save_config(*shelf.app));
  shelf.app->session->save_generation += 3;
  // The reported value is a sum, 1 from saving the configuration plus the 3 added to the session,
  // so neither counter alone would pass.
  EXPECT_EQ(shelf.state()["engineSpecific"]["saveGeneration"], 4);
}

}  // namespace
}  // namespace mirn::app
