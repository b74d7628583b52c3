// The story's pace on the gameplay screen: when it stands waiting for the player, one step of
// it under the player's keys (scene transitions, the text history or the open choice, the
// typewriter, the delay countdown, skipping, going on), and auto mode's silent steps. The
// gameplay screen and the host runtime both ask these, so a rule is written here once.
#pragma once

#include "mirn/session/input.hpp"
#include "mirn/session/session.hpp"

namespace mirn::session {

// Commands auto mode runs silently after each of its steps.
inline constexpr int kAutoModeSilentSteps = 3;

// A choice waits for its answer: the story stands, auto mode cannot run, and the bottom
// screen shows the options in place of the text history.
bool choice_is_open(const Session& session);

// The story stands at a line shown whole and waits for the player: no choice is open and no
// scene transition or delay runs. A or B now runs the next command.
bool story_awaits_player(const Session& session);

// What a story step did that the gameplay screen shows.
struct StoryStep {
  bool skipped_to_choice = false;
};

// One gameplay step of the story under the player's keys. A running scene transition goes on
// by a step (Y held finishes it and the step goes on). The text history scrolls and the
// typewriter moves, or, while a choice is open and L is not held, the choice takes the input.
// A running delay counts down, or ends on a new key other than a direction. With R held, a
// new Y skips to the next choice. Unless L is held or a choice is open, the next command runs:
// at once when the story does not wait, else once the line is shown whole and A or B is new.
// A new key other than a direction shows a typing line whole; Y held does both without
// waiting and runs the command silently.
StoryStep step_story(Session& session, const InputState& input);

// Before an auto-mode step: false while a choice is open (auto mode ends), else a running
// delay is dropped and true.
bool begin_auto_step(Session& session);

// After an auto-mode step: up to kAutoModeSilentSteps commands run silently, none once a
// choice is open or the player has left the novel. False when auto mode must end for either.
bool run_auto_steps(Session& session);

}  // namespace mirn::session
