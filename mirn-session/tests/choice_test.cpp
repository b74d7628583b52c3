/*
 * Checks the choice list from installing options through keys, touch, scrolling and resizing to
 * the drawn pixels. The lists use empty font sets, so wrapping and row heights are fixed and the
 * expected numbers can be worked out by hand. Behaviour is mostly tested with tables of cases,
 * each on a freshly made list because input changes selection, scroll and the active flag. The
 * drawing tests build the wanted surface separately and compare it with the drawn one through
 * first_difference.
 */
#include "mirn/session/choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_test_util.hpp"

namespace mirn::session {
namespace {

using testing::first_difference;
using testing::keys_pressed;
using testing::paint_builtin_text;
using testing::touch_at;

// Empty font sets draw the built-in font: at size 12 a row is 15 pixels, 11 rows are visible
// and an option line holds up to 21 characters (216 pixels).
constexpr std::uint32_t kBg = 0xFF201008;
constexpr std::uint32_t kText = 0xFFC0C0C0;
constexpr std::uint32_t kActive = 0xFF40E0FF;

ChoiceList make_list(gfx::FontSet& fonts, const std::vector<std::string>& options,
                     std::uint8_t size = 12) {
  ChoiceList list = create_choice_list(fonts, size);
  set_choice_options(list, options, fonts, size, kText);
  return list;
}

// Labels count from 1 while indexes count from 0: index 3 is "Option 4". With kTwoLines as tail
// the 21 x's fill a line alone, so each label wraps at the space before them.
std::vector<std::string> numbered(int n, const std::string& tail = "") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("Option " + std::to_string(i + 1) + tail);
  return out;
}

// Twelve options of two lines each: option k holds lines 2k and 2k + 1.
const std::string kTwoLines = " xxxxxxxxxxxxxxxxxxxxx";

TEST(ChoiceList, InstallingOptions) {
  gfx::FontSet fonts;
  // Size 40 is limited to 24. Six rows of 27 pixels take 162 of the 176; a seventh would need 189.
  const ChoiceList fresh = create_choice_list(fonts, 40);
  EXPECT_FALSE(fresh.active);
  EXPECT_EQ(fresh.font_size, 24);
  EXPECT_EQ(fresh.line_height, 27);
  EXPECT_EQ(fresh.rows, 6u);
  EXPECT_EQ(fresh.rect.h, 176u);

  ChoiceList list =
      make_list(fonts, {"Yes", "No way", "A much longer option that wraps onto three lines"});
  EXPECT_TRUE(list.active);
  EXPECT_EQ(list.selected, 0u);
  EXPECT_EQ(list.line_starts, (std::vector<std::uint64_t>{0, 1, 2}));
  ASSERT_EQ(list.lines.size(), 5u);
  const char* texts[] = {"Yes", "No way", "A much longer option", "that wraps onto three", "lines"};
  const std::uint64_t owners[] = {0, 1, 2, 2, 2};
  // False marks continuation lines, which the drawing tests expect further to the right.
  const bool firsts[] = {true, true, true, false, false};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list.lines[i].text, texts[i]);
    EXPECT_EQ(list.lines[i].option, owners[i]);
    EXPECT_EQ(list.lines[i].first, firsts[i]);
    EXPECT_EQ(list.lines[i].colour, kText);
    EXPECT_LE(list.lines[i].width, 216u);
  }

  // An empty list of options closes the choice, and A then gives the default answer, nothing
  // chosen.
  set_choice_options(list, {}, fonts, 12, kText);
  EXPECT_FALSE(list.active);
  EXPECT_TRUE(list.options.empty());
  EXPECT_TRUE(list.lines.empty());
  EXPECT_EQ(handle_choice_input(list, keys_pressed(kKeyA)), ChoiceAnswer{});

  // An empty option still takes one (empty) line.
  list = make_list(fonts, {"", "b"});
  EXPECT_EQ(list.lines.size(), 2u);
  EXPECT_EQ(list.line_starts[1], 1u);
}

TEST(ChoiceList, FortyOptionsKeepTheFirst32) {
  gfx::FontSet fonts;
  ChoiceList list = make_list(fonts, numbered(40));
  EXPECT_EQ(list.options.size(), 32u);
  EXPECT_EQ(list.options.back(), "Option 32");
  EXPECT_EQ(list.lines.size(), 32u);
  // Right jumps to the last option kept, index 31. Answers count from 1, hence 32, and answering
  // closes the list.
  handle_choice_input(list, keys_pressed(kKeyRight));
  EXPECT_EQ(handle_choice_input(list, keys_pressed(kKeyA)), (ChoiceAnswer{true, 32}));
  EXPECT_FALSE(list.active);
}

TEST(ChoiceList, NavigationByKeys) {
  // The fields from and to are indexes from 0, while the number in answer counts from 1.
  struct Case {
    std::uint64_t from;
    InputState input;
    std::uint64_t to;
    ChoiceAnswer answer;
  };
  // Up on the first option and Down on the last stay put; there is no wrapping. In the rows with a
  // spelled out InputState the fourth value is pressed, the fifth held, and the sixth lets a held
  // Down move again. Down with A moves first, so from 2 the answer is 4. The last row shows that a
  // held L blocks both keys.
  const Case cases[] = {
      {0, keys_pressed(kKeyUp), 0, {}},
      {4, keys_pressed(kKeyDown), 4, {}},
      {2, keys_pressed(kKeyUp), 1, {}},
      {2, keys_pressed(kKeyDown), 3, {}},
      {2, keys_pressed(kKeyLeft), 0, {}},
      {2, keys_pressed(kKeyRight), 4, {}},
      {0, keys_pressed(kKeyUp | kKeyDown), 0, {}},  // first match only
      {2, InputState{false, 0, 0, 0, kKeyDown, kKeyDown}, 3, {}},
      {2, InputState{false, 0, 0, 0, kKeyDown, 0}, 2, {}},
      {2, keys_pressed(kKeyA), 2, {true, 3}},
      {2, keys_pressed(kKeyDown | kKeyA), 3, {true, 4}},
      {0, InputState{false, 0, 0, 0, kKeyA, 0}, 0, {}},  // A held, not pressed
      {2, InputState{false, 0, 0, kKeyA | kKeyDown, kKeyA | kKeyDown | kKeyL, 0}, 2, {}},
  };
  gfx::FontSet fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from << " pressed " << c.input.pressed
                                      << " held " << c.input.held);
    ChoiceList list = make_list(fonts, numbered(5));
    select_choice(list, c.from);
    EXPECT_EQ(handle_choice_input(list, c.input), c.answer);
    EXPECT_EQ(list.selected, c.to);
    // The list stays open until an answer is given.
    EXPECT_EQ(list.active, !c.answer.chosen);
  }
}

TEST(ChoiceList, SelectingScrollsJustEnough) {
  struct Case {
    std::uint64_t scroll_before;
    std::uint64_t select;
    std::uint64_t selected;
    std::uint64_t scroll;
  };
  const Case cases[] = {
      {0, 6, 6, 3},     // lines 12, 13: 13 becomes the last visible row
      {0, 5, 5, 1},     // lines 10, 11
      {0, 4, 4, 0},     // lines 8, 9 already visible
      {3, 1, 1, 2},     // line 2 above the window comes to the top
      {5, 11, 11, 13},  // the bottom
      {5, 99, 11, 13},  // beyond the options: the last one
      {13, 0, 0, 0},
  };
  gfx::FontSet fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "select " << c.select << " from scroll " << c.scroll_before);
    ChoiceList list = make_list(fonts, numbered(12, kTwoLines));
    ASSERT_EQ(list.lines.size(), 24u);
    // Set directly, so the window can start away from the selected option, which is still 0.
    list.scroll = c.scroll_before;
    select_choice(list, c.select);
    EXPECT_EQ(list.selected, c.selected);
    EXPECT_EQ(list.scroll, c.scroll);
  }
  // With no options there is no last one to fall back to; the selection must stay 0.
  ChoiceList empty = create_choice_list(fonts, 12);
  select_choice(empty, 3);
  EXPECT_EQ(empty.selected, 0u);
}

TEST(ChoiceList, ATouchSelectsTheOptionUnderIt) {
  struct Case {
    const char* name;
    std::uint64_t scroll;
    InputState input;
    std::uint64_t selected;
    std::uint64_t scroll_after;
  };
  const Case cases[] = {
      {"row 2", 0, touch_at(100, 35, false), 1, 0},
      {"a new touch on row 4", 0, touch_at(10, 60, true), 2, 0},
      {"the row's second line", 0, touch_at(255, 15, false), 0, 0},
      {"scrolled: row 0 is line 3", 3, touch_at(100, 5, false), 1, 2},
      {"below the list", 0, touch_at(100, 176, false), 0, 0},
      {"beyond the screen", 0, touch_at(100, 192, false), 0, 0},
      {"at 0,0", 0, touch_at(0, 0, false), 0, 0},
      {"x 0 is a point", 0, touch_at(0, 35, false), 1, 0},
      {"not touching", 0, InputState{false, 100, 20, 0, kKeyTouch, 0}, 0, 0},
      {"no touch bit", 0, InputState{true, 100, 20, 0, 0, 0}, 0, 0},
  };
  gfx::FontSet fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoiceList list = make_list(fonts, numbered(12, kTwoLines));
    list.scroll = c.scroll;
    // A touch alone moves the selection but never answers in these cases.
    EXPECT_EQ(handle_choice_input(list, c.input), ChoiceAnswer{});
    EXPECT_EQ(list.selected, c.selected);
    EXPECT_EQ(list.scroll, c.scroll_after);
  }

  // A row beyond the last line selects nothing; A in the same step answers with the touch's.
  ChoiceList list = make_list(fonts, numbered(5));
  select_choice(list, 3);
  // Five single-line options fill rows 0 to 4, and y 100 is row 6.
  handle_choice_input(list, touch_at(100, 100, false));
  EXPECT_EQ(list.selected, 3u);
  InputState both = touch_at(100, 20, false);
  // Added with |= to keep the touch bits. y 20 is row 1, so option 1 is selected before A is
  // handled and the answer is 2.
  both.pressed |= kKeyA;
  EXPECT_EQ(handle_choice_input(list, both), (ChoiceAnswer{true, 2}));
}

TEST(ChoiceList, FontSizeChangeKeepsTheSelection) {
  gfx::FontSet fonts;
  ChoiceList list = make_list(fonts, numbered(12, kTwoLines));
  select_choice(list, 7);
  set_choice_font_size(list, fonts, 24, kText);
  EXPECT_TRUE(list.active);
  EXPECT_EQ(list.font_size, 24);
  EXPECT_EQ(list.line_height, 27);
  EXPECT_EQ(list.rows, 6u);
  EXPECT_EQ(list.options.size(), 12u);
  EXPECT_EQ(list.selected, 7u);
  // Option 7 now wraps into more lines; its last line is the last visible row.
  const std::uint64_t end = list.line_starts[8];
  EXPECT_EQ(list.scroll, end - list.rows);

  ChoiceList closed = create_choice_list(fonts, 12);
  // Size 3 is raised to 6. A closed list still takes the new metrics but gets no lines; 19 whole
  // rows in 176 pixels mean a line height of 9.
  set_choice_font_size(closed, fonts, 3, kText);
  EXPECT_EQ(closed.font_size, 6);
  EXPECT_EQ(closed.rows, 19u);
  EXPECT_TRUE(closed.lines.empty());
}

TEST(ChoiceList, ClearingCloses) {
  gfx::FontSet fonts;
  ChoiceList list = make_list(fonts, numbered(12, kTwoLines));
  select_choice(list, 9);
  clear_choice_list(list);
  EXPECT_FALSE(list.active);
  EXPECT_TRUE(list.options.empty());
  EXPECT_TRUE(list.lines.empty());
  EXPECT_TRUE(list.line_starts.empty());
  EXPECT_EQ(list.selected, 0u);
  EXPECT_EQ(list.scroll, 0u);
}

// ---- Drawing with the built-in font -----------------------------------------------------------

constexpr std::uint32_t kOutside = 0xFF00FF00;

// The 16 rows under the list keep kOutside, so drawing past its bottom edge shows up as a
// difference.
gfx::Surface expected_background() {
  gfx::Surface s = gfx::surface_new_filled(256, 192, kOutside);
  for (std::uint32_t i = 0; i < 256 * 176; ++i) s.pixels[i] = kBg;
  return s;
}

const std::vector<std::string> kThree = {"Yes", "No way",
                                         "A much longer option that wraps onto three lines"};

// Paints the five wrapped lines of kThree. First lines start at x 20 and continuation lines at 36,
// where 216 pixels still end at 252 of 256. Every line of the selected option takes the active
// colour, not only its first.
void paint_three(gfx::Surface& want, std::uint64_t selected) {
  const char* texts[] = {"Yes", "No way", "A much longer option", "that wraps onto three", "lines"};
  const std::uint64_t owners[] = {0, 1, 2, 2, 2};
  const int xs[] = {20, 20, 20, 36, 36};
  for (int i = 0; i < 5; ++i) {
    paint_builtin_text(want, {xs[i], 15 * i, 216, 15}, texts[i],
                       owners[i] == selected ? kActive : kText, 12);
  }
}

TEST(ChoiceListDrawing, LinesIndentedAndTheDrawnCursor) {
  gfx::FontSet fonts;
  ChoiceList list = make_list(fonts, kThree);
  select_choice(list, 2);
  gfx::Surface got = gfx::surface_new_filled(256, 192, kOutside);
  draw_choice_list_plain(list, got, fonts, kBg, kText, kActive, nullptr);

  gfx::Surface want = expected_background();
  paint_three(want, 2);
  const int widths[] = {1, 3, 5, 7, 9, 7, 5, 3, 1};
  for (int row = 0; row < 9; ++row) {
    for (int dx = 0; dx < widths[row]; ++dx) want.pixels[(30 + 2 + row) * 256 + 4 + dx] = kActive;
  }
  EXPECT_EQ(first_difference(got, want), "");
}

TEST(ChoiceListDrawing, TexturedCursor) {
  gfx::FontSet fonts;
  gfx::Surface texture = gfx::surface_new_filled(64, 64, 0);
  for (std::uint32_t y = 0; y < 64; ++y) {
    // Each pixel encodes its own x and y, so a cursor copied from the wrong place or shifted by
    // one pixel gives other colours.
    for (std::uint32_t x = 0; x < 64; ++x) texture.pixels[y * 64 + x] = 0xFF000000u | x << 8 | y;
  }
  for (std::uint64_t selected : {0u, 1u}) {
    SCOPED_TRACE(selected);
    ChoiceList list = make_list(fonts, kThree);
    select_choice(list, selected);
    gfx::Surface got = gfx::surface_new_filled(256, 192, kOutside);
    draw_choice_list_plain(list, got, fonts, kBg, kText, kActive, &texture);

    gfx::Surface want = expected_background();
    paint_three(want, selected);
    // The 16 pixel cursor starts two pixels above its 15 pixel row: at -2 for option 0 and at 13
    // for option 1.
    const int top = 15 * static_cast<int>(selected) - 2;  // may start above the surface
    for (int dy = 0; dy < 16; ++dy) {
      // Rows above the surface are skipped without shifting the picture; for option 0 the first
      // visible texture row is 48 + 2 = 50.
      if (top + dy < 0) continue;
      for (int dx = 0; dx < 16; ++dx) {
        // The cursor picture is the 16 by 16 block at x 0, y 48 of the texture.
        want.pixels[(top + dy) * 256 + dx] = texture.pixels[(48 + dy) * 64 + dx];
      }
    }
    EXPECT_EQ(first_difference(got, want), "");
  }
}

TEST(ChoiceListDrawing, OnlyTheVisibleRowsAreDrawn) {
  gfx::FontSet fonts;
  ChoiceList list = make_list(fonts, numbered(12, kTwoLines));
  select_choice(list, 11);  // scroll 13: lines 13..23
  gfx::Surface got = gfx::surface_new_filled(256, 192, kOutside);
  draw_choice_list_plain(list, got, fonts, kBg, kText, kActive, nullptr);
  gfx::Surface want = expected_background();
  for (int k = 0; k < 11; ++k) {
    const ChoiceLine& line = list.lines[13 + k];
    paint_builtin_text(want, {line.first ? 20 : 36, 15 * k, 216, 15}, line.text,
                       line.option == 11 ? kActive : kText, 12);
  }
  const int widths[] = {1, 3, 5, 7, 9, 7, 5, 3, 1};
  for (int row = 0; row < 9; ++row) {  // option 11 starts on line 22, row 9
    for (int dx = 0; dx < widths[row]; ++dx) want.pixels[(135 + 2 + row) * 256 + 4 + dx] = kActive;
  }
  EXPECT_EQ(first_difference(got, want), "");
}

}  // namespace
}  // namespace mirn::session
