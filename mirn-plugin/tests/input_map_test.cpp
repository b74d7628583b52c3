/*
 * Checks how raw host input becomes game input, first through the conversion functions alone and
 * then through a running engine. The early tests feed plain numbers to the mappings for keys,
 * axes, cursor motion, touches and text, and carry state between calls where an axis or cursor
 * needs it. The later ones share a fixture that starts the engine on a story, ticks until it waits
 * for a key, and sends events through the plug-in table. They never tick again after that, so new
 * keys and touch starts pile up in the runtime, where the tests read them and clear them by hand
 * between cases.
 */
#include "mirn/plugin/input_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mirn/app/app.hpp"
#include "mirn/plugin/host_text.hpp"
#include "mirn/plugin/plugin_table.hpp"
#include "mirn/session/text_pane.hpp"
#include "plugin_handle.hpp"
#include "plugin_test_util.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {
namespace {

using namespace session;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Copies the changes into a vector so that a whole result, order included, can be compared with a
// literal list in one expectation.
std::vector<KeyChange> changes_of(const KeyChanges& changes) {
  return std::vector<KeyChange>(changes.begin(), changes.end());
}

// Rounding goes to the nearest integer with halves away from zero, so 2.5 gives 3 and -2.5 gives
// -3. NaN becomes 0 and values outside the int32 range stick at its ends, since a plain cast of
// such a float is undefined behaviour in C++. 2147483520 is the largest float below 2^31, so it
// must still convert exactly, while 2147483648 is already clamped.
TEST(InputMap, FrameCoordinates) {
  const struct Case {
    float v;
    std::int32_t want;
  } cases[] = {
      {0.0f, 0},
      {0.49f, 0},
      {0.5f, 1},
      {-0.5f, -1},
      {1.49f, 1},
      {2.5f, 3},
      {-2.5f, -3},
      {127.5f, 128},
      {-0.0f, 0},
      {kNaN, 0},
      {-kNaN, 0},
      {kInf, kMax},
      {-kInf, kMin},
      {3e9f, kMax},
      {-3e9f, kMin},
      {2147483520.0f, 2147483520},
      {2147483648.0f, kMax},
      {-2147483648.0f, kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_coordinate(c.v), c.want) << c.v;
  // A finite point may still lie far outside the integer range: -1e30 passes here, although the
  // conversion would clamp it.
  EXPECT_TRUE(is_finite_point(1.0f, -1e30f));
  EXPECT_FALSE(is_finite_point(kNaN, 0.0f));
  EXPECT_FALSE(is_finite_point(0.0f, -kInf));
}

// Several usages can share one key, as 0x1D, 0x28 and 0x2C all give A. The entries with 256 or
// 65536 added check that a code is compared at full width: cut to 8 or 16 bits they would turn
// back into 0x1D and 0x2C and press A.
TEST(InputMap, KeyboardUsages) {
  const struct Case {
    std::int32_t usage;
    KeyMask key;
  } cases[] = {
      {0x1D, kKeyA},
      {0x28, kKeyA},
      {0x2C, kKeyA},
      {0x1B, kKeyB},
      {0x29, kKeyB},
      {0x2A, kKeyB},
      {0x35, kKeySelect},
      {0x3A, kKeySelect},
      {0x10, kKeyStart},
      {0x2B, kKeyStart},
      {0x4F, kKeyRight},
      {0x4E, kKeyRight},
      {0x50, kKeyLeft},
      {0x4B, kKeyLeft},
      {0x52, kKeyUp},
      {0x51, kKeyDown},
      {0x08, kKeyR},
      {0xE5, kKeyR},
      {0x14, kKeyL},
      {0xE1, kKeyL},
      {0x16, kKeyX},
      {0x06, kKeyY},
      {0xE0, kKeyY},
      {0xE4, kKeyY},
      // Everything else is ignored: below 6, above 229, and the unlisted usages.
      {0, 0},
      {4, 0},
      {5, 0},
      {-1, 0},
      {230, 0},
      {0xE7, 0},
      {0x1D + 256, 0},
      {0x2C + 65536, 0},
      {0x07, 0},
      {0xE2, 0},
      {0x53, 0},
      {kMax, 0},
      {kMin, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(keyboard_key_map(c.usage), c.key) << c.usage;
}

// Buttons arrive in two numberings that lead to the same keys, so 0 and 96 both mean A, and 8 and
// 19 both mean Up. The zero entries cover gaps between and beside those ranges, plus 96 + 256,
// which would become 96 if cut to a byte.
TEST(InputMap, GamepadButtons) {
  const struct Case {
    std::int32_t code;
    KeyMask key;
  } cases[] = {
      {0, kKeyA},       {96, kKeyA},    {1, kKeyB},      {97, kKeyB},       {2, kKeyX},
      {99, kKeyX},      {3, kKeyY},     {100, kKeyY},    {4, kKeyL},        {102, kKeyL},
      {5, kKeyR},       {103, kKeyR},   {6, kKeySelect}, {109, kKeySelect}, {7, kKeyStart},
      {108, kKeyStart}, {8, kKeyUp},    {19, kKeyUp},    {9, kKeyDown},     {20, kKeyDown},
      {10, kKeyLeft},   {21, kKeyLeft}, {11, kKeyRight}, {22, kKeyRight},   {107, 0},
      {110, 0},         {98, 0},        {101, 0},        {104, 0},          {12, 0},
      {18, 0},          {23, 0},        {-1, 0},         {96 + 256, 0},     {kMin, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(gamepad_key_map(c.code), c.key) << c.code;
}

// An axis event reports a change of direction, not a level, so the state passed in must survive
// from one event to the next. Going from -0.6 to -0.9 stays past the threshold of 0.5 and yields
// nothing; coming back to -0.4 yields one release.
TEST(InputMap, AxisCrossingsPressAndReleaseOnce) {
  AxisState axes;
  EXPECT_EQ(changes_of(apply_axis_event(axes, 0, -0.6f)),
            (std::vector<KeyChange>{{kKeyLeft, true}}));
  EXPECT_TRUE(changes_of(apply_axis_event(axes, 0, -0.9f)).empty()) << "still past the threshold";
  EXPECT_EQ(changes_of(apply_axis_event(axes, 0, -0.4f)),
            (std::vector<KeyChange>{{kKeyLeft, false}}));
  // The release must leave no flag behind, or a later press of the same direction would go
  // unreported.
  EXPECT_EQ(axes, AxisState{});

  // Exactly at the threshold counts, both ways.
  EXPECT_EQ(changes_of(apply_axis_event(axes, 1, -0.5f)), (std::vector<KeyChange>{{kKeyUp, true}}));
  // A jump from one side to the other in a single event has to release the old direction as well
  // as press the new one, otherwise Up would stay held.
  EXPECT_EQ(changes_of(apply_axis_event(axes, 1, 0.5f)),
            (std::vector<KeyChange>{{kKeyUp, false}, {kKeyDown, true}}));
  // NaN is treated like a centred axis: it releases what was held, so a bad reading cannot leave
  // Down stuck.
  EXPECT_EQ(changes_of(apply_axis_event(axes, 1, kNaN)),
            (std::vector<KeyChange>{{kKeyDown, false}}));
}

// Codes 0 and 1 are the stick, 15 and 16 the hat, and each source is remembered on its own. A
// direction is pressed when the first source takes it and released when the last one lets go, so
// the hat joining a held stick reports nothing.
TEST(InputMap, StickAndHatHoldADirectionTogether) {
  AxisState axes;
  EXPECT_EQ(changes_of(apply_axis_event(axes, 0, -0.6f)),
            (std::vector<KeyChange>{{kKeyLeft, true}}));
  EXPECT_TRUE(changes_of(apply_axis_event(axes, 15, -1.0f)).empty());
  EXPECT_TRUE(changes_of(apply_axis_event(axes, 0, 0.0f)).empty()) << "the hat still holds Left";
  EXPECT_EQ(changes_of(apply_axis_event(axes, 15, 0.0f)),
            (std::vector<KeyChange>{{kKeyLeft, false}}));

  EXPECT_EQ(changes_of(apply_axis_event(axes, 16, 1.0f)),
            (std::vector<KeyChange>{{kKeyDown, true}}));
  EXPECT_EQ(changes_of(apply_axis_event(axes, 15, 1.0f)),
            (std::vector<KeyChange>{{kKeyRight, true}}));
  // One event can change two directions; they come in the order Left, Right, Up, Down.
  EXPECT_EQ(changes_of(apply_axis_event(axes, 15, -1.0f)),
            (std::vector<KeyChange>{{kKeyLeft, true}, {kKeyRight, false}}));
  EXPECT_EQ(changes_of(apply_axis_event(axes, 16, -1.0f)),
            (std::vector<KeyChange>{{kKeyUp, true}, {kKeyDown, false}}));
}

TEST(InputMap, OtherAxesChangeNothing) {
  AxisState axes;
  // Starting with Left held makes a mix-up visible: a code wrongly handled as axis 0 with value
  // 1.0 would release Left and press Right. Code 256 would become 0 if cut to a byte.
  axes.x_left = true;
  for (std::int32_t code : {2, 3, 11, 14, 17, -1, 256}) {
    EXPECT_TRUE(changes_of(apply_axis_event(axes, code, 1.0f)).empty()) << code;
  }
  AxisState want;
  want.x_left = true;
  EXPECT_EQ(axes, want);
}

// The centre is that of the bottom screen when both screens are in the frame. Stacked, that is
// half the width and three quarters of the height, 384 * 3/4 = 288; side by side it is 512 * 3/4 =
// 384 across. Layout 2 has one screen, so its middle is used. An empty frame has no centre.
TEST(InputMap, CursorCentreByLayout) {
  EXPECT_EQ(cursor_centre(0, 256, 384), (CursorPoint{128.0f, 288.0f}));
  EXPECT_EQ(cursor_centre(1, 512, 192), (CursorPoint{384.0f, 96.0f}));
  EXPECT_EQ(cursor_centre(2, 256, 192), (CursorPoint{128.0f, 96.0f}));
  EXPECT_EQ(cursor_centre(7, 256, 384), (CursorPoint{128.0f, 288.0f})) << "others are stacked";
  EXPECT_EQ(cursor_centre(0, 0, 384), std::nullopt);
  EXPECT_EQ(cursor_centre(0, 256, 0), std::nullopt);
}

TEST(InputMap, VirtualCursorStartsAtTheCentreAndStaysInTheFrame) {
  VirtualCursor cursor;
  EXPECT_EQ(move_virtual_cursor(cursor, 0.0f, 0.0f, 0, 256, 384), (FramePoint{128, 288}));
  EXPECT_TRUE(cursor.valid);
  // The cursor keeps fractions and rounds just for the result: 128 + 10.4 = 138.4 gives 138, and
  // 288 - 0.5 = 287.5 gives 288.
  EXPECT_EQ(move_virtual_cursor(cursor, 10.4f, -0.5f, 0, 256, 384), (FramePoint{138, 288}));
  EXPECT_EQ(move_virtual_cursor(cursor, -1e6f, 1e6f, 0, 256, 384), (FramePoint{0, 383}));
  EXPECT_EQ(move_virtual_cursor(cursor, 3e38f, -3e38f, 0, 256, 384), (FramePoint{255, 0}));
  // The stored position must be clamped too, not just the returned point. Without that, x would
  // still hold 3e38 from the motion before, and adding 3e38 again would overflow to infinity.
  EXPECT_EQ(move_virtual_cursor(cursor, 3e38f, 3e38f, 0, 256, 384), (FramePoint{255, 383}));

  // Unusable motions and frames leave the cursor as it is.
  const VirtualCursor before = cursor;
  EXPECT_EQ(move_virtual_cursor(cursor, kNaN, 1.0f, 0, 256, 384), std::nullopt);
  EXPECT_EQ(move_virtual_cursor(cursor, 1.0f, kInf, 0, 256, 384), std::nullopt);
  EXPECT_EQ(move_virtual_cursor(cursor, 1.0f, 1.0f, 0, 0, 384), std::nullopt);
  EXPECT_EQ(cursor.x, before.x);
  EXPECT_EQ(cursor.y, before.y);

  VirtualCursor side;
  EXPECT_EQ(move_virtual_cursor(side, 1.0f, 1.0f, 1, 512, 192), (FramePoint{385, 97}));
  VirtualCursor tiny;
  // In a 1 by 1 frame the sole valid pixel is 0, so the upper limit is the size minus one.
  EXPECT_EQ(move_virtual_cursor(tiny, 5.0f, 5.0f, 2, 1, 1), (FramePoint{0, 0}));
  // A cursor placed outside the frame (placing does not clamp) comes back in on the next motion.
  VirtualCursor placed{true, 9000.0f, -40.0f};
  EXPECT_EQ(move_virtual_cursor(placed, 0.0f, 0.0f, 0, 256, 384), (FramePoint{255, 0}));
}

// Values 1, 2 and 3 have their own actions and any other value here counts as a lift, so an
// unknown value ends a touch instead of leaving it down. The frame point is rounded, 300.5 to 301,
// while the cursor point keeps the exact floats.
TEST(InputMap, TouchEventActions) {
  const struct Case {
    std::int32_t value;
    TouchAction action;
  } cases[] = {{1, TouchAction::Down}, {2, TouchAction::Move}, {3, TouchAction::Cancel},
               {0, TouchAction::Up},   {4, TouchAction::Up},   {-1, TouchAction::Up},
               {kMax, TouchAction::Up}};
  for (const Case& c : cases) {
    EXPECT_EQ(decide_touch_event(c.value, 128.4f, 300.5f),
              (TouchCall{c.action, {128, 301}, CursorPoint{128.4f, 300.5f}}))
        << c.value;
  }
}

// A non-finite coordinate would convert to 0 and land on the top screen, where a down presses A:
// downs and moves are ignored, ups and cancels both cancel.
TEST(InputMap, TouchWithoutAFinitePointNeverLandsOnTheTopScreen) {
  // The cancel carries a placeholder point of 0, 0 and no cursor position, so the cursor is not
  // moved to a place the host never gave.
  const TouchCall cancel{TouchAction::Cancel, {0, 0}, std::nullopt};
  for (const auto& [x, y] : {std::pair{kNaN, 10.0f}, std::pair{10.0f, kInf},
                             std::pair{-kInf, -kInf}, std::pair{kNaN, kNaN}}) {
    EXPECT_EQ(decide_touch_event(1, x, y), std::nullopt);
    EXPECT_EQ(decide_touch_event(2, x, y), std::nullopt);
    EXPECT_EQ(decide_touch_event(0, x, y), cancel);
    EXPECT_EQ(decide_touch_event(3, x, y), cancel);
    EXPECT_EQ(decide_touch_event(9, x, y), cancel);
  }
}

// Spaces and line breaks count as presses, with CR LF as one break: "\r\r\n" is a lone CR plus a
// pair, hence 2, while "\n\r" is two separate breaks. Invalid UTF-8 voids the whole text,
// including its valid spaces. Text of 4097 spaces counts as 0 and is not trimmed to 4096. The
// string with a NUL gets an explicit length, because construction from a bare literal would stop
// at the NUL.
TEST(InputMap, TextInputPresses) {
  const struct Case {
    std::string text;
    std::uint32_t presses;
  } cases[] = {
      {"Hello there\r\nand\rmore", 3},
      {"a", 0},
      {" ", 1},
      {"\n\n", 2},
      {"\r\r\n", 2},
      {"\n\r", 2},
      {"\r\n\r\n", 2},
      {"\t\v\f", 0},
      {"\xe3\x80\x80", 0},  // U+3000 is no space here
      {"\xc2\xa0", 0},
      {"", 0},
      {"a \xff", 0},
      {"\xed\xa0\x80 ", 0},  // an encoded surrogate is not UTF-8
      {std::string(4096, ' '), 4096},
      {std::string(4097, ' '), 0},
      {std::string("a\0 b", 4), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_text_input_presses(c.text), c.presses) << c.text.size() << " bytes";
  }
}

TEST(InputMap, TextInputReadIsBounded) {
  const std::string huge(1 << 20, ' ');
  const auto read = read_host_text(huge.c_str(), kTextInputReadLimit);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), kTextInputReadLimit);
  // The read limit has to be larger than the 4096 that may be counted. If reading stopped at
  // exactly 4096, a huge text would look like one that just fits and give 4096 presses instead of
  // none.
  EXPECT_EQ(count_text_input_presses(*read), 0u);
  const std::string fits(4096, '\n');
  EXPECT_EQ(count_text_input_presses(*read_host_text(fits.c_str(), kTextInputReadLimit)), 4096u);
}

// A started engine on the test story whose text is fully shown and waits for a key, fed through
// the plug-in table's input slot.
class InputOnStory : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests may rely on a live handle and
  // a waiting story. The loop allows up to 600 ticks of 1/60 s, ten seconds of story time, to get
  // there.
  void SetUp() override {
    TLPluginConfig c{};
    c.game_root = game_.c_str();
    c.save_root = save_.c_str();
    c.settings_json = R"({"top_tap_advances":true,"bottom_tap_advances":true})";
    c.sample_rate = 48000;
    c.font_scale = 1.0f;
    h_ = table_->create(&c, &callbacks_);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(table_->start(h_), 0);
    table_->send_command(h_, 19, 0);  // instant text
    for (int i = 0; i < 600 && !waiting(); ++i) table_->tick(h_, 1.0 / 60.0);
    ASSERT_TRUE(waiting());
  }
  void TearDown() override { table_->destroy(h_); }

  TLMIRNRuntime& rt() { return *h_->runtime; }
  // Each condition rules out a state where a key would mean something else or nothing: a running
  // delay, an open choice, text still appearing or a screen transition.
  bool waiting() {
    const session::Session* s = rt().app->session.get();
    return s != nullptr && s->wait_for_input && s->delay == 0 && !s->choice.active &&
           session::is_text_revealed(s->text_pane) && s->scene.phase == gfx::TransitionPhase::Idle;
  }
  // Kind selects how the rest is read: 1 is touch, 2 the primary button, 4 a keyboard usage, 5 a
  // gamepad button and 10 the release of the cursor.
  void input(std::uint32_t kind, std::int32_t code, std::int32_t value, float x = 0.0f,
             float y = 0.0f) {
    const TLInputEvent e{kind, code, value, x, y, 0.0f};
    table_->input_event(h_, &e);
  }
  // What the next engine step would take, forgotten as that step would.
  void forget_step_input() {
    // Held keys, the active touch and a pending tap are left alone, since they outlast a step.
    rt().input.pressed_keys = 0;
    rt().input.touch_start.reset();
  }

  const TLEnginePlugin* table_ = plugin_table();
  // The directory must be declared before save_, whose initializer uses it; members are
  // initialised in declaration order.
  testing::TempDir dir_;
  std::string game_ =
      (std::filesystem::path(MIRN_FIXTURES) / "../../../mirn-session/tests/fixtures/story")
          .lexically_normal()
          .string();
  std::string save_ = (dir_ / "save").string();
  TLHostCallbacks callbacks_{};
  TLPluginHandle* h_ = nullptr;
};

struct Ev {
  std::uint32_t kind;
  std::int32_t code;
  std::int32_t value;
  float x;
  float y;
};

// Touch events: value 1 down, 2 move, 0 up.
constexpr Ev down(float x, float y) { return {1, 0, 1, x, y}; }
constexpr Ev move(float x, float y) { return {1, 0, 2, x, y}; }
constexpr Ev up(float x, float y) { return {1, 0, 0, x, y}; }

TEST_F(InputOnStory, TapsByLayoutToolbarRowAndDistance) {
  // Start points are relative to the bottom screen: stacked, 300 - 192 = 108; side by side, 300 -
  // 256 = 44. An x of 0 is reported as 1. The toolbar begins at row 176, so 367 - 192 = 175 still
  // taps and 368 does not, though its touch is still seen. Moving 4 across and 5 down is 6.4 in a
  // straight line yet keeps the tap, so the limit of 6 applies per axis. Going too far drops the
  // tap for good, even if the finger returns. Top-screen downs press A at once, without a lift.
  const struct Case {
    const char* name;
    std::int32_t layout;  // command 17
    std::vector<Ev> events;
    bool a;                                    // A is new for the next step
    std::optional<std::pair<int, int>> start;  // where the step sees the touch begin
  } cases[] = {
      {"tap", 0, {down(128, 300), up(128, 300)}, true, {{128, 108}}},
      {"moved within 6", 0, {down(128, 300), move(132, 305), up(132, 305)}, true, {{128, 108}}},
      {"moved beyond 6", 0, {down(128, 300), move(140, 300), up(128, 300)}, false, {{128, 108}}},
      {"lifted beyond 6", 0, {down(128, 300), up(128, 307)}, false, {{128, 108}}},
      {"left the bottom screen",
       0,
       {down(128, 300), move(128, 100), up(128, 300)},
       false,
       {{128, 108}}},
      {"last row above the toolbar", 0, {down(128, 367), up(128, 367)}, true, {{128, 175}}},
      {"toolbar row", 0, {down(128, 368), up(128, 368)}, false, {{128, 176}}},
      {"bottom screen origin", 0, {down(0, 192), up(0, 192)}, true, {{1, 0}}},
      {"top screen", 0, {down(100, 50)}, true, std::nullopt},
      {"top screen, lifted", 0, {down(100, 50), up(100, 50)}, true, std::nullopt},
      {"side by side, top screen", 1, {down(100, 50)}, true, std::nullopt},
      {"side by side, bottom screen", 1, {down(300, 50), up(300, 50)}, true, {{44, 50}}},
      {"side by side, toolbar row", 1, {down(300, 176), up(300, 176)}, false, {{44, 176}}},
      {"top only", 2, {down(100, 50)}, true, std::nullopt},
      {"top only, below the frame", 2, {down(100, 300), up(100, 300)}, false, std::nullopt},
      {"primary button", 0, {{2, 0, 1, 128, 300}, {2, 0, 0, 129, 301}}, true, {{128, 108}}},
      {"cursor released while pressed",
       0,
       {{2, 0, 1, 128, 300}, {10, 0, 0, 0, 0}, {2, 0, 0, 128, 300}},
       false,
       {{128, 108}}},
      {"touch cancelled",
       0,
       {down(128, 300), {1, 0, 3, 128, 300}, up(128, 300)},
       false,
       {{128, 108}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_->send_command(h_, 17, c.layout);
    forget_step_input();
    for (const Ev& e : c.events) input(e.kind, e.code, e.value, e.x, e.y);
    EXPECT_EQ((view_for_testing(&rt()).pressed_keys & session::kKeyA) != 0, c.a);
    // This must be fatal, because the lines below dereference touch_start.
    ASSERT_EQ(view_for_testing(&rt()).touch_started, c.start.has_value());
    if (c.start) {
      EXPECT_EQ(rt().input.touch_start->x, c.start->first);
      EXPECT_EQ(rt().input.touch_start->y, c.start->second);
    }
    EXPECT_FALSE(rt().input.pending_tap.has_value());
    // Input alone must not advance the story, or the next case would start from a different state.
    ASSERT_TRUE(waiting());
  }
}

TEST_F(InputOnStory, TouchStateWhileHeld) {
  // A down above the toolbar arms a tap; a move off the bottom screen drops it but the touch
  // stays down where it was.
  input(1, 0, 1, 128, 300);
  ASSERT_TRUE(rt().input.pending_tap.has_value());
  EXPECT_EQ(rt().input.pending_tap->x, 128);
  EXPECT_EQ(rt().input.pending_tap->y, 108);
  input(1, 0, 2, 128, 100);
  EXPECT_FALSE(rt().input.pending_tap.has_value());
  EXPECT_TRUE(rt().input.touch_active);
  ASSERT_TRUE(rt().input.touch_point.has_value());
  // The move to y = 100 is on the top screen, so the last bottom-screen position, 300 - 192 = 108,
  // is kept.
  EXPECT_EQ(rt().input.touch_point->y, 108);
  input(1, 0, 0, 128, 300);
  EXPECT_FALSE(rt().input.touch_active);
  EXPECT_FALSE(rt().input.touch_point.has_value());

  // The toolbar row arms nothing but is still a touch for the screens.
  input(1, 0, 1, 10, 368);
  EXPECT_FALSE(rt().input.pending_tap.has_value());
  EXPECT_TRUE(rt().input.touch_active);
  ASSERT_TRUE(rt().input.touch_point.has_value());
  EXPECT_EQ(rt().input.touch_point->x, 10);
  EXPECT_EQ(rt().input.touch_point->y, 176);
  input(1, 0, 0, 10, 368);

  // Auto mode, L or R held, or bottom taps off: no tap is armed.
  const auto armed_with = [&](auto&& set, auto&& reset) {
    set();
    input(1, 0, 1, 128, 300);
    const bool armed = rt().input.pending_tap.has_value();
    // Ending with a cancel drops an armed tap; a lift would turn it into a press of A and affect
    // later checks.
    input(1, 0, 3, 128, 300);
    reset();
    return armed;
  };
  EXPECT_FALSE(armed_with([&] { input(4, 0x14, 1); }, [&] { input(4, 0x14, 0); }));
  EXPECT_FALSE(armed_with([&] { input(5, 5, 1); }, [&] { input(5, 5, 0); }));
  EXPECT_FALSE(armed_with([&] { table_->send_command(h_, 12, 1); },
                          [&] { table_->send_command(h_, 12, 0); }));
  EXPECT_FALSE(armed_with([&] { table_->send_command(h_, 27, 0); },
                          [&] { table_->send_command(h_, 27, 1); }));
  // No reset is needed here, because the touch itself ends auto mode, as the next check confirms.
  EXPECT_FALSE(armed_with([&] { table_->send_command(h_, 3, 0); }, [] {}));
  EXPECT_FALSE(view_for_testing(&rt()).auto_mode)
      << "a bottom-screen touch on gameplay ends auto mode";
  // With nothing set the same touch does arm a tap, which shows that the refusals above came from
  // their settings and that each reset took effect.
  EXPECT_TRUE(armed_with([] {}, [] {}));
}

TEST_F(InputOnStory, KeysBecomeNewOncePerPress) {
  forget_step_input();
  input(4, 0x2C, 1);  // Space
  EXPECT_EQ(view_for_testing(&rt()).pressed_keys, session::kKeyA);
  EXPECT_EQ(view_for_testing(&rt()).held_keys, session::kKeyA);
  forget_step_input();
  // The key is already held, so a host's auto-repeat must not count as a second press.
  input(4, 0x2C, 1);  // repeated without an up
  EXPECT_EQ(view_for_testing(&rt()).pressed_keys, 0);
  input(4, 0x2C, 0);
  EXPECT_EQ(view_for_testing(&rt()).held_keys, 0);

  // Release keeps what is new; release_input forgets everything but auto mode.
  input(5, 108, 1);  // Start
  input(5, 108, 0);
  // A press and release that both fall between two steps must still reach the next step, so the
  // release clears the held key but not the new one.
  EXPECT_EQ(view_for_testing(&rt()).pressed_keys, session::kKeyStart);
  input(5, 3, 1);
  input(1, 0, 1, 128, 300);
  // A held Y, an unread Start and an armed touch are all pending at this point, so each check
  // below has something to clear.
  table_->release_input(h_);
  EXPECT_EQ(view_for_testing(&rt()).pressed_keys, 0);
  EXPECT_EQ(view_for_testing(&rt()).held_keys, 0);
  EXPECT_FALSE(rt().input.touch_active);
  EXPECT_FALSE(view_for_testing(&rt()).touch_started);
  EXPECT_FALSE(rt().input.pending_tap.has_value());
}

}  // namespace
}  // namespace mirn::plugin
