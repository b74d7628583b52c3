/*
 * Drives the gameplay screen through a real session built on a temporary novel folder and checks
 * what one step does and what one redraw draws. The Play helper owns the folder, the session and
 * the GameplayState: step() feeds one InputState to gameplay_input, while the drawing tests pass
 * the same state to draw_gameplay. Steps run script commands and draws move the indicator counter,
 * so tests can exercise the two apart. Expected pixels are composed in the tests from fixed
 * colours, texture rectangles or the session's own pane functions, and then compared with the
 * drawn screens.
 */
#include "mirn/app/gameplay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app_deps.hpp"
#include "app_test_util.hpp"
#include "mirn/app/screen.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/audio/player.hpp"
#include "mirn/gfx/pixels/scene.hpp"
#include "mirn/gfx/text/text.hpp"
#include "mirn/session/choice.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/text_pane.hpp"

namespace mirn::app {
namespace {

using session::InputState;
using session::KeyMask;
using session::kKeyA;
using session::kKeyB;
using session::kKeyDown;
using session::kKeyL;
using session::kKeyR;
using session::kKeySelect;
using session::kKeyStart;
using session::kKeyUp;
using session::kKeyX;
using session::kKeyY;
using session::Session;
using testing::bitmap_ink;
using testing::pixel;

// The colours expected in the untextured look, with alpha in the top byte. They are written out
// here instead of being taken from the drawing code, so a change of colour there fails the pixel
// tests until both sides agree.
constexpr std::uint32_t kWhite = 0xffffffff;
constexpr std::uint32_t kStripFill = 0xff2a1e1a;
constexpr std::uint32_t kStripEdge = 0xff6e5246;
constexpr std::uint32_t kButtonFill = 0xff4a362e;
constexpr std::uint32_t kButtonLit = 0xffb4785a;
constexpr std::uint32_t kDelayBar = 0xff5ac8f0;

InputState none() { return {}; }
// The fourth field holds the newly pressed keys and the fifth the keys that are down. A fresh
// press sets both; hold() below leaves the fourth at 0, which is how the tests tell a new key from
// one kept down.
InputState press(KeyMask keys) { return {false, 0, 0, keys, keys, 0}; }
InputState hold(KeyMask keys) { return {false, 0, 0, 0, keys, 0}; }
// `held` down, `fresh` of them newly pressed.
InputState keys(KeyMask held, KeyMask fresh) {
  // The new keys are merged into the held set, so callers need not name them twice: keys(kKeyR,
  // kKeyX) is R and X down with just X new.
  return {false, 0, 0, fresh, static_cast<KeyMask>(held | fresh), 0};
}
InputState touch(std::int32_t x, std::int32_t y, bool fresh, KeyMask held = 0,
                 KeyMask pressed = 0) {
  // The touch flag itself is down for as long as the finger is, but counts as newly pressed just
  // with `fresh`. `pressed` adds buttons that go down in the same step, and `held` adds buttons
  // that were already down.
  return {true,
          x,
          y,
          static_cast<KeyMask>((fresh ? session::kKeyTouch : 0) | pressed),
          static_cast<KeyMask>(session::kKeyTouch | held | pressed),
          0};
}

// The clock for the draws. The seconds are not 0 so that a test can move them within the same
// minute, and every draw takes the time as an argument, which keeps the date line independent of
// the real clock.
const session::LocalDateTime kNow{2026, 12, 16, 18, 30, 5};

// A novel written into a temporary folder and a session playing it, with a recording audio
// player and the built-in bitmap font (every font set is empty).
class Play {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;

  // A text speed of 255 shows a line whole in the step that runs it, so the next step can already
  // answer the wait. Tests about typing pass 1 instead. `files` are extra paths relative to the
  // novel folder.
  explicit Play(std::string_view script, std::uint8_t text_speed = 255, const Files& files = {},
                std::optional<std::string> font = std::nullopt) {
    // The whole folder is written before create_session gets it, so whatever the session reads
    // while it is being created is already there. The saves go to a sibling folder and never mix
    // with the novel.
    testing::write_file(dir_ / "novel/script/main.scr", script);
    for (const auto& [rel, content] : files) testing::write_file(dir_ / "novel" / rel, content);
    testing::write_file(dir_ / "novel/sound/ping.wav", "not decoded by the recording player");
    testing::write_file(dir_ / "novel/info.txt", "title=Test\n");
    session::SessionConfig c;
    c.text_speed = text_speed;
    c.debug_level = session::DebugLevel::Verbose;
    c.background_colour = {2, 2, 6};
    c.text_colour = {31, 31, 31};
    c.active_text_colour = {31, 28, 16};
    gfx::FontSet fonts;
    // Without a font file the set stays empty and text is drawn with the built-in bitmap font,
    // whose ink bitmap_ink can predict pixel by pixel. The render test passes a file because its
    // pictures are not compared.
    if (font) fonts.add_font_file(*font);
    session_ =
        session::create_session(vfs::Vfs(dir_ / "novel", {}, dir_ / "saves"),
                                std::make_unique<audio::RecordingAudioPort>(), std::move(fonts), c);
  }

  Session& s() { return *session_; }
  // The cast is valid because the constructor hands the session a RecordingAudioPort; a test that
  // swapped the port for another type would break it.
  audio::RecordingAudioPort& audio() { return static_cast<audio::RecordingAudioPort&>(*s().audio); }
  // One engine step without a redraw. The state lives in this object and is carried from step to
  // step, as the highlight, the peek flag and the skip cooldown depend on earlier input.
  GameplayCommand step(const InputState& in) { return gameplay_input(state, s(), in); }
  // The number of script commands executed so far. Tests read it before and after a step and
  // compare the difference, so commands run during their preparation do not matter.
  std::uint64_t ran() const { return session_->step_count; }

  // Counts the recorded requests to play a sound. A sound command that was run silently leaves
  // none, so a command count that rises while this stays the same is the proof of a silent run.
  std::size_t sounds_played() {
    std::size_t n = 0;
    for (const audio::AudioCommand& c : audio().commands())
      n += std::holds_alternative<audio::PlaySoundCmd>(c) ? 1 : 0;
    return n;
  }

  // A scene transition in its first frame.
  void start_transition() {
    // The scene is set by hand, so no script command is counted. With 16 frames and the counter at
    // 0, a single ordinary step moves the counter to 1 and cannot finish the fade; a transition
    // found idle after one step was therefore finished by the input.
    gfx::Scene& scene = s().scene;
    scene.target = gfx::surface_new_filled(256, 192, 0xff0000ff);
    scene.bg_layer = scene.target;
    scene.phase = gfx::TransitionPhase::CrossfadeBg;
    scene.counter = 0;
    scene.phase_frames = 16;
  }
  void open_choice(std::vector<std::string> options) {
    // Fills the choice directly instead of running a script command, which leaves the command
    // count and the script position as they were.
    session::set_choice_options(s().choice, options, s().fonts, 12, kWhite);
  }
  // A line in the pane and the story waiting for the player; `typing` reveals it a character
  // per step.
  void wait_on_line(bool typing) {
    // The speed has to be set before the line is appended. With the default speed the line would
    // be complete from the start and there would be nothing left to reveal.
    if (typing) s().text_pane.chars_per_tick = 1;
    session::append_text(s().text_pane, "Hello there", s().fonts);
    s().wait_for_input = true;
  }

  // Public because tests also preset it, for example the indicator counter, to reach a certain
  // frame without drawing up to it.
  GameplayState state;

 private:
  // The folder is declared before the session, so it is destroyed after it: members go in reverse
  // order, and the session never outlives the files it was opened on.
  testing::TempDir dir_;
  std::unique_ptr<Session> session_;
};

// Gives a visible marker for a missing variable, so that a failed comparison tells a variable that
// was never set from one that holds an empty text.
std::string local_var(const Session& s, std::string_view name) {
  const auto it = s.vars.local.find(name);
  return it == s.vars.local.end() ? std::string("<unset>") : it->second.text;
}

bool transition_running(const Session& s) { return s.scene.phase != gfx::TransitionPhase::Idle; }

// ---- The rules of a step --------------------------------------------------------------------

enum Setup : unsigned {
  // Bits that are combined with |. kTyping has an effect just together with kWait, since it is
  // read as the argument of wait_on_line.
  kIdle = 0,
  kTransition = 1,
  kDelay = 2,   // 5 steps
  kChoice = 4,  // two options
  kWait = 8,    // a line shown whole, waiting
  kTyping = 16  // with kWait: the line still typing
};

// What a case checks besides the command and the count of commands run.
struct After {
  // An unset optional means that the case does not check that value. silent_run is different: it
  // is looked at whenever a command ran, so a row without silent() demands that the sound was
  // audible.
  bool silent_run = false;  // the command ran silently
  std::optional<std::int32_t> delay_left;
  std::optional<bool> text_revealed;
  std::optional<bool> transition_runs;
  std::optional<bool> choice_open;

  // The setters return the object itself so that a row can chain them, as in
  // After().silent().transition(false). The temporary lives until the end of the full expression,
  // and RuleCase takes a copy of it, so no reference is left dangling.
  After& silent() {
    silent_run = true;
    return *this;
  }
  After& delay(std::int32_t v) {
    delay_left = v;
    return *this;
  }
  After& revealed(bool v) {
    text_revealed = v;
    return *this;
  }
  After& transition(bool v) {
    transition_runs = v;
    return *this;
  }
  After& choice(bool v) {
    choice_open = v;
    return *this;
  }
};

struct RuleCase {
  // The checks come last with an empty default, so rows that need nothing beyond the command and
  // the count can leave them out.
  RuleCase(const char* n, unsigned set, InputState in, GameplayCommand want, std::uint64_t count,
           After checks = {})
      : name(n), setup(set), input(in), command(want), ran(count), after(checks) {}
  const char* name;
  unsigned setup;
  InputState input;
  GameplayCommand command;
  std::uint64_t ran;  // commands executed
  After after;
};

// One row for each situation, stepped once. Note which keys use up their step: ending a delay or
// revealing a line runs no command, so the count is 0, while answering a wait or finishing a
// transition with Y lets the story go on within the same step, so the count is 1. Input that opens
// a menu is taken before the delay is lowered, which is why that row still expects 5 and not 4.
TEST(GameplayRules, OneCommandOnlyWhenNothingHoldsTheStory) {
  using C = GameplayCommand;
  // Both shoulder keys together, for the row which fixes that R wins over L when X is pressed: the
  // save menu opens, not the load menu.
  const KeyMask kRL = kKeyR | kKeyL;
  const std::vector<RuleCase> cases = {
      {"nothing holds the story", kIdle, none(), C::None, 1},
      {"Y held runs the command silently", kIdle, hold(kKeyY), C::None, 1, After().silent()},
      {"SELECT raises the backlight and the step goes on", kIdle, press(kKeySelect), C::None, 1},
      {"a transition advances instead", kTransition, none(), C::None, 0, After().transition(true)},
      {"Y finishes a transition and the story goes on", kTransition, hold(kKeyY), C::None, 1,
       After().silent().transition(false)},
      {"a delay counts down", kDelay, none(), C::None, 0, After().delay(4)},
      {"A ends a delay", kDelay, press(kKeyA), C::None, 0, After().delay(0)},
      {"SELECT ends a delay", kDelay, press(kKeySelect), C::None, 0, After().delay(0)},
      {"a new touch ends a delay", kDelay, touch(100, 50, true), C::None, 0, After().delay(0)},
      {"a direction does not end a delay", kDelay, press(kKeyUp), C::None, 0, After().delay(4)},
      {"a held A does not end a delay", kDelay, hold(kKeyA), C::None, 0, After().delay(4)},
      {"an open choice", kChoice, none(), C::None, 0, After().choice(true)},
      {"R held", kIdle, hold(kKeyR), C::None, 0},
      {"L held", kIdle, hold(kKeyL), C::None, 0},
      {"R held with Y held", kIdle, hold(kKeyR | kKeyY), C::None, 0},
      {"waiting without an answer", kWait, none(), C::None, 0},
      {"A answers the wait", kWait, press(kKeyA), C::None, 1},
      {"B answers the wait", kWait, press(kKeyB), C::None, 1},
      {"Y held answers the wait, silently", kWait, hold(kKeyY), C::None, 1, After().silent()},
      {"a held A does not answer", kWait, hold(kKeyA), C::None, 0},
      {"SELECT does not answer", kWait, press(kKeySelect), C::None, 0},
      {"a tap in the pane does not answer", kWait, touch(100, 50, true), C::None, 0},
      {"B reveals a typing line", kWait | kTyping, press(kKeyB), C::None, 0,
       After().revealed(true)},
      {"A reveals a typing line", kWait | kTyping, press(kKeyA), C::None, 0,
       After().revealed(true)},
      {"Y held reveals a typing line", kWait | kTyping, hold(kKeyY), C::None, 0,
       After().revealed(true)},
      {"a new touch reveals a typing line", kWait | kTyping, touch(100, 50, true), C::None, 0,
       After().revealed(true)},
      {"a direction does not reveal", kWait | kTyping, press(kKeyUp), C::None, 0,
       After().revealed(false)},
      {"X opens the settings", kIdle, press(kKeyX), C::OpenSettings, 0},
      {"START opens the settings", kIdle, press(kKeyStart), C::OpenSettings, 0},
      {"R held and X new open the save menu", kIdle, keys(kKeyR, kKeyX), C::OpenSaveMenu, 0},
      {"L held and X new open the load menu", kIdle, keys(kKeyL, kKeyX), C::OpenLoadMenu, 0},
      {"R and L held with X new open the save menu", kIdle, keys(kRL, kKeyX), C::OpenSaveMenu, 0},
      {"START with R held opens nothing", kIdle, keys(kKeyR, kKeyStart), C::None, 0},
      {"START with L held opens nothing", kIdle, keys(kKeyL, kKeyStart), C::None, 0},
      {"R held and B new take a screenshot", kIdle, keys(kKeyR, kKeyB), C::Screenshot, 0},
      {"R held and A new log the state", kIdle, keys(kKeyR, kKeyA), C::None, 0},
      {"a menu finishes the transition", kTransition, press(kKeyX), C::OpenSettings, 0,
       After().transition(false)},
      {"a screenshot leaves the transition running", kTransition, keys(kKeyR, kKeyB), C::Screenshot,
       0, After().transition(true)},
      {"R held and Y new over a choice do nothing", kChoice, keys(kKeyR, kKeyY), C::None, 0,
       After().choice(true)},
      {"L held over a choice: A does not answer", kChoice, keys(kKeyL, kKeyA), C::None, 0,
       After().choice(true)},
      {"menus open while a delay runs", kDelay, press(kKeyStart), C::OpenSettings, 0,
       After().delay(5)},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Three equal sound commands: whichever one runs, the count rises by one and one sound is
    // recorded unless the run was silent. A new session for each row keeps the rows independent of
    // their order.
    Play play("sound ping\nsound ping\nsound ping\n");
    if (c.setup & kTransition) play.start_transition();
    if (c.setup & kDelay) play.s().delay = 5;
    if (c.setup & kChoice) play.open_choice({"Left", "Right"});
    if (c.setup & kWait) play.wait_on_line((c.setup & kTyping) != 0);
    // Read after the preparation and right before the step, so the difference belongs to the step
    // alone.
    const std::uint64_t before = play.ran();

    EXPECT_EQ(play.step(c.input), c.command);
    EXPECT_EQ(play.ran() - before, c.ran);
    // The comparison of sounds has a meaning just when a command ran, and in this script a command
    // is always a sound: 1 when heard, 0 when silent.
    if (c.ran > 0) {
      EXPECT_EQ(play.sounds_played(), c.after.silent_run ? 0u : 1u);
    }
    if (c.after.delay_left) {
      EXPECT_EQ(play.s().delay, *c.after.delay_left);
    }
    if (c.after.text_revealed) {
      EXPECT_EQ(session::is_text_revealed(play.s().text_pane), *c.after.text_revealed);
    }
    if (c.after.transition_runs) {
      EXPECT_EQ(transition_running(play.s()), *c.after.transition_runs);
    }
    if (c.after.choice_open) {
      EXPECT_EQ(play.s().choice.active, *c.after.choice_open);
    }
  }
}

// Takes two steps that leave early, one held by R and one that opens the settings, and still
// expects one poll for each. A return placed before the poll would make this count fall short.
TEST(GameplayRules, TheAudioPlayerIsPolledEveryStep) {
  Play play("");
  play.step(hold(kKeyR));
  play.step(press(kKeyX));
  EXPECT_EQ(play.audio().poll_count(), 2u);
}

TEST(GameplayRules, TypingThenAnsweringThenTheNextLine) {
  Play play("text one two three\ntext next\n", 1);
  play.step(none());  // the first line appears and starts typing
  ASSERT_TRUE(play.s().wait_for_input);
  EXPECT_FALSE(session::is_text_revealed(play.s().text_pane));
  play.step(none());
  // The step that runs the text command does not type yet: reveal is 0 after the first step and 1
  // after the second.
  EXPECT_EQ(play.s().text_pane.reveal, 1) << "one character per step, from the next one on";

  const std::uint64_t before = play.ran();
  play.step(press(kKeyB));
  EXPECT_TRUE(session::is_text_revealed(play.s().text_pane));
  EXPECT_EQ(play.ran(), before) << "B only reveals";
  // An idle step after the reveal must not move the story on. Showing the line whole and answering
  // the wait are two separate presses, here B and then A.
  play.step(none());
  EXPECT_EQ(play.ran(), before);
  play.step(press(kKeyA));
  EXPECT_EQ(play.ran(), before + 1);
  EXPECT_EQ(play.s().text_pane.messages.back().raw, "next");
}

// Holding Y needs two steps for a line that still types: the first shows it whole and runs
// nothing, the second answers the wait and runs the sound command without a sound.
TEST(GameplayRules, YHeldRevealsInOneStepAndRunsTheNextCommandSilentlyInTheNext) {
  Play play("text a long line that types slowly\nsound ping\n", 1);
  play.step(none());
  ASSERT_FALSE(session::is_text_revealed(play.s().text_pane));
  const std::uint64_t before = play.ran();
  play.step(hold(kKeyY));
  EXPECT_TRUE(session::is_text_revealed(play.s().text_pane));
  EXPECT_EQ(play.ran(), before);
  play.step(hold(kKeyY));
  EXPECT_EQ(play.ran(), before + 1);
  EXPECT_EQ(play.sounds_played(), 0u) << "the sound was run silently";
}

TEST(GameplayRules, YFinishesARealBackgroundFadeOnItsComposedFrame) {
  // A real image is needed because this fade goes through bgload and the composing of the scene,
  // unlike start_transition, which fills the scene in directly. It covers the full 256 by 192
  // screen, so the first pixel stands for the whole picture.
  auto png = gfx::encode_png(gfx::surface_new_filled(256, 192, 0xff0000ff));
  ASSERT_TRUE(png.has_value());
  // The PNG is passed as pointer and length, since its bytes include zeros that would cut short a
  // string built from a pointer alone.
  Play play("bgload red 16\ntext hello\n", 255,
            {{"background/red.png",
              std::string(reinterpret_cast<const char*>(png->data()), png->size())}});
  play.step(none());  // bgload
  play.step(none());  // text: the scene is composed and starts fading
  ASSERT_TRUE(transition_running(play.s()));
  play.step(none());
  ASSERT_TRUE(transition_running(play.s()));
  // After one more step of a fade over 16 frames the presented picture has not reached the target
  // colour, so the equality after Y below cannot come about by itself.
  EXPECT_NE(play.s().scene.presented.pixels[0], 0xff0000ffu) << "half way";

  play.step(hold(kKeyY));
  EXPECT_FALSE(transition_running(play.s()));
  // Compares the whole picture and not one pixel: finishing early has to leave exactly the
  // composed target, not a late blend of the fade.
  EXPECT_EQ(play.s().scene.presented.pixels, play.s().scene.target.pixels);
  EXPECT_EQ(play.s().scene.presented.pixels[0], 0xff0000ffu);
}

TEST(GameplayRules, DebugLineWithTheStoryState) {
  Play play("setvar a = 1\nsetvar b = 2\ngsetvar g = 3\ntext hello\n");
  for (int i = 0; i < 4; ++i) play.step(none());
  play.s().scene.sprites.push_back({"foreground/x.png", 0, 0});
  play.s().delay = 7;
  const std::uint64_t logged = play.s().log_ring.pushed();

  EXPECT_EQ(play.step(keys(kKeyR, kKeyA)), GameplayCommand::None);
  ASSERT_EQ(play.s().log_ring.pushed(), logged + 1);
  // The newest record is at the end of the ring, so its index is size() - 1. pushed() counts the
  // records ever written, which is why it, and not the size, shows that exactly one was added.
  const session::LogRecord& r = play.s().log_ring[play.s().log_ring.size() - 1];
  EXPECT_EQ(r.level, session::DebugLevel::Message);
  EXPECT_EQ(r.target, "core");
  EXPECT_EQ(r.message,
            "State: script='script/main.scr' line=4 text_skip=1 vars=2/1 sprites=1 text_bytes=6");
  EXPECT_EQ(play.s().delay, 7) << "the delay is not lowered";
}

// ---- Skipping -------------------------------------------------------------------------------

TEST(GameplaySkip, RHeldAndYNewSkipToTheNextChoice) {
  Play play("text a\nsound ping\ntext b\nsetvar n = 1\nchoice x|y\ntext after\n");
  const std::uint64_t before = play.ran();
  EXPECT_EQ(play.step(keys(kKeyR, kKeyY)), GameplayCommand::None);
  // The five commands are text a, the sound, text b, the variable and the choice. The skip passes
  // the waits of both texts within one step and stops at the choice, so "after" is not run.
  EXPECT_EQ(play.ran() - before, 5u) << "up to and including the choice";
  EXPECT_TRUE(play.s().choice.active);
  ASSERT_EQ(play.s().text_pane.messages.size(), 2u);
  EXPECT_EQ(play.s().text_pane.messages[1].raw, "b");
  EXPECT_EQ(play.sounds_played(), 0u);
  EXPECT_FALSE(play.audio().is_muted()) << "the mute state is restored";
  EXPECT_EQ(play.state.skip_cooldown, kSkipCooldownSteps);

  // Y held down further does not skip again.
  const std::uint64_t after = play.ran();
  // Y is down but no longer new, and the skip asks for a new press. Without that condition a key
  // held a little too long would start skipping again.
  play.step(hold(kKeyR | kKeyY));
  EXPECT_EQ(play.ran(), after);
}

TEST(GameplaySkip, TheOverlayShowsForExactlyEightRedrawsOfEngineSteps) {
  Play play("text a\nchoice x|y\n");
  Skin skin;
  // A solid green picture for the overlay, so that one sampled pixel is enough to tell whether the
  // overlay or the pane background is on the screen.
  skin.skipload_bg = gfx::surface_new_filled(256, 192, 0xff00ff00);
  gfx::Surface top = gfx::surface_new_filled(256, 192, 0xff000000);
  gfx::Surface bottom = top;
  const std::uint32_t pane_bg = play.s().text_pane.background_colour;

  int shown = 0;
  play.step(keys(kKeyR, kKeyY));
  // Draws first and steps afterwards, so the first redraw shows the state right after the skip.
  // Twelve rounds go beyond the eight expected, which catches an overlay that stays too long as
  // well as one that ends early.
  for (int i = 0; i < 12; ++i) {
    draw_gameplay(play.state, play.s(), top, bottom, skin, false, kNow, true);
    const std::uint32_t p = pixel(bottom, 200, 170);  // below the options, inside the pane
    if (p != pane_bg) ++shown;
    play.step(none());
  }
  EXPECT_EQ(shown, 8);
}

// ---- Backlog and choices --------------------------------------------------------------------

TEST(GameplayBacklog, KeysAndDragScrollThePane) {
  Play play("");
  // Thirty lines overflow the pane, which puts its bottom position well above 0. With fewer lines
  // there would be no room to scroll up and the keys would appear to do nothing.
  for (int i = 0; i < 30; ++i) {
    session::append_text(play.s().text_pane, "line " + std::to_string(i), play.s().fonts);
  }
  session::TextPane& pane = play.s().text_pane;
  const std::uint64_t bottom = session::text_pane_bottom(pane);
  ASSERT_GT(bottom, 5u);
  ASSERT_EQ(pane.scroll, bottom);

  play.step(press(kKeyUp));
  EXPECT_EQ(pane.scroll, bottom - 1);
  play.step(press(session::kKeyLeft));
  // A page is as many lines as the pane has rows. The position is unsigned, so this expectation
  // needs at least `rows` lines above the current one; with fewer the subtraction would wrap to a
  // huge number.
  EXPECT_EQ(pane.scroll, bottom - 1 - pane.rows) << "a page up";
  play.step(press(session::kKeyRight));
  EXPECT_EQ(pane.scroll, bottom - 1);
  play.step(press(kKeyDown));
  EXPECT_EQ(pane.scroll, bottom);

  // A drag downwards shows older lines.
  play.step(touch(100, 40, true));
  // The finger goes from 40 to 100 in four held touches of 15 pixels each. Just the direction is
  // checked, since the lines moved per pixel depend on the line height.
  for (int y = 55; y <= 100; y += 15) play.step(touch(100, y, false));
  EXPECT_LT(pane.scroll, bottom);
}

// The same Up and Down keys serve two lists. While L is held they scroll the pane and leave the
// selection alone; once L is released they move the selection and the pane stays where it was
// scrolled to.
TEST(GameplayBacklog, LHeldOverAChoiceShowsAndScrollsThePane) {
  Play play("");
  for (int i = 0; i < 30; ++i) {
    session::append_text(play.s().text_pane, "line " + std::to_string(i), play.s().fonts);
  }
  play.open_choice({"One", "Two", "Three"});
  const std::uint64_t bottom = session::text_pane_bottom(play.s().text_pane);

  play.step(keys(kKeyL, kKeyUp));
  EXPECT_TRUE(play.state.peek);
  EXPECT_EQ(play.s().text_pane.scroll, bottom - 1);
  EXPECT_EQ(play.s().choice.selected, 0u);

  play.step(press(kKeyDown));
  EXPECT_FALSE(play.state.peek) << "releasing L shows the choice again";
  EXPECT_EQ(play.s().choice.selected, 1u);
  EXPECT_EQ(play.s().text_pane.scroll, bottom - 1);
}

TEST(GameplayChoice, AnsweredByKeysThenTheStoryGoesOn) {
  Play play("choice Run|Hide|Wait\ntext after\n");
  play.step(none());
  ASSERT_TRUE(play.s().choice.active);
  // Down, Down and Up move the selection from 0 to 1, 2 and back to 1. The variable `selected`
  // counts from 1, so the answer is stored as 2, the option "Hide".
  play.step(press(kKeyDown));
  play.step(press(kKeyDown));
  play.step(press(kKeyUp));
  const std::uint64_t before = play.ran();
  play.step(press(kKeyA));
  EXPECT_FALSE(play.s().choice.active);
  EXPECT_EQ(local_var(play.s(), "selected"), "2");
  EXPECT_EQ(play.ran(), before + 1) << "the answer's step runs the next command";
  EXPECT_EQ(play.s().text_pane.messages.back().raw, "after");
}

TEST(GameplayChoice, ATouchSelectsAndAAnswers) {
  Play play("choice Run|Hide|Wait\n");
  play.step(none());
  const std::int32_t row = play.s().choice.line_height;
  // Three pixels into the third row, so y divided by the row height gives option 2. Computing it
  // from line_height keeps the test valid when the font changes.
  play.step(touch(100, 2 * row + 3, true));
  EXPECT_EQ(play.s().choice.selected, 2u);
  EXPECT_TRUE(play.s().choice.active);
  play.step(touch(100, row + 3, false));
  EXPECT_EQ(play.s().choice.selected, 1u) << "a held touch follows the finger";
  play.step(press(kKeyA));
  // The last touched option has index 1, and the stored answer is one higher. Touching selects
  // without answering; A is still needed.
  EXPECT_EQ(local_var(play.s(), "selected"), "2");
}

// ---- Toolbar --------------------------------------------------------------------------------

enum class Effect { Nothing, Backlight, Mute, Replay, Menu };

struct ToolbarCase {
  // `highlight` is the index of the button that must be lit after the step, counted from the left
  // starting at 0; an empty value means that no button may be lit.
  const char* name;
  InputState input;
  GameplayCommand command;
  Effect effect;
  std::optional<std::uint8_t> highlight;
};

// The rows probe the edges as well as the middle of the buttons. The strip covers rows 176 to 191,
// the replay and settings buttons are 17 columns wide instead of 16, and columns 113 to 119 belong
// to no button. A touch that is held but not new lights its button without triggering it.
TEST(GameplayToolbar, EachButtonAndTheGaps) {
  using C = GameplayCommand;
  const std::vector<ToolbarCase> cases = {
      {"backlight", touch(70, 180, true), C::None, Effect::Backlight, 0},
      {"backlight left edge", touch(64, 191, true), C::None, Effect::Backlight, 0},
      {"mute", touch(85, 180, true), C::None, Effect::Mute, 1},
      {"replay", touch(100, 180, true), C::None, Effect::Replay, 2},
      {"replay at its 17th column", touch(112, 176, true), C::None, Effect::Replay, 2},
      {"gap after replay", touch(113, 176, true), C::None, Effect::Nothing, {}},
      {"gap before save", touch(119, 180, true), C::None, Effect::Nothing, {}},
      {"save", touch(125, 180, true), C::OpenSaveMenu, Effect::Menu, 3},
      {"load", touch(140, 180, true), C::OpenLoadMenu, Effect::Menu, 4},
      {"settings", touch(160, 180, true), C::OpenSettings, Effect::Menu, 5},
      {"settings at its 17th column", touch(168, 191, true), C::OpenSettings, Effect::Menu, 5},
      {"right of the buttons", touch(169, 180, true), C::None, Effect::Nothing, {}},
      {"left of the buttons", touch(0, 180, true), C::None, Effect::Nothing, {}},
      {"a negative x", touch(-1, 180, true), C::None, Effect::Nothing, {}},
      {"beyond the screen", touch(70, 192, true), C::None, Effect::Nothing, {}},
      {"above the strip", touch(125, 175, true), C::None, Effect::Nothing, {}},
      {"a touch not down",
       {false, 125, 180, session::kKeyTouch, session::kKeyTouch, 0},
       C::None,
       Effect::Nothing,
       {}},
      {"held, not new: highlight only", touch(125, 180, false), C::None, Effect::Nothing, 3},
  };
  for (const ToolbarCase& c : cases) {
    SCOPED_TRACE(c.name);
    Play play("sound ping\n");
    play.step(none());  // a sound to replay
    // The running transition shows how far the step went. Its counter stays 0 when a button ends
    // the step, becomes 1 when the step goes on, and the transition is idle when a menu was
    // opened.
    play.start_transition();
    // Taken after the first step, so the sound played in preparation is not counted among the
    // commands the button caused.
    const std::size_t audio_before = play.audio().commands().size();
    const std::uint8_t level_before = play.s().backlight_level;

    EXPECT_EQ(play.step(c.input), c.command);
    EXPECT_EQ(play.state.toolbar_highlight, c.highlight.has_value());
    if (c.highlight) {
      EXPECT_EQ(play.state.toolbar_highlight_index, *c.highlight);
    }

    const auto& audio = play.audio().commands();
    std::vector<audio::AudioCommand> fresh(
        audio.begin() + static_cast<std::ptrdiff_t>(audio_before), audio.end());
    switch (c.effect) {
      case Effect::Backlight:
        // There are four levels, 0 to 3, and the one after 3 is 0 again.
        EXPECT_EQ(play.s().backlight_level, (level_before + 1) % 4);
        break;
      case Effect::Mute:
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<audio::SetMutedCmd>(fresh[0]));
        EXPECT_TRUE(play.audio().is_muted());
        break;
      case Effect::Replay:
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<audio::ReplaySoundCmd>(fresh[0]));
        break;
      case Effect::Menu:
        EXPECT_FALSE(transition_running(play.s())) << "the transition is finished first";
        break;
      case Effect::Nothing:
        break;
    }
    // From here on the other direction is checked: a button must not change what belongs to
    // another one, neither the backlight nor the audio commands.
    if (c.effect != Effect::Backlight) {
      EXPECT_EQ(play.s().backlight_level, level_before);
    }
    if (c.effect != Effect::Mute && c.effect != Effect::Replay) {
      EXPECT_TRUE(fresh.empty());
    }
    if (c.effect == Effect::Nothing) {
      EXPECT_EQ(play.s().scene.counter, 1) << "the step went on and moved the transition";
    } else if (c.effect != Effect::Menu) {
      EXPECT_EQ(play.s().scene.counter, 0) << "the button's step ends at once";
    }
  }
}

// Two new touches switch the muting on and off again. The script is empty, so no sound was ever
// played when the replay button is touched; the step must still return normally with no command
// for the caller.
TEST(GameplayToolbar, MuteTogglesAndReplayWithoutASoundIsHarmless) {
  Play play("");
  play.step(touch(85, 180, true));
  EXPECT_TRUE(play.audio().is_muted());
  play.step(touch(85, 180, true));
  EXPECT_FALSE(play.audio().is_muted());
  EXPECT_EQ(play.step(touch(100, 180, true)), GameplayCommand::None);
}

// A finger resting on the button must not ask for the menu again at every step. The light follows
// the held touch, while the command needs the new one.
TEST(GameplayToolbar, HoldingTheSaveButtonOpensTheMenuOnlyWhenTheTouchIsNew) {
  Play play("");
  EXPECT_EQ(play.step(touch(125, 180, true)), GameplayCommand::OpenSaveMenu);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(play.step(touch(125, 180, false)), GameplayCommand::None);
    EXPECT_TRUE(play.state.toolbar_highlight);
    EXPECT_EQ(play.state.toolbar_highlight_index, 3);
  }
  play.step(none());
  EXPECT_FALSE(play.state.toolbar_highlight);
  EXPECT_EQ(play.state.toolbar_highlight_index, 3) << "the index is kept";
}

TEST(GameplayToolbar, SelectAndTheBacklightButtonInOneStepRaiseTheLevelTwice) {
  Play play("");
  play.s().backlight_level = 1;
  // SELECT and the touched button each raise the level by one: 1 becomes 3. Handling just one of
  // them, or ending the step after SELECT, would give 2.
  play.step(touch(70, 180, true, 0, kKeySelect));
  EXPECT_EQ(play.s().backlight_level, 3);
  play.step(press(kKeySelect));
  EXPECT_EQ(play.s().backlight_level, 0) << "wraps from 3";
}

TEST(GameplayToolbar, HitTestOfEveryColumn) {
  // Starts left of the screen and ends right of it, so negative columns and columns from 256 on
  // are covered too. The expected ranges are written out here and not taken from the button
  // rectangles, which would hide a shift of the whole row.
  for (std::int32_t x = -2; x < 258; ++x) {
    std::optional<ToolbarButton> want;
    if (x >= 64 && x <= 79) want = ToolbarButton::Backlight;
    if (x >= 80 && x <= 95) want = ToolbarButton::Mute;
    if (x >= 96 && x <= 112) want = ToolbarButton::ReplaySound;
    if (x >= 120 && x <= 135) want = ToolbarButton::Save;
    if (x >= 136 && x <= 151) want = ToolbarButton::Load;
    if (x >= 152 && x <= 168) want = ToolbarButton::Settings;
    EXPECT_EQ(toolbar_button_at(x), want) << x;
  }
}

// ---- Indicator counters ---------------------------------------------------------------------

// The pulse as the plain signed rule gives it wherever c * 10 fits in 32 bits.
std::uint8_t signed_rule_alpha(std::int32_t c) {
  // The product must fit in 32 bits, as signed overflow is undefined, so callers stay at or below
  // max / 10. A full wave is 512 units of p, or about 205 counts. Example: c = 52 gives 520,
  // shifted to 130, whose sine is nearly 1, so v is almost 31 and the alpha rounds to 255. For
  // negative counts the shift rounds down: -1 gives -10 and then -3.
  const std::int32_t p = ((c * 10) >> 2) % 512;
  const double v = std::clamp(
      16.0 + std::clamp(15.0 * std::sin(p * std::numbers::pi / 256.0), -15.0, 15.0), 1.0, 31.0);
  return static_cast<std::uint8_t>(std::clamp(std::round(255.0 * v / 31.0), 0.0, 255.0));
}

TEST(GameplayIndicator, PulseValues) {
  EXPECT_EQ(wait_indicator_alpha(0), 132);   // v = 16
  EXPECT_EQ(wait_indicator_alpha(52), 255);  // p = 130, near the top
  EXPECT_EQ(wait_indicator_alpha(154), 8);   // p = 385, near the bottom
  // The largest count whose tenfold still fits in 32 signed bits, 214748364. The two loops cover
  // the start of the range and its last 5001 values, where an error in the product would first
  // show.
  constexpr std::int32_t kLastExact = std::numeric_limits<std::int32_t>::max() / 10;
  for (std::int32_t c = 0; c < 5000; ++c) ASSERT_EQ(wait_indicator_alpha(c), signed_rule_alpha(c));
  for (std::int32_t c = kLastExact - 5000; c <= kLastExact; ++c) {
    ASSERT_EQ(wait_indicator_alpha(c), signed_rule_alpha(c)) << c;
  }
}

TEST(GameplayIndicator, CountersNearTheLargestValueNeitherOverflowNorJump) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Past the signed product's range the pulse follows the 64-bit product of the count.
  for (std::int64_t c = kMax - 300; c <= kMax; ++c) {
    // The count is 64 bits wide here, so the loop can step past the largest 32-bit value and end.
    // At that value the product is 21474836470, shifted to 5368709117, which leaves p = 509, three
    // short of a full wave; the next count would start at 0 without a jump.
    const std::uint64_t p = ((static_cast<std::uint64_t>(c) * 10) >> 2) % 512;
    const double v = std::clamp(
        16.0 + std::clamp(15.0 * std::sin(static_cast<double>(p) * std::numbers::pi / 256.0), -15.0,
                          15.0),
        1.0, 31.0);
    ASSERT_EQ(wait_indicator_alpha(static_cast<std::int32_t>(c)),
              static_cast<std::uint8_t>(std::round(255.0 * v / 31.0)))
        << c;
  }
  // Wrapping past 2^32 continues the cycles where they were.
  // One step before a wrapped count comes back to 0 the pulse stands where the signed rule has
  // it one step before 0.
  EXPECT_EQ(wait_indicator_alpha(-1), signed_rule_alpha(-1));
  // Eight counts make a frame and four frames a cycle. The largest value divided by 8 is
  // 268435455, which leaves 3 modulo 4. The next count, read as 2^31, is a multiple of 32 and so
  // begins at frame 0 again.
  EXPECT_EQ(delay_indicator_frame(kMax), 3);
  EXPECT_TRUE(delay_indicator_mirrored(kMax));
  EXPECT_EQ(delay_indicator_frame(std::numeric_limits<std::int32_t>::min()), 0);
  EXPECT_FALSE(delay_indicator_mirrored(std::numeric_limits<std::int32_t>::min()));
  EXPECT_EQ(delay_indicator_frame(-1), 3);
  EXPECT_EQ(delay_indicator_frame(0), 0);

  // Drawing with the counter at the largest value wraps it without overflowing.
  for (bool delay : {true, false}) {
    // An indicator has to be on the screen, either the delay bar or the wait mark, because an
    // advancing redraw without one sets the counter back to 0 and would never reach the wrap.
    Play play("");
    if (delay) {
      play.s().delay = 3;
    } else {
      play.wait_on_line(false);
    }
    Skin skin;
    gfx::Surface top = gfx::surface_new_filled(256, 192, 0xff000000);
    gfx::Surface bottom = top;
    // The three redraws use max - 1, max and then the smallest value. The last one used is
    // therefore the minimum, and the counter stands one above it.
    play.state.indicator_counter = kMax - 1;
    for (int i = 0; i < 3; ++i) {
      draw_gameplay(play.state, play.s(), top, bottom, skin, true, kNow, true);
    }
    EXPECT_EQ(play.state.indicator_last, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(play.state.indicator_counter, std::numeric_limits<std::int32_t>::min() + 1);
  }
}

// ---- Drawing --------------------------------------------------------------------------------

struct Drawn {
  // Both screens start black for each draw, so nothing from an earlier draw can hide a part that
  // was not painted.
  gfx::Surface top = gfx::surface_new_filled(256, 192, 0xff000000);
  gfx::Surface bottom = gfx::surface_new_filled(256, 192, 0xff000000);
};

// `advance` tells the redraw that it belongs to an engine step and may move the indicator counter;
// `anim` switches the pulsing on. No step is taken here, so a test can draw many frames while the
// delay and the text stay as they are.
Drawn draw(Play& play, Skin& skin, bool anim = false, bool advance = true,
           const session::LocalDateTime& now = kNow) {
  Drawn d;
  draw_gameplay(play.state, play.s(), d.top, d.bottom, skin, anim, now, advance);
  return d;
}

// The plain toolbar strip as it must look: fill, top edge, the six buttons with their letters
// (size 10 at x + 4, y + 3) and the date line's first line (here "2026-12-16", 80 pixels wide,
// ending at 252).
gfx::Surface expected_plain_strip(std::optional<std::uint8_t> lit) {
  // Painted in the order in which the parts cover each other: the edge and the fill first, then
  // the buttons over them, then the letters and the date.
  gfx::Surface want = gfx::surface_new_filled(256, 192, 0);
  for (std::int32_t x = 0; x < 256; ++x) {
    want.pixels[176 * 256 + static_cast<std::size_t>(x)] = kStripEdge;
    for (std::int32_t y = 177; y < 192; ++y)
      want.pixels[static_cast<std::size_t>(y) * 256 + x] = kStripFill;
  }
  for (std::uint8_t i = 0; i < kToolbarButtonCount; ++i) {
    const gfx::Rect r = toolbar_button_rect(static_cast<ToolbarButton>(i));
    // Comparing an empty optional with a number is false, so without a lit button all six get the
    // plain fill.
    gfx::fill_rect(want, r, lit == i ? kButtonLit : kButtonFill);
    for (auto [x, y] : bitmap_ink(kToolbarLabels.substr(i, 1), 10, r.x + 4, r.y + 3)) {
      want.pixels[static_cast<std::size_t>(y) * 256 + x] = kWhite;
    }
  }
  for (auto [x, y] : bitmap_ink("2026-12-16", 10, 172, 177)) {
    // The surface is one long row of pixels, so an x of 256 would land at the start of the next
    // line. Ink beyond the right edge is dropped instead.
    if (x < 256) want.pixels[static_cast<std::size_t>(y) * 256 + x] = kWhite;
  }
  return want;
}

// The assertion stops at the first wrong pixel and reports its place, which avoids thousands of
// messages. It ends just this helper, not the test that called it, so later checks there still
// run.
void expect_strip(const gfx::Surface& got, const gfx::Surface& want) {
  for (std::int32_t y = 176; y < 192; ++y) {
    for (std::int32_t x = 0; x < 256; ++x) {
      ASSERT_EQ(pixel(got, x, y), pixel(want, x, y)) << x << "," << y;
    }
  }
}

TEST(GameplayDrawing, PlainLookPixelByPixel) {
  Play play("text Hello there\n");
  play.step(none());
  play.step(none());  // the line is shown; not waiting for it any more is not needed here
  // With the wait cleared by hand there is no mark at the left of the strip, and the strip can be
  // compared with the plain one over its full width.
  play.s().wait_for_input = false;
  Skin skin;
  const Drawn d = draw(play, skin);

  EXPECT_EQ(d.top.pixels, play.s().scene.presented.pixels);

  gfx::Surface pane = gfx::surface_new_filled(256, 192, 0xff000000);
  // The pane part is drawn by the session's own function onto an equal black surface. This checks
  // that the gameplay screen passes the pane through unchanged in the rows above the strip, not
  // how the pane itself looks.
  session::draw_text_pane_plain(play.s().text_pane, pane, play.s().fonts, nullptr);
  for (std::int32_t y = 0; y < 176; ++y) {
    for (std::int32_t x = 0; x < 256; ++x) {
      ASSERT_EQ(pixel(d.bottom, x, y), pixel(pane, x, y)) << x << "," << y;
    }
  }
  expect_strip(d.bottom, expected_plain_strip(std::nullopt));
  ASSERT_TRUE(play.state.label_cache.has_value());
  EXPECT_EQ((*play.state.label_cache)[5].text, "X");
}

TEST(GameplayDrawing, HighlightedButton) {
  Play play("");
  // The touch is held and not new, so column 140 lights the load button, index 4, without opening
  // the load menu.
  play.step(touch(140, 180, false));
  Skin skin;
  const Drawn d = draw(play, skin);
  expect_strip(d.bottom, expected_plain_strip(4));
}

TEST(GameplayDrawing, ChoiceOrPaneByPeek) {
  Play play("text Before\nchoice One|Two\n");
  play.step(none());
  play.step(press(kKeyA));
  ASSERT_TRUE(play.s().choice.active);
  Skin skin;
  const session::TextPane& pane = play.s().text_pane;

  gfx::Surface list = gfx::surface_new_filled(256, 192, 0xff000000);
  // The list takes its colours from the text pane, so the expected picture has to use the same
  // three.
  session::draw_choice_list_plain(play.s().choice, list, play.s().fonts, pane.background_colour,
                                  pane.text_colour, pane.active_text_colour, nullptr);
  Drawn d = draw(play, skin);
  for (std::int32_t y = 0; y < 176; y += 5) EXPECT_EQ(pixel(d.bottom, 30, y), pixel(list, 30, y));

  // While L is held the state peeks, and the draw after this step shows the pane although the
  // choice is still open.
  play.step(hold(kKeyL));
  gfx::Surface text = gfx::surface_new_filled(256, 192, 0xff000000);
  session::draw_text_pane_plain(pane, text, play.s().fonts, nullptr);
  d = draw(play, skin);
  for (std::int32_t y = 0; y < 176; ++y) {
    for (std::int32_t x = 0; x < 256; ++x) ASSERT_EQ(pixel(d.bottom, x, y), pixel(text, x, y));
  }
}

TEST(GameplayDrawing, TheTranslationOverlayDrawsThePaneAndTheChoice) {
  Play play("text Good evening\nchoice Run|Hide\n");
  play.step(none());
  play.s().translation.enabled = true;
  play.s().translation.overlay_shown = true;
  play.s().translation.dialogue_table["Good evening"] = "Bonsoir";
  Skin skin;
  const session::TextPane& pane = play.s().text_pane;

  gfx::Surface plain = gfx::surface_new_filled(256, 192, 0xff000000);
  session::draw_text_pane_plain(pane, plain, play.s().fonts, nullptr);
  gfx::Surface overlay = gfx::surface_new_filled(256, 192, 0xff000000);
  session::draw_text_pane(pane, overlay, play.s().fonts, nullptr, &play.s().translation);
  // Makes sure that the translated pane differs from the plain one. If they were equal, the
  // comparison below would also pass for a screen that ignores the translation.
  ASSERT_NE(plain.pixels, overlay.pixels);
  Drawn d = draw(play, skin);
  for (std::int32_t y = 0; y < 176; ++y) {
    for (std::int32_t x = 0; x < 256; ++x) {
      ASSERT_EQ(pixel(d.bottom, x, y), pixel(overlay, x, y)) << x << "," << y;
    }
  }

  play.step(press(kKeyA));
  ASSERT_TRUE(play.s().choice.active);
  gfx::Surface list = gfx::surface_new_filled(256, 192, 0xff000000);
  session::draw_choice_list(play.s().choice, list, play.s().fonts, pane.background_colour,
                            pane.text_colour, pane.active_text_colour, nullptr,
                            &play.s().translation);
  d = draw(play, skin);
  for (std::int32_t y = 0; y < 176; ++y) {
    for (std::int32_t x = 0; x < 256; ++x) {
      ASSERT_EQ(pixel(d.bottom, x, y), pixel(list, x, y)) << x << "," << y;
    }
  }
}

TEST(GameplayDrawing, UntexturedDelayBarMovesEveryEightSteps) {
  Play play("");
  play.s().delay = 1000;
  Skin skin;
  for (std::int32_t c = 0; c < 40; ++c) {
    ASSERT_EQ(play.state.indicator_counter, c);
    const Drawn d = draw(play, skin);
    // The bar starts at column 2, 5, 8 or 11 and moves every eight counts. Count 17 gives 17 / 8 =
    // 2 and so column 8; count 39 gives 4, which wraps to 0 and column 2.
    const std::int32_t bar_x = 2 + 3 * ((c / 8) % 4);
    for (std::int32_t y = 177; y < 192; ++y) {
      for (std::int32_t x = 0; x < 64; ++x) {
        const bool bar = x >= bar_x && x < bar_x + 4 && y >= 181 && y < 187;
        ASSERT_EQ(pixel(d.bottom, x, y), bar ? kDelayBar : kStripFill)
            << c << ": " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(play.state.indicator_last, 39);

  // A redraw outside a step repeats the last frame and does not count.
  const Drawn again = draw(play, skin, false, false);
  EXPECT_EQ(play.state.indicator_counter, 40);
  EXPECT_EQ(pixel(again.bottom, 3, 183), kDelayBar) << "39 shows the first position";
  EXPECT_EQ(pixel(again.bottom, 6, 183), kStripFill);

  // Without any indicator the counter goes back to 0, but only in an advancing redraw.
  play.s().delay = 0;
  draw(play, skin, false, false);
  EXPECT_EQ(play.state.indicator_counter, 40);
  draw(play, skin);
  EXPECT_EQ(play.state.indicator_counter, 0);
}

// Restates the expected blend for one pixel: each channel moves from d towards s by a / 256,
// rounded to the nearest. The difference is signed because s can be darker than d. For the still
// dot the lowest channel goes from 26 towards 140: 114 * 247 + 128 is 28286, shifted right by 8
// gives 110, and so 136. The result is opaque.
std::uint32_t blend_rule(std::uint32_t d, std::uint32_t s, std::uint32_t a) {
  std::uint32_t out = 0xff000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::int32_t dc = (d >> shift) & 0xff;
    const std::int32_t sc = (s >> shift) & 0xff;
    out |= static_cast<std::uint32_t>(dc + (((sc - dc) * static_cast<std::int32_t>(a) + 128) >> 8))
           << shift;
  }
  return out;
}

TEST(GameplayDrawing, UntexturedWaitDotStillAndPulsing) {
  Play play("");
  play.wait_on_line(false);
  Skin skin;
  Drawn d = draw(play, skin);
  // Without pulsing the mark has the fixed opacity 247 whatever the counter says; the dot is a
  // square of 8 by 8 pixels at column 4, row 180.
  const std::uint32_t still = blend_rule(kStripFill, 0xffffc38c, 247);
  for (std::int32_t y = 177; y < 192; ++y) {
    for (std::int32_t x = 0; x < 64; ++x) {
      const bool dot = x >= 4 && x < 12 && y >= 180 && y < 188;
      ASSERT_EQ(pixel(d.bottom, x, y), dot ? still : kStripFill) << x << "," << y;
    }
  }
  play.state.indicator_counter = 154;  // the pulse's faint end: alpha 8
  d = draw(play, skin, true);
  EXPECT_EQ(pixel(d.bottom, 6, 183), blend_rule(kStripFill, 0xffffc38c, 8));

  // No dot while the line still types, or over a choice.
  play.s().text_pane.chars_per_tick = 1;
  session::append_text(play.s().text_pane, "more", play.s().fonts);
  d = draw(play, skin);
  EXPECT_EQ(pixel(d.bottom, 6, 183), kStripFill);
  EXPECT_EQ(play.state.indicator_counter, 0);
}

TEST(GameplayDrawing, DateLineFollowsTheMinute) {
  Play play("");
  Skin skin;
  draw(play, skin);
  ASSERT_TRUE(play.state.date_line_cache && play.state.date_line_cache->line);
  EXPECT_EQ(play.state.date_line_cache->line->text, "2026-12-16");
  session::LocalDateTime later = kNow;
  // A change of the seconds stays within the same minute and must leave the cached minute at 30.
  // The jump to another year below has to rebuild both the key and the text.
  later.second = 59;
  draw(play, skin, false, true, later);
  EXPECT_EQ(play.state.date_line_cache->minute, 30);
  later = {2027, 1, 2, 3, 4, 0};
  const Drawn d = draw(play, skin, false, true, later);
  EXPECT_EQ(play.state.date_line_cache->year, 2027);
  EXPECT_EQ(play.state.date_line_cache->line->text, "2027-01-02");
  for (auto [x, y] : bitmap_ink("2027-01-02", 10, 172, 177)) {
    if (x < 256) {
      ASSERT_EQ(pixel(d.bottom, x, y), kWhite) << x << "," << y;
    }
  }
}

TEST(GameplayDrawing, TexturedLookWithTheWoodSkin) {
  // Loading goes through the real skin folder, so the test depends on the toolbar texture being
  // present there. The assertion below stops before the empty optional would be read.
  Skin skin =
      load_skin({std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, {}});
  ASSERT_TRUE(skin.ingame_tex && skin.skipload_bg);
  const gfx::Surface& tex = *skin.ingame_tex;
  Play play("");
  play.s().backlight_level = 2;
  play.step(touch(85, 180, true));  // muted, and the mute button lit
  ASSERT_TRUE(play.audio().is_muted());
  // The second touch is held and not new, so the button stays lit while the muting is not switched
  // back.
  play.step(touch(85, 180, false));
  play.s().delay = 100;
  play.state.indicator_counter = 40;  // frame 1, mirrored
  const Drawn d = draw(play, skin);

  // Starts from the drawn picture so that the area outside the strip is equal from the beginning.
  // The scaled strip is then laid over all of rows 176 to 191, and the mark and the buttons follow
  // in drawing order.
  gfx::Surface want = d.bottom;
  gfx::blit_scaled(want, tex, {225, 0, 16, 16}, {0, 176, 256, 16}, false);
  gfx::blit_flipped(want, tex, {48, 32, 16, 16}, 0, 176, true, true);
  // The backlight icon depends on the level: 32 is two levels of 16 pixels each from the icon at
  // 112.
  gfx::blit(want, tex, {112 + 32, 0, 16, 16}, 64, 176);
  gfx::blit(want, tex, {176, 16, 16, 16}, 80, 176);
  gfx::blit(want, tex, {208, 0, 17, 16}, 96, 176);
  gfx::blit(want, tex, {64, 0, 16, 16}, 120, 176);
  gfx::blit(want, tex, {80, 0, 16, 16}, 136, 176);
  gfx::blit(want, tex, {96, 0, 17, 16}, 152, 176);
  // Compare the strip left of the date line, which is drawn over it last.
  for (std::int32_t y = 176; y < 192; ++y) {
    // Column 168 is the last one of the settings button, so the comparison ends before the date
    // line begins.
    for (std::int32_t x = 0; x < 169; ++x) {
      ASSERT_EQ(pixel(d.bottom, x, y), pixel(want, x, y)) << x << "," << y;
    }
  }
  EXPECT_FALSE(play.state.label_cache.has_value()) << "no labels with a toolbar texture";
}

TEST(GameplayDrawing, TexturedStripMatchesItsOwnComposition) {
  Skin skin =
      load_skin({std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, {}});
  ASSERT_TRUE(skin.ingame_tex);
  const gfx::Surface& tex = *skin.ingame_tex;
  Play play("");
  play.wait_on_line(false);
  play.state.indicator_counter = 0;
  const Drawn d = draw(play, skin);

  gfx::Surface want = gfx::surface_new_filled(256, 192, 0xff000000);
  // Just the pane rows are taken over from the drawn picture; the strip starts black, so the
  // expected strip is built from the texture alone.
  gfx::copy_rect(want, d.bottom, {0, 0, 256, 176}, 0, 0);
  gfx::blit_scaled(want, tex, {225, 0, 16, 16}, {0, 176, 256, 16}, false);
  // The still wait mark is blended with the same opacity, 247, as the dot of the untextured look.
  gfx::blit_with_opacity(want, tex, {16, 48, 16, 16}, 0, 176, 247);
  for (std::int32_t y = 176; y < 192; ++y) {
    for (std::int32_t x = 0; x < 64; ++x) {
      ASSERT_EQ(pixel(d.bottom, x, y), pixel(want, x, y)) << x << "," << y;
    }
  }
}

// A toolbar drawn from the kept layer equals one drawn afresh, step after step, whatever changed
// in between.
struct ToolbarChange {
  // The name goes into the failure message. `act` may change the session, the state or the clock,
  // and its effect stays for the changes that follow.
  const char* name;
  std::function<void(Play&, session::LocalDateTime&)> act;
};

// The wood skin with its strip made see-through: no layer may be kept for it.
Skin see_through_strip_skin() {
  Skin skin =
      load_skin({std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, {}});
  // Reads the texture without a check, so the skin folder must contain one. Columns 225 to 240 of
  // its first 16 rows are the part that is stretched over the strip; their colours stay and just
  // the alpha byte becomes 0x80.
  gfx::Surface& tex = *skin.ingame_tex;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 225; x < 241; ++x) {
      std::uint32_t& p = tex.pixels[std::size_t{y} * tex.width + x];
      p = (p & 0x00ffffffu) | 0x80000000u;
    }
  }
  return skin;
}

// Draws each step twice, once with the kept look, pane and layer and once without them, and
// compares the pictures. The changes pile up in order, and each is followed by three draws, so a
// layer that must be renewed and one that can be reused both occur.
TEST(GameplayDrawing, AKeptToolbarLayerDrawsWhatAFreshDrawDraws) {
  const ToolbarChange changes[] = {
      {"nothing", [](Play&, session::LocalDateTime&) {}},
      {"the wait mark",
       [](Play& p, session::LocalDateTime&) {
         p.s().delay = 0;
         p.wait_on_line(false);
       }},
      {"a touch on a button",
       [](Play& p, session::LocalDateTime&) { p.step(touch(70, 180, false)); }},
      {"the touch moved", [](Play& p, session::LocalDateTime&) { p.step(touch(125, 185, false)); }},
      {"the touch lifted", [](Play& p, session::LocalDateTime&) { p.step(none()); }},
      {"the delay indicator",
       [](Play& p, session::LocalDateTime&) {
         p.s().delay = 100;
         p.state.indicator_counter = 40;
       }},
      {"muted", [](Play& p, session::LocalDateTime&) { p.s().audio->set_muted(true); }},
      {"the backlight", [](Play& p, session::LocalDateTime&) { p.s().backlight_level = 3; }},
      {"the next minute", [](Play&, session::LocalDateTime& now) { now.minute = 31; }},
      {"the next day", [](Play&, session::LocalDateTime& now) { now = {2026, 12, 17, 0, 0, 0}; }},
      {"the pane's font size",
       [](Play& p, session::LocalDateTime&) {
         session::set_text_pane_font_size(p.s().text_pane, p.s().fonts, 16);
       }},
      {"the delay over",
       [](Play& p, session::LocalDateTime&) {
         p.s().delay = 0;
         p.s().wait_for_input = false;
       }},
  };
  Skin plain = load_skin({std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}});
  Skin wood =
      load_skin({std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, {}});
  Skin see_through = see_through_strip_skin();
  const std::pair<Skin*, const char*> skins[] = {
      {&plain, "plain"}, {&wood, "wood"}, {&see_through, "see-through strip"}};
  for (auto [skin, skin_name] : skins) {
    for (const bool anim : {false, true}) {
      Play play("text Hello there\n");
      session::LocalDateTime now = kNow;
      // A colour unlike the strip and the pane, so that a part which one of the two draws leaves
      // unpainted is easier to notice.
      gfx::Surface bottom = gfx::surface_new_filled(256, 192, 0xff102030);
      std::optional<DialogueLook> look;
      std::optional<session::PaneDrawn> pane;
      std::optional<ToolbarLayer> layer;
      int kept_draws = 0;
      for (const ToolbarChange& change : changes) {
        change.act(play, now);
        for (int step = 0; step < 3; ++step) {
          const std::string where = std::string(skin_name) + (anim ? ", pulsing, " : ", still, ") +
                                    change.name + ", step " + std::to_string(step);
          // The state is copied before the first draw because that draw moves the indicator
          // counter. Sharing one state would make the second picture a frame later than the first.
          GameplayState fresh_state = play.state;
          // The fresh draw starts from the same pixels as the kept one, that is, from the previous
          // result, so both have the same ground under anything see-through.
          gfx::Surface fresh = bottom;
          const bool had_layer = layer.has_value();
          (void)detail::draw_gameplay_bottom(play.state, play.s(), bottom, *skin, anim, now, true,
                                             &look, &pane, &layer);
          (void)detail::draw_gameplay_bottom(fresh_state, play.s(), fresh, *skin, anim, now, true);
          // A draw counts as kept when the layer existed before and after it. This guards the test
          // itself: if no layer were ever kept, the pictures would agree without showing anything
          // about reuse.
          if (had_layer && layer) ++kept_draws;
          EXPECT_EQ(play.state.indicator_counter, fresh_state.indicator_counter) << where;
          // Compared with == inside ASSERT_TRUE, so that a failure prints the place and not the
          // contents of two vectors of 49152 pixels.
          ASSERT_TRUE(bottom.pixels == fresh.pixels) << where;
        }
      }
      if (skin == &see_through) {
        // What lies under a see-through strip is part of the result, so a layer kept from an
        // earlier draw could show old pixels. For this skin the layer must stay empty.
        EXPECT_EQ(kept_draws, 0) << skin_name;
      } else {
        EXPECT_GT(kept_draws, 0) << skin_name;
      }
    }
  }
}

// ---- The stack still holds the screen -------------------------------------------------------

TEST(GameplayScreen, ANewStateIsEmpty) {
  const Screen screen{GameplayState{}};
  EXPECT_EQ(screen.kind(), ScreenKind::Gameplay);
  // std::get throws if the screen holds another alternative, so the check of the kind above is
  // confirmed by the access itself.
  const auto& s = std::get<GameplayState>(screen.state);
  EXPECT_FALSE(s.date_line_cache || s.label_cache);
  EXPECT_EQ(s.indicator_counter, 0);
  EXPECT_EQ(s.indicator_last, 0);
  EXPECT_FALSE(s.toolbar_highlight || s.peek);
  EXPECT_EQ(s.skip_cooldown, 0);
}

// ---- Renders for people to look at ----------------------------------------------------------

TEST(Renders, GameplayWithTheWoodSkinAndPlain) {
  // The pictures use a real font, which has to exist on the machine running the test.
  MIRN_REQUIRE_FILES(testing::kDejaVuSans);
  const std::vector<std::filesystem::path> fallbacks = {testing::kDejaVuSans};
  Skin wood = load_skin(
      {std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, fallbacks});
  Skin plain = load_skin({std::nullopt, std::nullopt, std::nullopt, std::nullopt, fallbacks});
  // Goes through pointers because drawing takes the skin as a non-const reference, and copies in
  // the list would be const.
  for (auto [skin, name] : {std::pair{&wood, "wood"}, std::pair{&plain, "plain"}}) {
    Play play(
        "text Aiko: Good evening. The last train is late again.\n"
        "text She looks at the clock above the ticket gate.\n"
        "choice Wait for the train|Walk home\n",
        255, {}, testing::kDejaVuSans);
    play.step(none());
    // Answers the first line and brings up the second. The touch that follows lights the save
    // button but, being held and not new, opens no menu and does not answer the line.
    play.step(press(kKeyA));
    play.step(touch(125, 180, false));  // the save button lit
    const Drawn text = draw(play, *skin, true);
    auto out = testing::write_render(gfx::stack_surfaces_vertical(text.top, text.bottom),
                                     std::string("gameplay_text_") + name);
    EXPECT_TRUE(std::filesystem::exists(out)) << out;

    // A answers the second line and runs the choice command in the same step, so Down already
    // moves the selection to the second option.
    play.step(press(kKeyA));
    play.step(press(kKeyDown));
    const Drawn choice = draw(play, *skin, true);
    testing::write_render(choice.bottom, std::string("gameplay_choice_") + name);

    // Both values are set by hand to get the delay mark and the skip overlay into one picture
    // without a script that leads there.
    play.s().delay = 20;
    play.state.skip_cooldown = 4;
    const Drawn delay = draw(play, *skin, true);
    testing::write_render(delay.bottom, std::string("gameplay_delay_skip_") + name);
  }
}

}  // namespace
}  // namespace mirn::app
