/*
 * Checks the state a session keeps besides the picture: what start() sets up, how scripts are
 * loaded and loaded again, what reset_session keeps, and how the lists of missing files, recent
 * commands and coming text lines are filled. start() already looks for script/main.scr and
 * global.sav, so a test writes its files first and reads the start-up log with all_log, because a
 * Watch made afterwards sees only later entries. From there it steps through commands or calls a
 * session function directly, then reads the session's fields.
 */
#include "mirn/session/session.hpp"

#include <gtest/gtest.h>

#include "mirn/session/commands.hpp"
#include "story_test_util.hpp"

namespace mirn::session {
namespace {

using namespace testing;
using ::testing::ElementsAre;

constexpr const char* kUnableMain =
    "error script: Unable to open script file: script/main.scr\nPress A to continue.";

TEST(Session, CreatedWithoutMainScriptWaitsWithTheMessage) {
  NovelDir novel;
  auto s = novel.start();
  EXPECT_THAT(all_log(*s), ElementsAre("verbose core: global.sav doesn't exist", kUnableMain));
  EXPECT_THAT(missing(*s), ElementsAre("script/main.scr"));
  EXPECT_TRUE(s->wait_for_input);
  // A failed load still leaves a program object, only without commands, and keeps the name of the
  // script it tried.
  EXPECT_TRUE(s->program->commands.empty());
  EXPECT_EQ(s->script_name, "script/main.scr");
  // The volumes were handed to the player first; nothing else was asked of it.
  EXPECT_THAT(Watch(*s).audio(), ElementsAre());
  std::vector<std::string> all;
  for (const auto& c : recorder(*s).commands()) all.push_back(describe(c));
  EXPECT_THAT(all, ElementsAre("sound_volume 100", "music_volume 50"));
  // The scene was composed at once: black, idle, nothing pending.
  EXPECT_EQ(s->scene.phase, gfx::TransitionPhase::Idle);
  EXPECT_FALSE(s->scene.dirty);
  EXPECT_FALSE(s->scene.bg_changed);
  EXPECT_EQ(pixel(s->scene.presented, 100, 100), 0xFF000000u);
  EXPECT_EQ(s->backlight_level, 3);
  EXPECT_EQ(s->text_pane.font_size, 12);
  EXPECT_EQ(s->choice.font_size, 12);
}

TEST(Session, EveryStepWithoutMainScriptLogsAndWaitsAgain) {
  NovelDir novel;
  auto s = novel.start();
  // With an empty program a step counts as eof and reports the unopened script again. A new Watch
  // in each round separates these reports, while the list of missing files keeps a single entry.
  for (int i = 0; i < 3; ++i) {
    Watch w(*s);
    step_one(*s, false);
    EXPECT_THAT(w.log(), ElementsAre(kUnableMain));
    EXPECT_TRUE(s->wait_for_input);
  }
  EXPECT_THAT(missing(*s), ElementsAre("script/main.scr"));
  EXPECT_EQ(s->recent_ops.back().op_name, "eof");
}

TEST(Session, RecordMissingResource) {
  NovelDir novel;
  auto s = novel.start();
  // Backslashes turn into slashes and leading slashes are cut, so "//sound/a.ogg" and
  // "sound/a.ogg" are one name. A name with nothing left is not recorded. script/main.scr is in
  // the list from start().
  record_missing_resource(*s, "\\foreground\\girl.png");
  record_missing_resource(*s, "///");
  record_missing_resource(*s, "");
  record_missing_resource(*s, "//sound/a.ogg");
  record_missing_resource(*s, "sound/a.ogg");
  EXPECT_THAT(missing(*s), ElementsAre("script/main.scr", "foreground/girl.png", "sound/a.ogg"));
  // The 3 names above and p0 to p32 make 36, and the list holds 32, so the oldest 4 go: the 3
  // names and p0.
  for (int i = 0; i < 33; ++i) record_missing_resource(*s, fmt::format("p{}", i));
  ASSERT_EQ(s->missing_resources.size(), 32u);
  EXPECT_EQ(s->missing_resources[0], "p1");
  EXPECT_EQ(s->missing_resources.back(), "p32");
}

TEST(Session, RecentOpsKeepTheLast64) {
  NovelDir novel;
  std::string script;
  for (int i = 0; i < 65; ++i) script += "setvar n + 1\n";
  novel.write("script/main.scr", script);
  auto s = novel.start();
  steps(*s, 65);
  ASSERT_EQ(s->recent_ops.size(), 64u);
  // The second field is the command's index from 0. Index 0 was dropped to make room for the 65th
  // command, while step_count goes on counting.
  EXPECT_EQ(s->recent_ops[0], (RecentOp{"script/main.scr", 1, "setvar"}));
  EXPECT_EQ(s->recent_ops.back(), (RecentOp{"script/main.scr", 64, "setvar"}));
  EXPECT_EQ(s->step_count, 65u);
  EXPECT_EQ(local_var(*s, "n"), "65");
}

TEST(Session, OpNames) {
  const script::ScriptProgram p = script::parse_script_text(
      "bgload a\nsetimg a 1 2\nsound a\nmusic a\ntext ~\ntext !\ntext @a\ntext a\nchoice a|b\n"
      "setvar a = 1\ngsetvar a = 1\nif a == 1\nfi\njump a\ndelay 1\nrandom a 1 2\nlabel a\n"
      "goto a\ncleartext\ncleartext !\nendscript\nunknown\n");
  std::vector<std::string_view> names;
  for (const auto& c : p.commands) names.push_back(command_op_name(c));
  // No script line produces eof, so it is added by hand. The unknown line above still yields a
  // command, named skip.
  names.push_back(command_op_name(eof_command()));
  EXPECT_THAT(names, ElementsAre("bgload", "setimg", "sound", "music", "text_blank", "text_wait",
                                 "text_auto", "text", "choice", "setvar", "gsetvar", "if", "fi",
                                 "jump", "delay", "random", "label", "goto", "cleartext_soft",
                                 "cleartext_hard", "endscript", "skip", "eof"));
}

TEST(Session, ParseWarningsComeInLineOrderBeforeTheScriptIsSet) {
  NovelDir novel;
  novel.write("script/main.scr", "text a\nfrobnicate 1\ntext b\nwobble\n");
  auto s = novel.start();
  const auto log = all_log(*s);
  ASSERT_GE(log.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(log.end() - 3, log.end()),
              ElementsAre("warning script: script/main.scr:2: Unknown command: frobnicate",
                          "warning script: script/main.scr:4: Unknown command: wobble",
                          "verbose script: Set script: script/main.scr"));
  // The unknown lines stay in the program as commands, so 2 text and 2 unknown lines give 4.
  EXPECT_EQ(s->program->commands.size(), 4u);
  EXPECT_FALSE(s->wait_for_input);
}

// Scripts read again give the parse of the bytes read now: a file changed in between (also to
// bytes of the same length) is parsed anew, and an unchanged one logs its warnings again. The
// first bytes read again share their first parse.
TEST(Session, ReloadedScriptFollowsItsCurrentBytes) {
  NovelDir novel;
  novel.write("script/main.scr", "text a\nwobble\n");
  auto s = novel.start();
  // The parse is recognised by its address, so an equal program from a new parse counts as
  // different.
  const auto* const first = s->program.get();
  struct Step {
    const char* bytes;  // written before the load; null keeps the file
    std::size_t commands;
    const char* last_log;
    bool first_parse;
  };
  // wobble and wibble have the same length, so only the bytes tell the second row from the first.
  // The last row returns to the first bytes after two other versions and must get the first parse
  // back.
  const Step steps[] = {
      {nullptr, 2, "warning script: script/main.scr:2: Unknown command: wobble", true},
      {"text a\nwibble\n", 2, "warning script: script/main.scr:2: Unknown command: wibble", false},
      {"text a\ntext b\ntext c\n", 3, nullptr, false},
      {"text a\nwobble\n", 2, "warning script: script/main.scr:2: Unknown command: wobble", true},
  };
  for (const Step& step : steps) {
    if (step.bytes != nullptr) novel.write("script/main.scr", step.bytes);
    Watch w(*s);
    ASSERT_TRUE(load_script(*s, "script/main.scr"));
    EXPECT_EQ(s->program->commands.size(), step.commands) << (step.bytes ? step.bytes : "same");
    EXPECT_EQ(s->program.get() == first, step.first_parse) << (step.bytes ? step.bytes : "same");
    const auto log = w.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "verbose script: Set script: script/main.scr");
    if (step.last_log != nullptr) {
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2], step.last_log);
    } else {
      EXPECT_EQ(log.size(), 1u);
    }
  }
}

TEST(Session, ScreenSizeFromImgIni) {
  struct Case {
    const char* img_ini;  // nullptr: no file
    std::uint32_t width, height;
    // Tells a declared size from the 256x192 default, which the numbers alone could not if a file
    // declared the same ones.
    bool declared;
  } cases[] = {
      {nullptr, 256, 192, false},
      {"width=320\nheight=240\n", 320, 240, true},
      // A width of 0 is no usable size: the file counts as absent.
      {"width=0\nheight=240\n", 256, 192, false},
  };
  for (const Case& c : cases) {
    NovelDir novel;
    if (c.img_ini) novel.write("img.ini", c.img_ini);
    auto s = novel.start();
    EXPECT_EQ(s->scene.virtual_width, c.width) << (c.img_ini ? c.img_ini : "none");
    EXPECT_EQ(s->scene.virtual_height, c.height);
    EXPECT_EQ(s->scene.size_declared, c.declared);
  }
}

TEST(Session, ResetKeepsLogsAndMissingFilesAndRereadsGlobals) {
  NovelDir novel;
  novel.write(
      "script/main.scr",
      "gsetvar g = 5\nsetvar l = 1\nsound nothing\nbgload #123456\nsetimg x 1 1\ntext hi\n");
  auto s = novel.start();
  steps(*s, 6);
  // gsetvar saved 5 in global.sav, so the reset must replace this value in memory with the saved
  // one.
  s->vars.global["g"] = script::parse_value_literal("99");  // not saved
  const std::uint64_t pushed = s->log_ring.pushed();
  const auto missing_before = missing(*s);
  const std::uint64_t serial = s->line_serial;
  Watch w(*s);
  reset_session(*s);
  EXPECT_THAT(w.audio(), ElementsAre("stop_all"));
  EXPECT_EQ(s->log_ring.pushed(), pushed);  // nothing logged: global.sav was read
  EXPECT_EQ(missing(*s), missing_before);
  EXPECT_EQ(s->vars.global.at("g").text, "5");
  EXPECT_TRUE(s->vars.local.empty());
  EXPECT_EQ(s->script_name, "");
  EXPECT_TRUE(s->program->commands.empty());
  EXPECT_EQ(s->pc, 0u);
  EXPECT_EQ(s->text_skip, 0u);
  EXPECT_TRUE(s->recent_ops.empty());
  EXPECT_TRUE(s->text_pane.messages.empty());
  EXPECT_TRUE(s->scene.background_path.empty());
  EXPECT_TRUE(s->scene.sprites.empty());
  // line_serial and step_count run on across a reset, unlike pc and text_skip.
  EXPECT_EQ(s->line_serial, serial);
  EXPECT_EQ(s->step_count, 6u);
}

TEST(Session, ResetWithoutGlobalSavEmptiesTheGlobals) {
  NovelDir novel;
  novel.write("script/main.scr", "text hi\n");
  auto s = novel.start();
  // No gsetvar has run, so there is no saved file from which this value could come back.
  s->vars.global["g"] = script::parse_value_literal("1");
  reset_session(*s);
  EXPECT_TRUE(s->vars.global.empty());
}

// A speaker is taken from 【】 or from a name before a colon, with escape codes and outer spaces
// removed. Text with nothing left gives nullopt and leaves line_serial alone; the other rows raise
// it by 1 each, 3 in all.
TEST(Session, ShownLineBookkeeping) {
  NovelDir novel;
  novel.write("script/main.scr", "text hi\n");
  auto s = novel.start();
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> result;
  } cases[] = {
      {"【Aiko】Hello", std::pair<std::string, std::string>{"Aiko", "Hello"}},
      {"  \x1b[31mKenji: Run!\x1b[0m ", std::pair<std::string, std::string>{"Kenji", "Run!"}},
      {"Just words.", std::pair<std::string, std::string>{"", "Just words."}},
      {"   ", std::nullopt},
      {"\x1b[31m\x1b[0m", std::nullopt},
  };
  std::uint64_t serial = s->line_serial;
  for (const Case& c : cases) {
    EXPECT_EQ(prepare_line_translation(*s, c.text), c.result) << c.text;
    if (c.result) {
      ++serial;
      EXPECT_EQ(s->shown_speaker, c.result->first);
      EXPECT_EQ(s->shown_line, c.result->second);
    }
    EXPECT_EQ(s->line_serial, serial);
  }
}

// The look ahead passes over blank and wait texts, drops speakers and the @ mark, fills in
// variables, leaves out repeats and stops after 4 lines. It ends early at goto, choice or jump,
// since what follows them in the file need not run next. A speaker without words, 【Bo】, is kept
// whole.
TEST(Session, UpcomingLines) {
  struct Case {
    const char* script;  // the first command is the line being shown
    std::vector<std::string> upcoming;
  } cases[] = {
      {"text now\ntext Aiko: one\ntext @two\ntext ~\ntext !\nsetvar v = 3\ntext $v\ntext four\n"
       "text five\n",
       {"one", "two", "3", "four"}},
      {"text now\ntext a\ntext a\ntext \x1b[31ma\x1b[0m\ntext b\n", {"a", "b"}},
      {"text now\ntext a\ngoto x\ntext b\n", {"a"}},
      {"text now\ntext a\nchoice x|y\ntext b\n", {"a"}},
      {"text now\njump other\ntext a\n", {}},
      {"text now\ntext 【Bo】\ntext   \ntext c\n", {"【Bo】", "c"}},
  };
  for (const Case& c : cases) {
    NovelDir novel;
    novel.write("script/main.scr", c.script);
    auto s = novel.start();
    // Set here because "setvar v = 3" still lies ahead and has not run when the lines are
    // collected.
    s->vars.local["v"] = script::parse_value_literal("3");
    step_one(*s, false);
    EXPECT_EQ(collect_upcoming_lines(*s), c.upcoming) << c.script;
    EXPECT_EQ(s->translation.upcoming_lines, c.upcoming) << c.script;
  }
}

// The 47 labels yield no line but use up the range: "last seen" is the 48th command after the
// shown line and "too far" the 49th.
TEST(Session, UpcomingLinesLookAt48CommandsAhead) {
  NovelDir novel;
  std::string script = "text now\n";
  for (int i = 0; i < 47; ++i) script += "label l\n";
  script += "text last seen\ntext too far\n";
  novel.write("script/main.scr", script);
  auto s = novel.start();
  step_one(*s, false);
  EXPECT_EQ(collect_upcoming_lines(*s), std::vector<std::string>{"last seen"});
}

}  // namespace
}  // namespace mirn::session
