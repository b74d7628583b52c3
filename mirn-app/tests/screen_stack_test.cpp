/*
 * Checks how a stack of GUI screens changes through push, pop and replace-all, and how the
 * transition that such a change may start is stepped and drawn. The stack tests share one path:
 * output surfaces are filled with known colours, a stack call snapshots them into the transition,
 * advance_transition moves its frame on, and compose_with_transition mixes snapshots and current
 * screens back into the outputs. Other tests build a ScreenTransition by hand to reach one frame
 * or direction directly. Expected pixels come from helpers here that restate the brightness and
 * slide rules in their simplest form.
 */
#include "mirn/app/screen_stack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_util.hpp"

namespace mirn::app {
namespace {

using gfx::Surface;
using testing::pixel;

// The four colours differ from one another, so a swap of old with new or of top with bottom
// changes the compared pixels. Their alpha is 0xff, which lets scaled and unscaled results be
// compared without an alpha difference.
constexpr std::uint32_t kOldTop = 0xff4080c0;
constexpr std::uint32_t kOldBottom = 0xff20a060;
constexpr std::uint32_t kNewTop = 0xff10e0f0;
constexpr std::uint32_t kNewBottom = 0xffc0f0a0;

Surface filled(std::uint32_t colour) { return gfx::surface_new_filled(256, 192, colour); }

// Each pixel holds its own column, so a slid copy shows where it came from.
Surface columns(std::uint32_t base) {
  Surface s = filled(0);
  for (std::uint32_t y = 0; y < 192; ++y) {
    // The or works as an addition because x fits in the low byte, so a base must leave that byte
    // zero: 0xff100000 at column 5 gives 0xff100005.
    for (std::uint32_t x = 0; x < 256; ++x) s.pixels[y * 256 + x] = base | x;
  }
  return s;
}

// A screen that carries a tag, to tell the entries apart.
Screen tagged(std::int32_t tag) {
  AboutState about;
  // The rectangle's x is merely a place to keep the number; these tests read it back through
  // tag_of.
  about.back_rect.x = tag;
  return Screen{about};
}

// std::get throws if the screen holds another state, so this is for screens made by tagged().
std::int32_t tag_of(const Screen& s) { return std::get<AboutState>(s.state).back_rect.x; }

// Lists the tags in storage order, bottom of the stack first, so one comparison checks size, order
// and identity together.
std::vector<std::int32_t> tags(const GuiStack& stack) {
  std::vector<std::int32_t> out;
  for (const Screen& s : stack.screens) out.push_back(tag_of(s));
  return out;
}

// The plain brightness rule for one pixel.
std::uint32_t scaled(std::uint32_t p, std::uint32_t b) {
  // Adding 127 before the division rounds to nearest. For 0x40 at brightness 32: 64 * 32 + 127 =
  // 2175, and 2175 / 255 = 8. The division binds tighter than the shift, so the channel is scaled
  // first and then put back in its place.
  auto ch = [&](int shift) { return (((p >> shift) & 0xff) * b + 127) / 255 << shift; };
  // The source alpha is dropped and replaced by 255, whatever the brightness.
  return 0xff000000 | ch(16) | ch(8) | ch(0);
}

// Stands for what was last presented. Both surfaces start in the old colours, so a snapshot taken
// before any composition holds kOldTop and kOldBottom.
struct Outputs {
  Surface top = filled(kOldTop);
  Surface bottom = filled(kOldBottom);
};

TEST(ScreenStack, ScreenKindsAndLabels) {
  const std::vector<std::pair<Screen, std::string_view>> cases = {
      {Screen{NovelSelectState{}}, "novel_select"},
      {Screen{AboutState{}}, "about"},
      {Screen{GameplayState{}}, "gameplay"},
      {Screen{SettingsMenuState{}}, "settings_menu"},
      {Screen{SaveLoadMenuState{}}, "save_load_menu"},
      {Screen{ConfirmDialogState{}}, "confirm_dialog"},
  };
  // The row index doubles as the expected numeric value of the kind, so the rows must stay in the
  // order of the enum.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i);
    EXPECT_EQ(screen_label(cases[i].first.kind()), cases[i].second);
  }
}

TEST(ScreenStack, PushOntoEmptyStackNeverStartsATransition) {
  for (TransitionKind kind : {TransitionKind::None, TransitionKind::Slide, TransitionKind::FadeBoth,
                              TransitionKind::FadeBottom, TransitionKind::FadeTop}) {
    Outputs out;
    GuiStack stack;
    push_screen(stack, tagged(1), kind, out.top, out.bottom);
    EXPECT_EQ(tags(stack), std::vector<std::int32_t>{1});
    EXPECT_FALSE(stack.transition.has_value()) << static_cast<int>(kind);
  }
}

TEST(ScreenStack, PushTakesSnapshotsOfTheOutputsBeforeTheChange) {
  Outputs out;
  GuiStack stack;
  push_screen(stack, tagged(1), TransitionKind::None, out.top, out.bottom);
  push_screen(stack, tagged(2), TransitionKind::FadeBottom, out.top, out.bottom);
  ASSERT_TRUE(stack.transition);
  // Refers into the stack's optional, so it is valid just while no later call replaces or clears
  // the transition.
  const ScreenTransition& t = *stack.transition;
  EXPECT_EQ(t.kind, TransitionKind::FadeBottom);
  EXPECT_EQ(t.direction, kTransitionForward);
  EXPECT_EQ(t.frame, 0);
  EXPECT_EQ(t.duration, 16);
  EXPECT_EQ(t.snapshot_top.width, 256u);
  EXPECT_EQ(t.snapshot_top.height, 192u);
  EXPECT_EQ(t.snapshot_top.pixels, out.top.pixels);
  EXPECT_EQ(t.snapshot_bottom.pixels, out.bottom.pixels);
  EXPECT_EQ(tags(stack), (std::vector<std::int32_t>{1, 2}));
}

TEST(ScreenStack, SnapshotsHoldARunningTransitionAsPresented) {
  Outputs out;
  GuiStack stack;
  push_screen(stack, tagged(1), TransitionKind::None, out.top, out.bottom);
  push_screen(stack, tagged(2), TransitionKind::FadeBoth, out.top, out.bottom);
  for (int i = 0; i < 8; ++i) advance_transition(stack);  // frame 8: both black
  const Surface top = filled(kNewTop), bottom = filled(kNewBottom);
  // Writes the black frame into the outputs. The next push snapshots those, so its snapshots must
  // be black, not the old or new colours; this keeps an interrupted transition from jumping on
  // screen.
  compose_with_transition(*stack.transition, top, bottom, out.top, out.bottom);
  push_screen(stack, tagged(3), TransitionKind::Slide, out.top, out.bottom);
  ASSERT_TRUE(stack.transition);
  EXPECT_EQ(stack.transition->kind, TransitionKind::Slide);
  EXPECT_EQ(stack.transition->frame, 0);
  EXPECT_EQ(stack.transition->snapshot_bottom.pixels, filled(0xff000000).pixels);
  EXPECT_EQ(stack.transition->snapshot_top.pixels, filled(0xff000000).pixels);
}

TEST(ScreenStack, NinthPushDropsTheBottomScreen) {
  Outputs out;
  GuiStack stack;
  for (std::int32_t i = 1; i <= 8; ++i) {
    push_screen(stack, tagged(i), TransitionKind::None, out.top, out.bottom);
  }
  EXPECT_EQ(stack.screens.size(), 8u);
  // Eight screens are the limit. The ninth push removes tag 1 from the bottom and still starts its
  // transition as usual.
  push_screen(stack, tagged(9), TransitionKind::Slide, out.top, out.bottom);
  EXPECT_EQ(tags(stack), (std::vector<std::int32_t>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(stack.transition);
}

TEST(ScreenStack, PopIsRefusedBelowTwoScreensAndKeepsTheTransition) {
  Outputs out;
  GuiStack stack;
  EXPECT_FALSE(pop_screen(stack, TransitionKind::Slide, out.top, out.bottom));
  push_screen(stack, tagged(1), TransitionKind::None, out.top, out.bottom);
  replace_all_screens(stack, tagged(2), out.top, out.bottom);
  // Moves to frame 1, so that a transition restarted by the refused pop would show up as frame 0.
  advance_transition(stack);
  ASSERT_TRUE(stack.transition);

  // A successful pop with kind None would end the transition; a refused one must leave both the
  // stack and the running transition alone.
  EXPECT_FALSE(pop_screen(stack, TransitionKind::None, out.top, out.bottom));
  EXPECT_EQ(tags(stack), std::vector<std::int32_t>{2});
  ASSERT_TRUE(stack.transition);
  EXPECT_EQ(stack.transition->kind, TransitionKind::FadeBoth);
  EXPECT_EQ(stack.transition->frame, 1);
}

TEST(ScreenStack, PopReturnsTheTopAndSlidesBack) {
  Outputs out;
  GuiStack stack;
  push_screen(stack, tagged(1), TransitionKind::None, out.top, out.bottom);
  push_screen(stack, tagged(2), TransitionKind::None, out.top, out.bottom);
  auto popped = pop_screen(stack, TransitionKind::Slide, out.top, out.bottom);
  ASSERT_TRUE(popped);
  EXPECT_EQ(tag_of(*popped), 2);
  EXPECT_EQ(tags(stack), std::vector<std::int32_t>{1});
  ASSERT_TRUE(stack.transition);
  EXPECT_EQ(stack.transition->direction, kTransitionBack);
  EXPECT_EQ(stack.transition->snapshot_bottom.pixels, out.bottom.pixels);
}

// Both push and pop are tried, since each has to clear a transition left over from an earlier
// change.
TEST(ScreenStack, KindNoneEndsARunningTransition) {
  Outputs out;
  GuiStack stack;
  push_screen(stack, tagged(1), TransitionKind::None, out.top, out.bottom);
  push_screen(stack, tagged(2), TransitionKind::Slide, out.top, out.bottom);
  ASSERT_TRUE(stack.transition);
  push_screen(stack, tagged(3), TransitionKind::None, out.top, out.bottom);
  EXPECT_FALSE(stack.transition);

  push_screen(stack, tagged(4), TransitionKind::FadeTop, out.top, out.bottom);
  ASSERT_TRUE(stack.transition);
  ASSERT_TRUE(pop_screen(stack, TransitionKind::None, out.top, out.bottom));
  EXPECT_FALSE(stack.transition);
}

TEST(ScreenStack, ReplaceAllFadesBothScreensOnlyOverANonEmptyStack) {
  Outputs out;
  GuiStack stack;
  // With nothing on the stack there is no old screen to fade from, so the first replace starts no
  // transition.
  replace_all_screens(stack, tagged(1), out.top, out.bottom);
  EXPECT_EQ(tags(stack), std::vector<std::int32_t>{1});
  EXPECT_FALSE(stack.transition);

  push_screen(stack, tagged(2), TransitionKind::None, out.top, out.bottom);
  push_screen(stack, tagged(3), TransitionKind::None, out.top, out.bottom);
  replace_all_screens(stack, tagged(4), out.top, out.bottom);
  EXPECT_EQ(tags(stack), std::vector<std::int32_t>{4});
  ASSERT_TRUE(stack.transition);
  EXPECT_EQ(stack.transition->kind, TransitionKind::FadeBoth);
  EXPECT_EQ(stack.transition->direction, kTransitionForward);
}

// Frames 0 to 15 are the ones that can be drawn. The sixteenth advance clears the transition
// instead of storing frame 16, and advancing without a transition is harmless.
TEST(ScreenStack, ATransitionLastsSixteenSteps) {
  Outputs out;
  GuiStack stack;
  push_screen(stack, tagged(1), TransitionKind::None, out.top, out.bottom);
  push_screen(stack, tagged(2), TransitionKind::FadeBoth, out.top, out.bottom);
  for (int frame = 1; frame <= 15; ++frame) {
    advance_transition(stack);
    ASSERT_TRUE(stack.transition);
    EXPECT_EQ(stack.transition->frame, frame);
  }
  advance_transition(stack);
  EXPECT_FALSE(stack.transition);
  advance_transition(stack);  // nothing to advance
  EXPECT_FALSE(stack.transition);
}

// What an output shows at a frame: the old screen's snapshot or the current screen, at a
// brightness (-1: unscaled).
struct Shown {
  // Picks the snapshot when true. Brightness 0 is different from -1: it gives black from either
  // source, while -1 passes the pixel through untouched.
  bool old = false;
  int brightness = -1;
};

struct FadeCase {
  TransitionKind kind;
  int frame;
  Shown top;
  Shown bottom;
};

constexpr Shown kCurrent{false, -1};

class FadeFrames : public ::testing::TestWithParam<FadeCase> {};

// Plays a push up to the given frame, then compares both outputs with flat colours. The frame must
// be below 16, or the transition is gone before it can be composed.
TEST_P(FadeFrames, ShowTheRightScreenAtTheRightBrightness) {
  const FadeCase& c = GetParam();
  Outputs out;
  GuiStack stack;
  push_screen(stack, tagged(1), TransitionKind::None, out.top, out.bottom);
  push_screen(stack, tagged(2), c.kind, out.top, out.bottom);
  for (int i = 0; i < c.frame; ++i) advance_transition(stack);
  ASSERT_TRUE(stack.transition);
  const Surface top = filled(kNewTop), bottom = filled(kNewBottom);
  // The outputs that the push captured are overwritten here, so the result depends on the
  // snapshots being separate copies.
  compose_with_transition(*stack.transition, top, bottom, out.top, out.bottom);

  // For FadeBottom at frame 7 the top gives plain kNewTop, and the bottom gives kOldBottom at
  // brightness 32, which is 0xff04140c.
  auto expected = [](Shown s, std::uint32_t old, std::uint32_t now) {
    const std::uint32_t p = s.old ? old : now;
    return s.brightness < 0 ? p : scaled(p, static_cast<std::uint32_t>(s.brightness));
  };
  EXPECT_EQ(out.top.pixels, filled(expected(c.top, kOldTop, kNewTop)).pixels);
  EXPECT_EQ(out.bottom.pixels, filled(expected(c.bottom, kOldBottom, kNewBottom)).pixels);
}

std::string fade_case_text(const FadeCase& c) {
  // Indexed by the numeric value of the kind, so the order must follow the enum. GoogleTest
  // accepts just letters, digits and underscores in these names, and they must be unique within
  // the suite.
  constexpr std::string_view kNames[] = {"None", "Slide", "FadeBoth", "FadeBottom", "FadeTop"};
  return std::string(kNames[static_cast<int>(c.kind)]) + "_frame" + std::to_string(c.frame);
}

std::string fade_case_name(const ::testing::TestParamInfo<FadeCase>& info) {
  return fade_case_text(info.param);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FadeCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const FadeCase& c, std::ostream* os) { *os << fade_case_text(c); }

// Frame 0 shows the snapshots, 7 at brightness 32, 8 is black, 15 at brightness 223.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FadeFrames,
    ::testing::Values(FadeCase{TransitionKind::FadeBoth, 0, {true, -1}, {true, -1}},
                      FadeCase{TransitionKind::FadeBoth, 7, {true, 32}, {true, 32}},
                      FadeCase{TransitionKind::FadeBoth, 8, {false, 0}, {false, 0}},
                      FadeCase{TransitionKind::FadeBoth, 15, {false, 223}, {false, 223}},
                      FadeCase{TransitionKind::FadeBottom, 0, kCurrent, {true, -1}},
                      FadeCase{TransitionKind::FadeBottom, 7, kCurrent, {true, 32}},
                      FadeCase{TransitionKind::FadeBottom, 8, kCurrent, {false, 0}},
                      FadeCase{TransitionKind::FadeBottom, 15, kCurrent, {false, 223}},
                      FadeCase{TransitionKind::FadeTop, 0, {true, -1}, kCurrent},
                      FadeCase{TransitionKind::FadeTop, 7, {true, 32}, kCurrent},
                      FadeCase{TransitionKind::FadeTop, 8, {false, 0}, kCurrent},
                      FadeCase{TransitionKind::FadeTop, 15, {false, 223}, kCurrent}),
    fade_case_name);

TEST(ScreenStack, FrameEightOfAFadeIsOpaqueBlack) {
  Surface top = gfx::surface_new_filled(256, 192, 0x00123456);  // alpha 0 must become 255
  Surface bottom = top;
  ScreenTransition t;
  t.kind = TransitionKind::FadeBoth;
  t.frame = 8;
  t.snapshot_top = filled(kOldTop);
  t.snapshot_bottom = filled(kOldBottom);
  // Left default-constructed, so the comparison with a full 256 by 192 fill also checks that
  // composition sizes its outputs.
  Surface out_top, out_bottom;
  compose_with_transition(t, top, bottom, out_top, out_bottom);
  EXPECT_EQ(out_top.pixels, filled(0xff000000).pixels);
  EXPECT_EQ(out_bottom.pixels, filled(0xff000000).pixels);
}

// Which column of which surface each output column shows.
struct SlideCase {
  std::uint8_t direction;
  int frame;
  // Ranges from 0, where the right surface fills the screen, to 256, where it is wholly outside.
  std::int32_t edge;  // first column of the surface on the right
};

std::string slide_case_text(const SlideCase& c) {
  return std::string(c.direction == kTransitionForward ? "push" : "pop") + "_frame" +
         std::to_string(c.frame);
}

void PrintTo(const SlideCase& c, std::ostream* os) { *os << slide_case_text(c); }

class SlideFrames : public ::testing::TestWithParam<SlideCase> {};

// Sets up the transition by hand so that the snapshot can carry the column pattern; the high bytes
// tell which surface a pixel came from and the low byte which column.
TEST_P(SlideFrames, MoveTheBottomScreenSixteenColumnsPerFrame) {
  const SlideCase& c = GetParam();
  constexpr std::uint32_t kSnap = 0xff100000, kNow = 0xff200000;
  ScreenTransition t;
  t.kind = TransitionKind::Slide;
  t.direction = c.direction;
  t.frame = static_cast<std::uint8_t>(c.frame);
  t.snapshot_top = filled(kOldTop);
  t.snapshot_bottom = columns(kSnap);
  const Surface top = filled(kNewTop), bottom = columns(kNow);
  Surface out_top = filled(0), out_bottom = filled(0);
  compose_with_transition(t, top, bottom, out_top, out_bottom);

  EXPECT_EQ(out_top.pixels, top.pixels) << "the top screen never slides";
  // Push: the old screen stays put and the new one enters at `edge`. Pop: the current screen
  // stays put and the removed one leaves, its left edge at `edge`.
  const std::uint32_t left = c.direction == kTransitionForward ? kSnap : kNow;
  const std::uint32_t right = c.direction == kTransitionForward ? kNow : kSnap;
  for (std::int32_t y : {0, 100, 191}) {
    for (std::int32_t x = 0; x < 256; ++x) {
      // For a push at frame 7 the edge is 144: output column 143 shows old column 143, column 144
      // shows new column 0, and column 255 shows new column 111.
      const std::uint32_t want = x < c.edge ? (left | static_cast<std::uint32_t>(x))
                                            : (right | static_cast<std::uint32_t>(x - c.edge));
      ASSERT_EQ(pixel(out_bottom, x, y), want) << "x " << x << " y " << y;
    }
  }
}

// The edge is 256 - 16 * frame for a push and 16 * frame for a pop, so frame 7 gives 144 and 112,
// and both meet at 128 on frame 8.
INSTANTIATE_TEST_SUITE_P(
    Frames, SlideFrames,
    ::testing::Values(SlideCase{kTransitionForward, 0, 256}, SlideCase{kTransitionForward, 7, 144},
                      SlideCase{kTransitionForward, 8, 128}, SlideCase{kTransitionForward, 15, 16},
                      SlideCase{kTransitionBack, 0, 0}, SlideCase{kTransitionBack, 7, 112},
                      SlideCase{kTransitionBack, 8, 128}, SlideCase{kTransitionBack, 15, 240}),
    [](const ::testing::TestParamInfo<SlideCase>& info) { return slide_case_text(info.param); });

TEST(ScreenStack, AfterTheEndTheScreensShowUnscaled) {
  for (TransitionKind kind : {TransitionKind::Slide, TransitionKind::FadeBoth,
                              TransitionKind::FadeBottom, TransitionKind::FadeTop}) {
    Outputs out;
    GuiStack stack;
    push_screen(stack, tagged(1), TransitionKind::None, out.top, out.bottom);
    push_screen(stack, tagged(2), kind, out.top, out.bottom);
    // Sixteen steps must clear the transition for each of the four animated kinds, not just for
    // FadeBoth.
    for (int i = 0; i < 16; ++i) advance_transition(stack);
    EXPECT_FALSE(stack.transition) << static_cast<int>(kind);
  }
}

TEST(ScreenStack, CompositionReusesTheOutputBuffers) {
  ScreenTransition t;
  t.kind = TransitionKind::FadeBoth;
  t.frame = 3;
  t.snapshot_top = filled(kOldTop);
  t.snapshot_bottom = filled(kOldBottom);
  const Surface top = filled(kNewTop), bottom = filled(kNewBottom);
  Surface out_top = filled(0), out_bottom = filled(0);
  // Composition into outputs of the right size must write in place. A fresh allocation or a
  // swapped buffer would change these pointers, which are compared after sixteen fade frames and
  // one slide.
  const std::uint32_t* top_data = out_top.pixels.data();
  const std::uint32_t* bottom_data = out_bottom.pixels.data();
  for (std::uint8_t f = 0; f < 16; ++f) {
    t.frame = f;
    t.direction = f % 2;
    compose_with_transition(t, top, bottom, out_top, out_bottom);
  }
  t.kind = TransitionKind::Slide;
  compose_with_transition(t, top, bottom, out_top, out_bottom);
  EXPECT_EQ(out_top.pixels.data(), top_data);
  EXPECT_EQ(out_bottom.pixels.data(), bottom_data);
}

// Compares scale_brightness with scaled() for each pair of brightness and channel value. Scaling
// works in place, so the input rows are written again for each brightness.
TEST(ScreenStack, BrightnessScalingMatchesThePlainRuleForEveryValue) {
  Surface s = gfx::surface_new_filled(256, 3, 0);
  for (std::uint32_t b = 0; b < 256; ++b) {
    for (std::uint32_t c = 0; c < 256; ++c) {
      // Row 0 takes all four bytes through all 256 values, each in a different order, so mixed-up
      // channels show. Row 1 has green alone, which exposes spill into its neighbours, and row 2
      // is white with alpha 0, which must come out as 255.
      s.pixels[c] = c | (255 - c) << 8 | (c ^ 0x5a) << 16 | c << 24;  // every byte varies
      s.pixels[256 + c] = c << 8;
      s.pixels[512 + c] = 0x00ffffff;
    }
    Surface expect = s;
    for (std::uint32_t& p : expect.pixels) p = b == 0 ? 0xff000000 : scaled(p, b);
    scale_brightness(s, static_cast<std::uint8_t>(b));
    ASSERT_EQ(s.pixels, expect.pixels) << "brightness " << b;
  }
}

}  // namespace
}  // namespace mirn::app
