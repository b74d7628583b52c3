#include "mirn/session/story.hpp"

#include <gtest/gtest.h>

#include "story_test_util.hpp"

namespace mirn::session {
namespace {

using namespace testing;

// A session whose first line is shown whole and waits for the player.
std::unique_ptr<Session> at_first_line(const NovelDir& novel, std::string_view script) {
  novel.write("script/main.scr", script);
  auto s = novel.start();
  step_one(*s, false);
  return s;
}

TEST(StoryPace, AwaitsThePlayerOnlyAtALineShownWholeWithNothingRunning) {
  struct Case {
    const char* name;
    void (*change)(Session&);
    bool awaits;
  };
  const Case cases[] = {
      {"a line shown whole", [](Session&) {}, true},
      {"a choice open", [](Session& s) { s.choice.active = true; }, false},
      {"a scene transition", [](Session& s) { s.scene.phase = gfx::TransitionPhase::CrossfadeBg; },
       false},
      {"a delay", [](Session& s) { s.delay = 3; }, false},
      {"no wait", [](Session& s) { s.wait_for_input = false; }, false},
      {"a line typing", [](Session& s) { s.text_pane.reveal = 0; }, false},
  };
  NovelDir novel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = at_first_line(novel, "text one\ntext two\n");
    ASSERT_TRUE(s->wait_for_input);
    c.change(*s);
    EXPECT_EQ(story_awaits_player(*s), c.awaits);
  }
}

TEST(StoryPace, AStepGoesOnFromAWaitingLineOnlyOnAOrBOrYHeld) {
  struct Case {
    const char* name;
    InputState input;
    bool goes_on;
  };
  const Case cases[] = {
      {"A", keys_pressed(kKeyA), true},
      {"B", keys_pressed(kKeyB), true},
      {"Y held", InputState{false, 0, 0, 0, kKeyY, 0}, true},
      {"nothing", InputState{}, false},
      {"a direction", keys_pressed(kKeyDown), false},
      {"A with L held", InputState{false, 0, 0, kKeyA, kKeyA | kKeyL, 0}, false},
      {"A with R held", InputState{false, 0, 0, kKeyA, kKeyA | kKeyR, 0}, false},
  };
  NovelDir novel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = at_first_line(novel, "text one\ntext two\n");
    EXPECT_FALSE(step_story(*s, c.input).skipped_to_choice);
    EXPECT_EQ(pane_texts(*s).size(), c.goes_on ? 2u : 1u);
  }
}

TEST(StoryPace, ADelayCountsDownAndEndsOnAKeyOtherThanADirection) {
  NovelDir novel;
  auto s = at_first_line(novel, "delay 5\ntext after\n");
  ASSERT_EQ(s->delay, 5);
  step_story(*s, InputState{});
  step_story(*s, keys_pressed(kKeyUp));
  EXPECT_EQ(s->delay, 3);
  step_story(*s, keys_pressed(kKeyX));
  EXPECT_EQ(s->delay, 0);
  EXPECT_TRUE(pane_texts(*s).empty()) << "the step that ends a delay runs no command";
  step_story(*s, InputState{});
  EXPECT_EQ(pane_texts(*s).size(), 1u);
}

TEST(StoryPace, RWithANewYSkipsToTheNextChoice) {
  NovelDir novel;
  auto s = at_first_line(novel, "text one\ntext two\ntext three\nchoice x|y\ntext after\n");
  EXPECT_TRUE(step_story(*s, InputState{false, 0, 0, kKeyY, kKeyY | kKeyR, 0}).skipped_to_choice);
  EXPECT_TRUE(choice_is_open(*s));
  EXPECT_FALSE(step_story(*s, InputState{false, 0, 0, kKeyY, kKeyY | kKeyR, 0}).skipped_to_choice)
      << "not while the choice is open";
}

TEST(StoryPace, AutoModeDropsDelaysRunsSilentStepsAndEndsAtAChoice) {
  NovelDir novel;
  auto s = at_first_line(novel, "delay 9\ntext a\ntext b\ntext c\ntext d\nchoice x|y\ntext e\n");
  ASSERT_TRUE(begin_auto_step(*s));
  EXPECT_EQ(s->delay, 0);
  EXPECT_TRUE(run_auto_steps(*s));
  EXPECT_EQ(pane_texts(*s), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(run_auto_steps(*s)) << "the choice opened";
  EXPECT_EQ(pane_texts(*s).size(), 4u);
  EXPECT_TRUE(choice_is_open(*s));
  EXPECT_FALSE(begin_auto_step(*s));
}

}  // namespace
}  // namespace mirn::session
