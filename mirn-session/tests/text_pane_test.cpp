/*
 * Drives one text pane through creation, appending, typewriter ticks, scrolling, clearing and
 * drawing, then compares its fields or its pixels with expected values. Many tests are tables: a
 * fresh pane is built for a row, brought into a known state and checked after the call under test.
 * The pane holds the state between calls, while the font set is passed along to creation,
 * appending, size changes and drawing. Tests that need a scrolled-back view set scroll after the
 * appends, because an append moves the view to the bottom. Drawing tests build the expected
 * surface by hand and ask for the first difference.
 */
#include "mirn/session/text_pane.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "session_test_util.hpp"

namespace mirn::session {
namespace {

using testing::first_difference;
using testing::keys_pressed;
using testing::paint_builtin_text;
using testing::touch_at;

// Skin-like colours; every font set here is empty, so text is drawn with the built-in font
// (size 12: glyphs 9 x 12 advancing 10, a space 7, line height 14, pane rows 15 high, 11 rows).
constexpr std::uint32_t kBg = 0xFF101010;
constexpr std::uint32_t kText = 0xFFC0C0C0;
constexpr std::uint32_t kActive = 0xFF40E0FF;

// The default speed of 255 turns the typewriter off, so tests of scrolling, limits and drawing see
// whole text without ticking. Tests of the reveal pass a speed from 1 to 3 instead.
TextPane make_pane(gfx::FontSet& fonts, std::uint8_t speed = 255, std::uint8_t size = 12) {
  return create_text_pane(fonts, size, speed, kBg, kText, kActive);
}

// The pane's own bookkeeping agrees with its lines and messages.
void expect_consistent(const TextPane& pane) {
  // Evicting lines can cut into a message, so its line_count has to shrink with it. The sum over
  // the messages catches a count left too high, and no message may stay behind with zero lines.
  std::uint64_t counted = 0;
  for (const PaneMessage& m : pane.messages) {
    EXPECT_GT(m.line_count, 0u);
    counted += m.line_count;
  }
  EXPECT_EQ(counted, pane.lines.size());
  std::uint64_t size = 0;
  for (const PaneLine& l : pane.lines) {
    // A line costs its bytes plus one, so even an empty line adds 1 to total_size. A 24-character
    // line costs 25.
    EXPECT_EQ(l.size, l.text.size() + 1);
    size += l.size;
  }
  EXPECT_EQ(size, pane.total_size);
  EXPECT_LE(pane.message_start, pane.lines.size());
  EXPECT_LE(pane.scroll, text_pane_bottom(pane));
}

TEST(TextPane, CreationFromFontSizeAndSpeed) {
  struct Case {
    std::uint8_t size, speed;
    std::uint8_t font_size;
    std::int32_t line_height;
    std::uint64_t rows;
    std::int8_t chars_per_tick;
    std::int32_t reveal;
  };
  // Sizes are clamped to 6..24, a row is the size plus 3, and rows are the whole ones that fit in
  // 176 pixels: size 13 gives 16 and 176 / 16 = 11, size 24 gives 27 and 6. Speeds 1 to 127 are
  // characters per tick and start with reveal 0. Speed 0 and speeds from 128 up give -1 in both
  // fields, which means text is shown at once.
  const Case cases[] = {
      {0, 0, 6, 9, 19, -1, -1},      {5, 1, 6, 9, 19, 1, 0},       {12, 2, 12, 15, 11, 2, 0},
      {12, 3, 12, 15, 11, 3, 0},     {24, 127, 24, 27, 6, 127, 0}, {200, 128, 24, 27, 6, -1, -1},
      {13, 255, 13, 16, 11, -1, -1},
  };
  gfx::FontSet fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << int(c.size) << " speed " << int(c.speed));
    const TextPane pane = make_pane(fonts, c.speed, c.size);
    EXPECT_EQ(pane.font_size, c.font_size);
    EXPECT_EQ(pane.line_height, c.line_height);
    EXPECT_EQ(pane.rows, c.rows);
    EXPECT_EQ(pane.chars_per_tick, c.chars_per_tick);
    EXPECT_EQ(pane.reveal, c.reveal);
    EXPECT_EQ(pane.rect.x, 0);
    EXPECT_EQ(pane.rect.w, 256u);
    EXPECT_EQ(pane.rect.h, 176u);
    EXPECT_TRUE(pane.lines.empty());
  }
}

TEST(TextPane, SkinColoursWidenFiveBitComponents) {
  EXPECT_EQ(colour_from_rgb5({0, 0, 0}), 0xFF000000u);
  EXPECT_EQ(colour_from_rgb5({31, 31, 31}), 0xFFFFFFFFu);
  // The values match (v << 3) | (v >> 2), which maps 31 to 255 exactly: 17 gives 136 + 4 = 140 =
  // 0x8C. Red ends up in the low byte and blue above green, under an opaque alpha.
  EXPECT_EQ(colour_from_rgb5({17, 22, 31}), 0xFFFFB58Cu);  // r 0x8C, g 0xB5, b 0xFF
  EXPECT_EQ(colour_from_rgb5({1, 2, 3}), 0xFF181008u);
}

TEST(TextPane, AppendedTextsBecomeMessagesOfWrappedLines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
    const char* plain;
    std::optional<std::string> speaker;
    const char* body;
  };
  // A message keeps several forms of its text: raw is untouched, the lines are trimmed but keep
  // their escape sequences, and plain loses those too, so the speaker is found even when the name
  // is coloured. Empty text still makes one line. In the long case five words take 20 * 10 + 4 * 7
  // = 228 pixels; a sixth would need 275, over the 248 available, so the line breaks there.
  const Case cases[] = {
      {"Hello world", {"Hello world"}, "Hello world", std::nullopt, "Hello world"},
      {"", {""}, "", std::nullopt, ""},
      {"Alice: Hi there", {"Alice: Hi there"}, "Alice: Hi there", "Alice", "Hi there"},
      {"  \x1b[31mBob\x1b[0m: Yo  ", {"\x1b[31mBob\x1b[0m: Yo"}, "Bob: Yo", "Bob", "Yo"},
      {"one\ntwo\r\n", {"one", "two"}, "one\ntwo", std::nullopt, "one\ntwo"},
      {"aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll",
       {"aaaa bbbb cccc dddd eeee", "ffff gggg hhhh iiii jjjj", "kkkk llll"},
       "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll",
       std::nullopt,
       "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll"},
  };
  gfx::FontSet fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextPane pane = make_pane(fonts, 2);
    append_text(pane, "earlier", fonts);
    append_text(pane, c.text, fonts);
    ASSERT_EQ(pane.lines.size(), c.lines.size() + 1);
    EXPECT_EQ(pane.message_start, 1u);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const PaneLine& line = pane.lines[i + 1];
      EXPECT_EQ(line.text, c.lines[i]);
      EXPECT_EQ(line.colour, kText);
      EXPECT_LE(line.width, 248u);
    }
    ASSERT_EQ(pane.messages.size(), 2u);
    const PaneMessage& m = pane.messages.back();
    EXPECT_EQ(m.raw, c.text);
    EXPECT_EQ(m.plain, c.plain);
    EXPECT_EQ(m.speaker, c.speaker);
    EXPECT_EQ(m.body, c.body);
    EXPECT_EQ(m.line_count, c.lines.size());
    EXPECT_EQ(pane.reveal, 0);
    expect_consistent(pane);
  }
}

TEST(TextPane, BacklogLimits) {
  gfx::FontSet fonts;
  const std::string line24(24, 'x');  // one full line: 240 pixels, 25 size units
  std::string big;                    // 400 full lines: 10000 size units
  for (int i = 0; i < 400; ++i) big += (i ? "\n" : "") + line24;
  std::string thirty = "a";  // 30 one-character lines
  for (int i = 1; i < 30; ++i) thirty += "\na";

  struct Step {
    std::string text;
    int times;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t lines;
    std::size_t messages;
    std::uint64_t total_size;
    std::uint64_t message_start;
  };
  const Case cases[] = {
      {"1023 one-character lines", {{"a", 1023}}, 1023, 1023, 2046, 1022},
      {"a quarter goes before the 1024th", {{"a", 1024}}, 769, 769, 1538, 768},
      {"the size limit drops a quarter", {{line24, 328}}, 247, 247, 247 * 25, 246},
      {"the line limit counts the new lines", {{"a", 1000}, {thirty, 1}}, 780, 751, 780 * 2, 750},
      {"a message over both limits stays whole", {{"a", 5}, {big, 1}}, 400, 1, 10000, 0},
      {"and goes in quarters afterwards", {{big, 1}, {"a", 1}}, 301, 2, 300 * 25 + 2, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextPane pane = make_pane(fonts);
    for (const Step& s : c.steps) {
      for (int i = 0; i < s.times; ++i) append_text(pane, s.text, fonts);
    }
    EXPECT_EQ(pane.lines.size(), c.lines);
    EXPECT_EQ(pane.messages.size(), c.messages);
    EXPECT_EQ(pane.total_size, c.total_size);
    EXPECT_EQ(pane.message_start, c.message_start);
    EXPECT_EQ(pane.scroll, text_pane_bottom(pane));
    expect_consistent(pane);
  }
}

TEST(TextPane, EvictionKeepsTheScrolledBackViewInRange) {
  gfx::FontSet fonts;
  TextPane pane = make_pane(fonts);
  for (int i = 0; i < 1023; ++i) append_text(pane, "a", fonts);
  // Without a new scroll value the view would point at other text once the oldest lines are gone.
  // The append moves it to the bottom instead: 1023 - 255 + 1 = 769 lines less 11 rows is 758.
  pane.scroll = 100;  // the player scrolled back, then a new line arrives
  append_text(pane, "b", fonts);
  EXPECT_EQ(pane.scroll, text_pane_bottom(pane));
  EXPECT_EQ(pane.lines.back().text, "b");
  EXPECT_EQ(pane.messages.front().raw, "a");
}

TEST(TextPane, TypewriterAtEachSpeed) {
  struct Case {
    const char* name;
    std::uint8_t speed;
    std::vector<std::int32_t> reveal;  // after 0, 1, 2, ... ticks
    std::size_t revealed_from;         // ticks after which the text counts as shown
  };
  // The count stops at the message's length instead of passing it: at speed 2 the steps are 2, 4,
  // 5, not 6. At speed 255 the value stays -1 through the ticks and counts as revealed from the
  // start.
  const Case cases[] = {
      {"slow", 1, {0, 1, 2, 3, 4, 5, 5}, 5},
      {"med", 2, {0, 2, 4, 5, 5}, 3},
      {"fast", 3, {0, 3, 5, 5}, 2},
      {"max", 255, {-1, -1, -1}, 0},
  };
  gfx::FontSet fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextPane pane = make_pane(fonts, c.speed);
    append_text(pane, "earlier text is not counted", fonts);
    reveal_all_text(pane);
    // The line break is not a character to type, so the count is 2 + 3 = 5. At speeds 1 to 3 the
    // expected 0 before the first tick also shows that an append restarts a reveal that had
    // already finished.
    append_text(pane, "ab\ncde", fonts);  // five characters over two lines
    EXPECT_EQ(newest_message_chars(pane), 5u);
    // The checks come before the tick, so index t holds the state after exactly t ticks.
    for (std::size_t t = 0; t < c.reveal.size(); ++t) {
      EXPECT_EQ(pane.reveal, c.reveal[t]) << "after " << t << " ticks";
      EXPECT_EQ(is_text_revealed(pane), t >= c.revealed_from) << "after " << t << " ticks";
      tick_typewriter(pane);
    }
  }
}

TEST(TextPane, RevealAllShowsAtLeast9999Characters) {
  gfx::FontSet fonts;
  TextPane pane = make_pane(fonts, 1);
  reveal_all_text(pane);
  EXPECT_EQ(pane.reveal, 9999);
  EXPECT_TRUE(is_text_revealed(pane));

  std::string huge;  // 500 lines of 24 characters
  for (int i = 0; i < 500; ++i) huge += std::string(24, 'x') + "\n";
  huge.pop_back();
  append_text(pane, huge, fonts);
  EXPECT_EQ(pane.reveal, 0);
  reveal_all_text(pane);
  // The reveal becomes the larger of 9999 and the newest message's length, here 500 * 24 = 12000.
  // A fixed 9999 would leave the last 2001 characters untyped.
  EXPECT_EQ(pane.reveal, 12000);
  EXPECT_TRUE(is_text_revealed(pane));
}

TEST(TextPane, SettingsChangeSizeAndSpeed) {
  gfx::FontSet fonts;
  TextPane pane = make_pane(fonts, 1);
  for (int i = 0; i < 30; ++i) append_text(pane, "line", fonts);
  EXPECT_EQ(pane.scroll, 19u);
  set_text_pane_font_size(pane, fonts, 6);  // rows 19: the bottom moves up to 11
  EXPECT_EQ(pane.font_size, 6);
  EXPECT_EQ(pane.line_height, 9);
  EXPECT_EQ(pane.rows, 19u);
  EXPECT_EQ(pane.scroll, 11u);
  EXPECT_EQ(pane.lines.front().text, "line");  // not wrapped again
  set_text_pane_font_size(pane, fonts, 99);
  EXPECT_EQ(pane.font_size, 24);
  EXPECT_EQ(pane.rows, 6u);
  // A size change only pulls scroll back into range and does not follow the bottom. With 6 rows
  // the bottom is 30 - 6 = 24, so 11 is still valid and stays.
  EXPECT_EQ(pane.scroll, 11u);

  EXPECT_EQ(pane.reveal, 0);
  set_text_pane_speed(pane, 3);
  EXPECT_EQ(pane.chars_per_tick, 3);
  // Changing the speed shows the current text in full instead of typing it again; the new speed
  // takes effect with the next append.
  EXPECT_EQ(pane.reveal, 9999);
  set_text_pane_speed(pane, 255);
  EXPECT_EQ(pane.chars_per_tick, -1);
  append_text(pane, "next", fonts);
  EXPECT_EQ(pane.reveal, -1);
}

TEST(TextPane, ClearingDropsEverything) {
  gfx::FontSet fonts;
  TextPane pane = make_pane(fonts, 2);
  for (int i = 0; i < 30; ++i) append_text(pane, "line", fonts);
  // Leaves a drag in progress, so that clearing has to reset it. Leftover velocity would otherwise
  // scroll the next text without a touch.
  pane.dragging = true;
  pane.drag_accum = 3;
  pane.drag_velocity = 4;
  clear_text_pane(pane);
  EXPECT_TRUE(pane.lines.empty());
  EXPECT_TRUE(pane.messages.empty());
  EXPECT_EQ(pane.total_size, 0u);
  EXPECT_EQ(pane.message_start, 0u);
  EXPECT_EQ(pane.scroll, 0u);
  EXPECT_EQ(pane.reveal, 0);
  EXPECT_FALSE(pane.dragging);
  EXPECT_EQ(pane.drag_accum, 0);
  EXPECT_EQ(pane.drag_velocity, 0);
}

TEST(TextPane, ScrollingByKeys) {
  struct Case {
    std::uint64_t from;
    InputState input;
    std::uint64_t to;
  };
  // Left and Right move by a page of 11 rows and stop at the ends: 15 goes to 4, while 5 goes to 0
  // and 10 to 19. Pressed and repeating keys both count, but a key that is merely held does not.
  // When several directions arrive together one wins, Up before Down and Down before the page
  // keys, so the moves never add up.
  const Case cases[] = {
      {0, keys_pressed(kKeyUp), 0},
      {5, keys_pressed(kKeyUp), 4},
      {19, keys_pressed(kKeyDown), 19},
      {18, keys_pressed(kKeyDown), 19},
      {15, keys_pressed(kKeyLeft), 4},
      {5, keys_pressed(kKeyLeft), 0},
      {2, keys_pressed(kKeyRight), 13},
      {10, keys_pressed(kKeyRight), 19},
      {10, InputState{false, 0, 0, 0, kKeyUp, kKeyUp}, 9},      // a repeating direction
      {10, InputState{false, 0, 0, 0, kKeyDown, 0}, 10},        // held only
      {10, keys_pressed(kKeyUp | kKeyDown), 9},                 // first match only
      {10, keys_pressed(kKeyDown | kKeyLeft | kKeyRight), 11},  //
      {10, keys_pressed(kKeyA | kKeyB), 10},
  };
  gfx::FontSet fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from << " keys " << c.input.pressed);
    TextPane pane = make_pane(fonts);
    for (int i = 0; i < 30; ++i) append_text(pane, "line", fonts);
    ASSERT_EQ(text_pane_bottom(pane), 19u);
    pane.scroll = c.from;
    // A direction key has to stop a coast, so those cases start with velocity 30 and expect 0. The
    // others start at 0, because a coast running in the same call could move the view by itself.
    pane.drag_velocity = (c.input.pressed | c.input.repeat) & kDirectionKeys ? 30 : 0;
    handle_backlog_input(pane, c.input);
    EXPECT_EQ(pane.scroll, c.to);
    EXPECT_EQ(pane.drag_velocity, 0);
  }
}

TEST(TextPane, ScrollingTheBacklogStaysWithinItsPagesAndKeepsTheInertia) {
  struct Case {
    std::uint64_t from;
    BacklogScroll move;
    std::uint64_t to;
  };
  const Case cases[] = {
      {0, BacklogScroll::LineUp, 0},     {5, BacklogScroll::LineUp, 4},
      {19, BacklogScroll::LineDown, 19}, {7, BacklogScroll::LineDown, 8},
      {15, BacklogScroll::PageUp, 4},    {5, BacklogScroll::PageUp, 0},
      {2, BacklogScroll::PageDown, 13},  {10, BacklogScroll::PageDown, 19},
  };
  gfx::FontSet fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from);
    TextPane pane = make_pane(fonts);
    for (int i = 0; i < 30; ++i) append_text(pane, "line", fonts);
    pane.scroll = c.from;
    pane.drag_velocity = 30;
    scroll_backlog(pane, c.move);
    // Unlike a key passed to handle_backlog_input, a direct scroll_backlog call leaves the
    // velocity alone, so a coast in progress carries on from the new position.
    EXPECT_EQ(pane.scroll, c.to);
    EXPECT_EQ(pane.drag_velocity, 30);
  }
}

TEST(TextPane, TouchDragScrollsByWholeLinesAndCoasts) {
  struct Step {
    InputState input;
    std::uint64_t scroll;
    std::int32_t accum;
    std::int32_t velocity;
    bool dragging;
  };
  const InputState none{};
  struct Case {
    const char* name;
    std::uint64_t from;
    std::vector<Step> steps;
  };
  // The steps of a case run on one pane, so a row depends on those before it. Positive accum and
  // velocity mean the finger moves up and the view goes to newer lines. A jump of 57 pixels adds
  // nothing, yet the finger's position is taken over: the next move is measured from 40 to 26. At
  // either end the velocity drops to 0 and the following step clears the leftover accum, as 29
  // becomes 0 at the bottom. A drag needs both a valid point on the 256 x 192 screen and the touch
  // key held; the point 0, 0 counts as no touch.
  const Case cases[] = {
      {"finger up: small moves gather, a big jump is ignored, release coasts",
       0,
       {
           {touch_at(100, 100, true), 0, 0, 0, true},
           {touch_at(100, 97, false), 0, 5, 1, true},  // 3 pixels: no line yet
           {touch_at(100, 97, false), 0, 5, 0, true},
           {touch_at(100, 40, false), 0, 5, 0, true},    // 57 pixels at once
           {touch_at(100, 26, false), 1, 12, 11, true},  // 14: a whole line with 5 before
           {none, 1, 21, 8, false},
           {none, 2, 7, 6, false},
           {none, 2, 12, 4, false},
           {none, 2, 15, 2, false},
           {none, 3, 1, 0, false},
           {none, 3, 1, 0, false},
       }},
      {"finger down: towards older lines, stops at the top",
       2,
       {
           {touch_at(50, 50, true), 2, 0, 0, true},
           {touch_at(50, 70, false), 1, -18, -17, true},
           {touch_at(50, 70, false), 0, -15, 0, true},
           {none, 0, 0, 0, false},
       }},
      {"a coast stops at the bottom",
       17,
       {
           {touch_at(50, 100, true), 17, 0, 0, true},
           {touch_at(50, 60, false), 18, 35, 34, true},
           {none, 19, 29, 0, false},
           {none, 19, 0, 0, false},
       }},
      {"touches outside the pane only follow the finger",
       5,
       {
           {touch_at(100, 180, true), 5, 0, 0, true},
           {touch_at(100, 185, false), 5, 0, 0, true},
           {touch_at(255, 191, false), 5, 0, 0, true},
       }},
      {"no valid point ends the drag",
       5,
       {
           {touch_at(100, 100, true), 5, 0, 0, true},
           {touch_at(0, 0, false), 5, 0, 0, false},
           {touch_at(100, 100, false), 5, 0, 0, true},
           {touch_at(100, 192, false), 5, 0, 0, false},
           {touch_at(256, 10, false), 5, 0, 0, false},
           {touch_at(-1, 10, false), 5, 0, 0, false},
           {InputState{false, 100, 100, 0, kKeyTouch, 0}, 5, 0, 0, false},
           {InputState{true, 100, 100, 0, 0, 0}, 5, 0, 0, false},
       }},
  };
  gfx::FontSet fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextPane pane = make_pane(fonts);
    for (int i = 0; i < 30; ++i) append_text(pane, "line", fonts);
    pane.scroll = c.from;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      handle_backlog_input(pane, s.input);
      EXPECT_EQ(pane.scroll, s.scroll) << "step " << i;
      EXPECT_EQ(pane.drag_accum, s.accum) << "step " << i;
      EXPECT_EQ(pane.drag_velocity, s.velocity) << "step " << i;
      EXPECT_EQ(pane.dragging, s.dragging) << "step " << i;
    }
  }
}

TEST(TextPane, RecentMessagesLeaveOutTheNewestAndEmptyBodies) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::size_t n;
    std::vector<RecentMessage> want;
  };
  // The newest message is left out even when it is the only one. Text of spaces alone has an empty
  // body after trimming and is skipped as well. With n = 2 the result is c then d: the latest ones
  // before the newest, still in oldest-first order.
  const Case cases[] = {
      {"none", {}, 10, {}},
      {"one message is the newest", {"Alice: Hi"}, 10, {}},
      {"an older empty body gives nothing", {"", "Bob: newest"}, 10, {}},
      {"oldest first, speakers kept",
       {"Alice: Hi", "", "   ", "Plain words", "newest"},
       10,
       {{"Alice", "Hi"}, {std::nullopt, "Plain words"}}},
      {"the last n", {"a", "b", "c", "d", "newest"}, 2, {{std::nullopt, "c"}, {std::nullopt, "d"}}},
      {"n zero", {"a", "b", "c"}, 0, {}},
  };
  gfx::FontSet fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextPane pane = make_pane(fonts);
    for (const std::string& t : c.texts) append_text(pane, t, fonts);
    EXPECT_EQ(recent_messages(pane, c.n), c.want);
  }
}

// ---- Drawing with the built-in font -----------------------------------------------------------

constexpr std::uint32_t kOutside = 0xFF00FF00;  // where the pane must not draw

gfx::Surface blank() { return gfx::surface_new_filled(256, 192, kOutside); }

gfx::Surface expected_background() {
  gfx::Surface s = blank();
  // The pane covers the top 176 of 192 rows. The lower 16 keep the outside colour, so a draw that
  // runs past the pane shows up as a difference.
  for (std::uint32_t y = 0; y < 176; ++y) {
    for (std::uint32_t x = 0; x < 256; ++x) s.pixels[y * 256 + x] = kBg;
  }
  return s;
}

// A margin of 4 pixels on both sides leaves 256 - 8 = 248 for text. Eleven rows end at 165, so the
// last 11 pixel rows of the pane are plain background.
gfx::Rect row_clip(int k) { return {4, 15 * k, 248, 15}; }

TEST(TextPaneDrawing, OlderLinesWholeAndTheNewestMessageTypedOut) {
  gfx::FontSet fonts;
  TextPane pane = make_pane(fonts, 1);
  append_text(pane, "Older line", fonts);
  append_text(pane, "Alice: Newest words", fonts);
  // Seven ticks at speed 1 type "Alice: ", as the colon and the space count as characters. The
  // older line is whole from the start because the typewriter covers the newest message alone.
  for (int i = 0; i < 7; ++i) tick_typewriter(pane);

  gfx::Surface got = blank();
  draw_text_pane_plain(pane, got, fonts, nullptr);
  gfx::Surface want = expected_background();
  paint_builtin_text(want, row_clip(0), "Older line", kText, 12);
  paint_builtin_text(want, row_clip(1), "Alice: Newest words", kActive, 12, 7);
  EXPECT_EQ(first_difference(got, want), "");

  reveal_all_text(pane);
  draw_text_pane_plain(pane, got, fonts, nullptr);
  paint_builtin_text(want, row_clip(1), "Alice: Newest words", kActive, 12);
  EXPECT_EQ(first_difference(got, want), "");
}

TEST(TextPaneDrawing, TheTypewriterCountsTheNewestLinesAboveTheWindow) {
  gfx::FontSet fonts;
  TextPane pane = make_pane(fonts, 1);
  std::string text;  // 14 lines of "abc": the first 3 lie above the 11 rows
  for (int i = 0; i < 14; ++i) text += i ? "\nabc" : "abc";
  append_text(pane, text, fonts);
  ASSERT_EQ(pane.scroll, 3u);
  // The 3 hidden lines use up 9 of the 10 characters, leaving the first letter of row 0. Counting
  // from the top of the window would wrongly show three full rows and one letter more.
  for (int i = 0; i < 10; ++i) tick_typewriter(pane);  // 9 characters above, 1 in view

  gfx::Surface got = blank();
  draw_text_pane_plain(pane, got, fonts, nullptr);
  gfx::Surface want = expected_background();
  paint_builtin_text(want, row_clip(0), "abc", kActive, 12, 1);
  EXPECT_EQ(first_difference(got, want), "");
}

// The pane scrolled back: 30 one-line messages, the view at line 5 (bottom 19).
TextPane scrolled_back_pane(gfx::FontSet& fonts) {
  TextPane pane = make_pane(fonts, 255);
  for (int i = 0; i < 30; ++i) append_text(pane, "Line " + std::to_string(i), fonts);
  pane.scroll = 5;
  return pane;
}

gfx::Surface expected_scrolled_back_text() {
  gfx::Surface want = expected_background();
  for (int k = 0; k < 11; ++k) {
    paint_builtin_text(want, row_clip(k), "Line " + std::to_string(5 + k),
                       5 + k == 29 ? kActive : kText, 12);
  }
  return want;
}

// The surface blend rule for one pixel of a translucent fill over an opaque one: each channel
// d + (((s - d) * a + 128) >> 8), the result opaque.
std::uint32_t surface_blend(std::uint32_t d, std::uint32_t s) {
  const std::int32_t a = static_cast<std::int32_t>(s >> 24);
  std::uint32_t out = 0xFF000000u;
  // Channels are worked out as signed numbers because s - d may be negative. For d = 0x10, s =
  // 0x50 and a = 0xA0: 64 * 160 + 128 = 10368, shifted right by 8 gives 40, and 16 + 40 = 56.
  for (int shift = 0; shift < 24; shift += 8) {
    const auto sc = static_cast<std::int32_t>((s >> shift) & 0xFF);
    const auto dc = static_cast<std::int32_t>((d >> shift) & 0xFF);
    out |= static_cast<std::uint32_t>(dc + (((sc - dc) * a + 128) >> 8)) << shift;
  }
  return out;
}

TEST(TextPaneDrawing, PlainScrollbarWhileScrolledBack) {
  gfx::FontSet fonts;
  const TextPane pane = scrolled_back_pane(fonts);
  gfx::Surface got = blank();
  draw_text_pane_plain(pane, got, fonts, nullptr);

  gfx::Surface want = expected_scrolled_back_text();
  // The thumb is 16 high, so its top can travel 176 - 16 = 160 pixels, shared out over the 19
  // scroll positions. The division rounds down: 800 / 19 gives 42.
  const std::uint32_t thumb_top = 160 * 5 / 19;  // 42
  for (std::uint32_t y = 0; y < 176; ++y) {
    for (std::uint32_t x : {0u, 1u, 2u, 3u, 252u, 253u, 254u, 255u}) {
      std::uint32_t& p = want.pixels[y * 256 + x];
      p = surface_blend(p, 0xa0605050);
      // The thumb is blended over the track, not over the bare background, so the order of the two
      // blends matters. In the low channel 16 becomes 56 under the track and then 171 under the
      // thumb.
      if (y >= thumb_top && y < thumb_top + 16) p = surface_blend(p, 0xdce6c8be);
    }
  }
  EXPECT_EQ(first_difference(got, want), "");

  // At the bottom there is no scrollbar.
  TextPane at_bottom = pane;
  at_bottom.scroll = 19;
  gfx::Surface plain = blank();
  draw_text_pane_plain(at_bottom, plain, fonts, nullptr);
  EXPECT_EQ(plain.pixels[100 * 256 + 1], kBg);
  EXPECT_EQ(plain.pixels[100 * 256 + 254], kBg);
}

// An opaque texture whose every pixel tells where it came from.
gfx::Surface coded_texture() {
  gfx::Surface t = gfx::surface_new_filled(256, 64, 0);
  for (std::uint32_t y = 0; y < 64; ++y) {
    // Column and row go into separate bytes, so no two pixels are equal and a tile taken from the
    // wrong place or shifted by one pixel is noticed.
    for (std::uint32_t x = 0; x < 256; ++x) t.pixels[y * 256 + x] = 0xFF000000u | x << 8 | y;
  }
  return t;
}

TEST(TextPaneDrawing, TexturedScrollbarTilesBothEdges) {
  gfx::FontSet fonts;
  const TextPane pane = scrolled_back_pane(fonts);
  const gfx::Surface texture = coded_texture();
  gfx::Surface got = blank();
  draw_text_pane_plain(pane, got, fonts, &texture);

  gfx::Surface want = expected_scrolled_back_text();
  const std::uint32_t thumb_top = 42;
  for (std::uint32_t y = 0; y < 176; ++y) {
    const bool thumb = y >= thumb_top && y < thumb_top + 16;
    // The track repeats texture rows 32 to 47, counted from the top of the pane. The thumb uses
    // rows 48 to 63, counted from its own top, so pane row 42 shows texture row 48.
    const std::uint32_t ty = thumb ? 48 + (y - thumb_top) : 32 + y % 16;
    for (std::uint32_t dx = 0; dx < 8; ++dx) {
      // The textured bar is 8 pixels wide and text starts at x = 4, so it covers the first columns
      // of the glyphs. It has to be copied after the text is painted, or those columns would come
      // out wrong.
      want.pixels[y * 256 + dx] = texture.pixels[ty * 256 + 240 + dx];
      want.pixels[y * 256 + 248 + dx] = texture.pixels[ty * 256 + 248 + dx];
    }
  }
  EXPECT_EQ(first_difference(got, want), "");
}

TEST(TextPaneDrawing, DrawsOnlyWhatFitsASmallSurface) {
  gfx::FontSet fonts;
  const TextPane pane = scrolled_back_pane(fonts);
  gfx::Surface small = gfx::surface_new_filled(40, 20, kOutside);
  draw_text_pane_plain(pane, small, fonts, nullptr);
  // A surface without pixels has nothing to compare; the call just has to return without touching
  // memory.
  gfx::Surface none;
  draw_text_pane_plain(pane, none, fonts, nullptr);
  // Row 14 is the last of the first text row, below its glyphs, so the background shows. Row 19
  // lies in the second text row, where x = 39 falls inside the "e" that starts at 4 + 3 * 10 = 34.
  // Text is therefore cut at the surface's edge and not dropped as a whole.
  EXPECT_EQ(small.pixels[14 * 40 + 39], kBg);
  EXPECT_EQ(small.pixels[19 * 40 + 39], kText);
}

}  // namespace
}  // namespace mirn::session
