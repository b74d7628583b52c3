#include "mirn/session/story.hpp"

#include "mirn/gfx/pixels/scene.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/skip.hpp"

namespace mirn::session {

namespace {

// Keys whose press ends a delay or reveals a typing line: everything but the directions.
constexpr KeyMask kNonDirectionKeys =
    static_cast<KeyMask>((kKeyTouch << 1) - 1) & static_cast<KeyMask>(~kDirectionKeys);

bool is_new(const InputState& in, KeyMask key) { return (in.pressed & key) != 0; }
bool is_held(const InputState& in, KeyMask key) { return (in.held & key) != 0; }

bool transition_runs(const Session& s) { return s.scene.phase != gfx::TransitionPhase::Idle; }

bool delay_runs(const Session& s) { return s.delay > 0; }

// One step of a running delay; true while one ran in this step.
bool count_down_delay(Session& s, const InputState& in) {
  if (!delay_runs(s)) return false;
  if (is_new(in, kNonDirectionKeys)) {
    s.delay = 0;
  } else {
    --s.delay;
  }
  return true;
}

bool must_stop_auto_mode(const Session& s) { return choice_is_open(s) || s.quit_requested; }

}  // namespace

bool choice_is_open(const Session& session) { return session.choice.active; }

bool story_awaits_player(const Session& session) {
  return !choice_is_open(session) && !transition_runs(session) && !delay_runs(session) &&
         session.wait_for_input && is_text_revealed(session.text_pane);
}

StoryStep step_story(Session& s, const InputState& in) {
  if (transition_runs(s)) {
    if (!is_held(in, kKeyY)) {
      gfx::transition_step(s.scene);
      return {};
    }
    gfx::finish_transition(s.scene);
  }

  if (is_held(in, kKeyL) || !choice_is_open(s)) {
    handle_backlog_input(s.text_pane, in);
    tick_typewriter(s.text_pane);
  } else if (const ChoiceAnswer answer = handle_choice_input(s.choice, in); answer.chosen) {
    set_choice_result(s, answer.number);
  }

  if (count_down_delay(s, in)) return {};

  if (is_held(in, kKeyR)) {
    if (!is_new(in, kKeyY) || choice_is_open(s)) return {};
    skip_to_choice(s);
    return {.skipped_to_choice = true};
  }

  if (is_held(in, kKeyL) || choice_is_open(s)) return {};

  const bool y_held = is_held(in, kKeyY);
  if (s.wait_for_input) {
    // No choice, transition or delay is left here: the story awaits the player once the line
    // is shown whole.
    if (!story_awaits_player(s)) {
      if (is_new(in, kNonDirectionKeys) || y_held) reveal_all_text(s.text_pane);
      return {};
    }
    if (!is_new(in, kKeyA | kKeyB) && !y_held) return {};
  }

  step_one(s, y_held);
  return {};
}

bool begin_auto_step(Session& session) {
  if (choice_is_open(session)) return false;
  session.delay = 0;
  return true;
}

bool run_auto_steps(Session& session) {
  for (int i = 0; i < kAutoModeSilentSteps && !must_stop_auto_mode(session); ++i) {
    step_one(session, true);
  }
  return !must_stop_auto_mode(session);
}

}  // namespace mirn::session
