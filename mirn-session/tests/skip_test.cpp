#include "mirn/session/skip.hpp"

#include <gtest/gtest.h>

#include "mirn/script/global_sav.hpp"
#include "story_test_util.hpp"

namespace mirn::session {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFFFF0000;
constexpr std::uint32_t kGrey = 0xFF808080;

void write_images(const NovelDir& novel) {
  novel.write_png("background/a.png", 256, 192, kBlue);
  novel.write_png("background/b.png", 256, 192, kGrey);
  novel.write_png("foreground/x.png", 16, 16, kRed);
  novel.write_png("foreground/y.png", 16, 16, kGreen);
}

std::vector<std::tuple<std::string, int, int>> sprites(const Session& s) {
  std::vector<std::tuple<std::string, int, int>> out;
  for (const gfx::SceneSprite& sp : s.scene.sprites) out.emplace_back(sp.path, sp.x, sp.y);
  return out;
}

std::vector<std::string> warnings(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    if (line.starts_with("warning")) out.push_back(line);
  }
  return out;
}

// Scene collection: what a skip leaves on screen, and the commands it ran.
TEST(SkipToChoice, CollectsSceneChanges) {
  struct Case {
    const char* name;
    const char* script;
    int steps_first;  // commands run normally before the skip
    std::uint32_t ran;
    std::string background;
    std::vector<std::tuple<std::string, int, int>> sprites;
    std::size_t sprite_warnings;
  };
  const Case cases[] = {
      {"starts on a choice", "choice one|two\ntext after\n", 0, 1, "", {}, 0},
      {"last background and the sprites after it",
       "bgload a\nsetimg x 1 2\nbgload b\nsetimg y 3 4\ntext hi\nchoice one|two\n",
       0,
       6,
       "background/b",
       {{"foreground/y", 3, 4}},
       0},
      {"~ empties only the collected sprites",
       "bgload a\nsetimg x 1 1\ntext shown\nsetimg y 2 2\nsetimg ~\nsetimg y 5 5\nchoice a|b\n",
       3,
       4,
       "background/a",
       {{"foreground/x", 1, 1}, {"foreground/y", 5, 5}},
       0},
      {"nine sprites at most",
       "bgload a\nsetimg x 0 0\nsetimg x 1 0\nsetimg x 2 0\nsetimg x 3 0\nsetimg x 4 0\n"
       "setimg x 5 0\nsetimg x 6 0\nsetimg x 7 0\nsetimg x 8 0\nsetimg x 9 0\nsetimg x 10 0\n"
       "setimg x 11 0\nchoice a|b\n",
       0,
       14,
       "background/a",
       {{"foreground/x", 0, 0},
        {"foreground/x", 1, 0},
        {"foreground/x", 2, 0},
        {"foreground/x", 3, 0},
        {"foreground/x", 4, 0},
        {"foreground/x", 5, 0},
        {"foreground/x", 6, 0},
        {"foreground/x", 7, 0},
        {"foreground/x", 8, 0}},
       3},
      {"a jump ends the skip in the new script",
       "bgload a\njump other.scr\ntext never\n",
       0,
       2,
       "background/a",
       {},
       0},
  };
  for (const Case& c : cases) {
    NovelDir novel;
    write_images(novel);
    novel.write("script/main.scr", c.script);
    novel.write("script/other.scr", "text elsewhere\n");
    auto s = novel.start();
    steps(*s, c.steps_first);
    gfx::finish_transition(s->scene);
    Watch w(*s);
    EXPECT_EQ(skip_to_choice(*s), c.ran) << c.name;
    EXPECT_EQ(s->scene.background_path, c.background) << c.name;
    EXPECT_EQ(sprites(*s), c.sprites) << c.name;
    EXPECT_EQ(warnings(w.log()),
              std::vector<std::string>(c.sprite_warnings,
                                       "warning graphics: Maximum number of sprites reached"))
        << c.name;
    // Composed once, at once.
    EXPECT_FALSE(s->scene.dirty) << c.name;
    EXPECT_EQ(s->scene.phase, gfx::TransitionPhase::Idle) << c.name;
    EXPECT_FALSE(s->quickread_active) << c.name;
  }
}

// The pane as drawn on its own, on a blank bottom screen.
gfx::Surface drawn_pane(Session& s, const TextPane& pane) {
  gfx::Surface out = gfx::surface_new_filled(256, 192, 0xFF000000);
  draw_text_pane_plain(pane, out, s.fonts, nullptr);
  return out;
}

// Whatever the text speed, and whether the last line arrived during the skip or was still
// typing when it began, the skip ends with the newest line shown whole.
TEST(SkipToChoice, ScreenAndPaneAfterTheSkip) {
  const std::string last = "three 3 and enough words after it to wrap onto further rows";
  struct Case {
    const char* name;
    std::uint8_t text_speed;
    int steps_first;  // commands run normally before the skip
    std::uint32_t ran;
  };
  const Case cases[] = {
      {"instant text", 255, 0, 9},
      {"one character a step", 1, 0, 9},
      {"three characters a step", 3, 0, 9},
      {"skip begun while the last line types", 1, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NovelDir novel;
    write_images(novel);
    novel.write("script/main.scr",
                "bgload a\nsetimg x 10 10\ntext one\ndelay 60\nsound chime\ntext two\n"
                "setvar n = 3\ntext three $n and enough words after it to wrap onto further "
                "rows\nchoice go|stay\n");
    novel.write("sound/chime.wav", "RIFF");
    SessionConfig config = NovelDir::default_config();
    config.text_speed = c.text_speed;
    auto s = novel.start(config);
    steps(*s, c.steps_first);
    if (c.steps_first > 0) {
      gfx::finish_transition(s->scene);
      for (int i = 0; i < 3; ++i) tick_typewriter(s->text_pane);
      ASSERT_FALSE(is_text_revealed(s->text_pane)) << "still typing when the skip begins";
    }
    const std::uint64_t steps_before = s->step_count;
    EXPECT_EQ(skip_to_choice(*s), c.ran);
    EXPECT_EQ(s->step_count, steps_before + c.ran);
    EXPECT_EQ(s->text_skip, 3u);
    EXPECT_EQ(s->pc, 9u);
    EXPECT_EQ(s->delay, 0);
    EXPECT_FALSE(s->wait_for_input);
    EXPECT_TRUE(s->choice.active);
    EXPECT_THAT(pane_texts(*s), ElementsAre("one", "two", last));
    EXPECT_EQ(s->recent_ops.back().op_name, "choice");
    // Background with the sprite, shown at once.
    EXPECT_EQ(pixel(s->scene.presented, 0, 0) | 0xFF000000u, kBlue);
    EXPECT_EQ(pixel(s->scene.presented, 12, 12) | 0xFF000000u, kRed);

    // The last line, over several rows, counts as shown and is drawn whole: exactly as a pane
    // without a typewriter draws it, where one character less would show.
    const TextPane& pane = s->text_pane;
    ASSERT_GE(pane.lines.size() - pane.message_start, 2u) << "the last line wraps";
    EXPECT_EQ(pane.scroll, text_pane_bottom(pane));
    EXPECT_TRUE(is_text_revealed(pane));
    TextPane whole = pane;
    whole.reveal = -1;
    TextPane one_short = pane;
    one_short.reveal = static_cast<std::int32_t>(newest_message_chars(pane)) - 1;
    const gfx::Surface want = drawn_pane(*s, whole);
    EXPECT_EQ(first_difference(drawn_pane(*s, pane), want), "");
    EXPECT_NE(first_difference(drawn_pane(*s, one_short), want), "");
  }
}

TEST(SkipToChoice, MusicPlaysAndMuteIsRestored) {
  for (const bool muted : {false, true}) {
    NovelDir novel;
    novel.write("sound/theme.ogg", "OggS");
    novel.write("sound/chime.wav", "RIFF");
    novel.write("script/main.scr", "sound chime\nmusic theme\ntext a\nchoice x|y\n");
    auto s = novel.start();
    s->audio->set_muted(muted);
    Watch w(*s);
    skip_to_choice(*s);
    EXPECT_THAT(w.audio(), ElementsAre("stop_sound", "muted true", "play_music sound/theme.ogg",
                                       fmt::format("muted {}", muted)));
    EXPECT_EQ(s->audio->is_muted(), muted);
  }
}

// The music a skip meets is collected like the scene: only the last music command counts, and
// its file is read and played once, when the skip ends.
TEST(SkipToChoice, MusicStartsOnceAtTheEnd) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> audio;  // between muting and unmuting
  };
  const Case cases[] = {
      {"a loop over music",
       "text start\nlabel top\nmusic long\ngoto top\n",
       {"play_music sound/long.ogg"}},
      {"the last one wins",
       "text start\nmusic long\nmusic gone\nmusic theme\nchoice a|b\n",
       {"play_music sound/theme.ogg"}},
      {"a stop clears it", "text start\nmusic long\nmusic ~\nchoice a|b\n", {"stop_music"}},
      {"no music leaves it alone", "text start\nchoice a|b\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NovelDir novel;
    novel.write("sound/long.ogg", "OggS");
    novel.write("sound/theme.ogg", "OggS");
    novel.write("script/main.scr", c.script);
    auto s = novel.start();
    steps(*s, 1);
    Watch w(*s);
    skip_to_choice(*s);
    std::vector<std::string> want = {"stop_sound", "muted true"};
    want.insert(want.end(), c.audio.begin(), c.audio.end());
    want.push_back("muted false");
    EXPECT_EQ(w.audio(), want);
    EXPECT_THAT(missing(*s), IsEmpty());
  }
}

TEST(SkipToChoice, AudioPolledEvery32Commands) {
  NovelDir novel;
  std::string script;
  for (int i = 0; i < 100; ++i) script += "setvar a + 1\n";
  novel.write("script/main.scr", script + "choice x|y\n");
  auto s = novel.start();
  const std::uint64_t polls = recorder(*s).poll_count();
  EXPECT_EQ(skip_to_choice(*s), 101u);
  EXPECT_EQ(recorder(*s).poll_count() - polls, 3u);  // pc 32, 64, 96
}

TEST(SkipToChoice, LoopWithoutStopEndsAtTheLimit) {
  NovelDir novel;
  novel.write("script/main.scr", "label top\nsetvar n + 1\ngoto top\n");
  auto s = novel.start();
  s->audio->set_muted(false);
  EXPECT_EQ(skip_to_choice(*s), kSkipCommandLimit);
  EXPECT_EQ(local_var(*s, "n"), std::to_string(kSkipCommandLimit / 3));
  EXPECT_FALSE(s->audio->is_muted());
  EXPECT_FALSE(s->quickread_active);
}

TEST(SkipToChoice, GlobalVariablesWrittenOnceAtTheEnd) {
  NovelDir novel;
  std::string script = "gsetvar seen = 0\n";
  for (int i = 0; i < 1000; ++i) script += "gsetvar seen + 1\n";
  novel.write("script/main.scr", script + "choice x|y\n");
  auto s = novel.start();
  const std::uint64_t generation = s->save_generation;
  Watch w(*s);
  EXPECT_EQ(skip_to_choice(*s), 1002u);
  EXPECT_EQ(s->save_generation, generation + 1);
  auto file = script::read_global_sav(read_file(novel.saves() / "global.sav"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, s->vars.global);
  EXPECT_EQ(s->vars.global.at("seen").text, "1000");
  EXPECT_EQ(w.log().back(), "verbose script: gsetvar seen + 1");

  // A skip without gsetvar writes nothing.
  novel.write("script/main.scr", "setvar a = 1\nchoice x|y\n");
  load_script(*s, "script/main.scr");
  skip_to_choice(*s);
  EXPECT_EQ(s->save_generation, generation + 1);
}

TEST(SkipToChoice, GlobalWriteFailureIsLogged) {
  NovelDir novel;
  novel.write("script/main.scr", "gsetvar a = 1\ngsetvar b = 2\nchoice x|y\n");
  auto s = novel.start();
  // A folder where the file should be: the write fails.
  fs::create_directories(novel.saves() / "global.sav");
  const std::uint64_t generation = s->save_generation;
  Watch w(*s);
  skip_to_choice(*s);
  EXPECT_EQ(s->save_generation, generation);
  std::vector<std::string> errors;
  for (const std::string& line : w.log()) {
    if (line.starts_with("error core: Failed to persist global.sav")) errors.push_back(line);
  }
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace mirn::session
