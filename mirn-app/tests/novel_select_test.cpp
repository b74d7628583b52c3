/*
 * Drives the novel list and the About page, which are plain state objects worked on by free
 * functions. Input functions change the state and return an answer, draw functions paint the state
 * onto 256x192 surfaces, and the tests compare states, answers and pixels. Drawing the list also
 * loads icons and thumbnails into its state when they are first needed, so the order of draw calls
 * matters in the image tests. State carries over between calls within a test, and later
 * expectations often build on the selection an earlier call left. The last test writes pictures to
 * look at and checks a few things on the way.
 */
#include "mirn/app/novel_select.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_test_util.hpp"
#include "mirn/app/buttons.hpp"
#include "mirn/app/screen_stack.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/gfx/text/wrap.hpp"

namespace mirn::app {
namespace {

using session::InputState;
using session::KeyMask;
using testing::bitmap_ink;
using testing::expect_button;
using testing::pixel;
using testing::TempDir;
namespace fs = std::filesystem;

// Colours are packed with alpha in the top byte and red in the lowest one, so opaque red is
// 0xff0000ff.
constexpr std::uint32_t kWhite = 0xffffffff;

// The entries have no icon and no thumbnail, so drawing them shows placeholders and the expected
// pixels do not depend on image files.
std::vector<NovelEntry> novels(std::size_t n) {
  std::vector<NovelEntry> out;
  for (std::size_t i = 0; i < n; ++i) {
    NovelEntry e;
    e.folder_name = "n" + std::to_string(i);
    e.title = "Novel " + std::to_string(i);
    e.path = "/nowhere/" + e.folder_name;
    out.push_back(std::move(e));
  }
  return out;
}

// The last three members are the keys newly pressed, held and auto-repeated. A new press counts as
// held too, while hold() stands for a later frame of the same press, which highlights buttons but
// triggers nothing.
InputState press(KeyMask keys) { return {false, 0, 0, keys, keys, 0}; }
InputState hold(KeyMask keys) { return {false, 0, 0, 0, keys, 0}; }
InputState repeat(KeyMask keys) { return {false, 0, 0, 0, keys, keys}; }
// The touch key is held for as long as the touch lasts, but is in the pressed set only when the
// touch is new. Buttons need that to act once per touch.
InputState touch(std::int32_t x, std::int32_t y, bool fresh) {
  return {true, x, y, fresh ? session::kKeyTouch : KeyMask{0}, session::kKeyTouch, 0};
}

constexpr NovelSelectResult kNothing{};
constexpr NovelSelectResult kOpenAbout{NovelSelectAnswer::OpenAbout, 0};
NovelSelectResult launch(std::size_t i) { return {NovelSelectAnswer::Launch, i}; }

// ---- Input ------------------------------------------------------------------------------

TEST(NovelSelectInput, DirectionKeysMoveAndScrollFiveRows) {
  // Up and Down move by one row, Left and Right by five, and the result is clamped to the list.
  // Scrolling then moves just far enough to keep the selection among the five visible rows:
  // selection 6 needs scroll 6 - 4 = 2.
  NovelSelectState s = new_novel_select(novels(7));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(novel_select_input(s, press(session::kKeyDown)), kNothing);
  EXPECT_EQ(s.selection, 6u);
  EXPECT_EQ(s.scroll, 2u) << "rows 2..6 visible";
  EXPECT_EQ(novel_select_input(s, press(session::kKeyDown)), kNothing);
  EXPECT_EQ(s.selection, 6u) << "stops at the last entry";

  struct Case {
    std::size_t from_selection, from_scroll;
    InputState input;
    std::size_t selection, scroll;
  };
  // Right from 0 gives 5 and scroll 5 - 4 = 1; Right from 4 would give 9 and stops at 6. Up from 6
  // to 5 leaves scroll at 2, since row 5 is already visible. A repeated key moves like a new
  // press, a merely held one does not. With two directions at once, Up goes before Down and Down
  // before Left.
  const Case cases[] = {
      {3, 0, press(session::kKeyLeft), 0, 0},
      {4, 0, press(session::kKeyRight), 6, 2},
      {0, 0, press(session::kKeyRight), 5, 1},
      {0, 0, press(session::kKeyUp), 0, 0},
      {6, 2, press(session::kKeyUp), 5, 2},
      {5, 2, press(session::kKeyLeft), 0, 0},
      {2, 0, repeat(session::kKeyDown), 3, 0},
      {2, 0, hold(session::kKeyDown), 2, 0},
      {2, 0, press(session::kKeyUp | session::kKeyDown), 1, 0},  // the first key acts
      {4, 0, press(session::kKeyDown | session::kKeyLeft), 5, 1},
  };
  for (const Case& c : cases) {
    // One state serves all cases, so both values are set anew to keep a case from depending on the
    // one before it.
    s.selection = c.from_selection;
    s.scroll = c.from_scroll;
    novel_select_input(s, c.input);
    EXPECT_EQ(s.selection, c.selection) << c.from_selection << " keys " << c.input.pressed;
    EXPECT_EQ(s.scroll, c.scroll) << c.from_selection << " keys " << c.input.pressed;
  }
}

TEST(NovelSelectInput, TouchesSelectRowsAndPressButtons) {
  NovelSelectState s = new_novel_select(novels(7));
  s.selection = 6;
  s.scroll = 2;
  // The row under a touch is y / 32 + scroll, here 159 / 32 + 2 = 4 + 2 = 6. Rows take x 0..239
  // and y 0..159.
  EXPECT_EQ(novel_select_input(s, touch(10, 159, true)), kNothing);
  EXPECT_EQ(s.selection, 6u) << "the fifth visible row";
  EXPECT_EQ(novel_select_input(s, touch(239, 0, false)), kNothing) << "held touches select too";
  EXPECT_EQ(s.selection, 2u);
  // Taken as a row, y 40 would select 40 / 32 + 2 = 3, so the unchanged 2 shows that the touch was
  // ignored. The same holds for x -1 below.
  EXPECT_EQ(novel_select_input(s, touch(240, 40, true)), kNothing);
  EXPECT_EQ(s.selection, 2u) << "the scroll bar is no row";
  EXPECT_EQ(novel_select_input(s, touch(0, 0, true)), kNothing);
  EXPECT_EQ(s.selection, 2u) << "0,0 is no touch";
  EXPECT_EQ(novel_select_input(s, touch(-1, 40, true)), kNothing);
  EXPECT_EQ(s.selection, 2u);

  // Play: a held touch highlights, a new one launches.
  EXPECT_EQ(novel_select_input(s, touch(150, 170, false)), kNothing);
  EXPECT_TRUE(s.play_highlight);
  EXPECT_FALSE(s.about_highlight);
  // Play covers x 144..239 and y 160..191, and this is its last pixel. The answer carries index 2
  // because of the row touched earlier.
  EXPECT_EQ(novel_select_input(s, touch(239, 191, true)), launch(2));
  EXPECT_EQ(novel_select_input(s, touch(240, 191, true)), kNothing) << "right of Play";
  // The highlights are worked out again on each input, so a touch outside the buttons clears them
  // without a separate release.
  EXPECT_FALSE(s.play_highlight);

  // About covers x 16..111 in the same bar, which leaves x 112..143 between the buttons without
  // effect.
  EXPECT_EQ(novel_select_input(s, touch(16, 160, false)), kNothing);
  EXPECT_TRUE(s.about_highlight);
  EXPECT_EQ(novel_select_input(s, touch(111, 191, true)), kOpenAbout);
  EXPECT_EQ(novel_select_input(s, touch(112, 191, true)), kNothing) << "between the buttons";
  EXPECT_FALSE(s.about_highlight);

  // A row below the list's end selects nothing.
  NovelSelectState few = new_novel_select(novels(3));
  few.selection = 1;
  // Here 100 / 32 + 0 gives row 3, but three novels end at row 2. Without the range check the
  // selection would point past the list and a later launch would return a bad index.
  EXPECT_EQ(novel_select_input(few, touch(100, 100, true)), kNothing);
  EXPECT_EQ(few.selection, 1u);
}

TEST(NovelSelectInput, AOrStartLaunchTheSelection) {
  NovelSelectState s = new_novel_select(novels(3));
  s.selection = 2;
  EXPECT_EQ(novel_select_input(s, hold(session::kKeyA)), kNothing);
  EXPECT_TRUE(s.play_highlight);
  EXPECT_EQ(novel_select_input(s, press(session::kKeyA)), launch(2));
  EXPECT_EQ(novel_select_input(s, press(session::kKeyStart)), launch(2));
  EXPECT_EQ(novel_select_input(s, press(session::kKeyB)), kNothing);
  EXPECT_FALSE(s.play_highlight);
  // A direction and A together: the move happens first.
  EXPECT_EQ(novel_select_input(s, press(session::kKeyUp | session::kKeyA)), launch(1));
}

// With no entries there is no valid index to launch. Keys and touches on Play are therefore
// answered with nothing, although Play still lights up, and the selection stays 0.
TEST(NovelSelectInput, AnEmptyListOnlyOpensAbout) {
  NovelSelectState s = new_novel_select({});
  EXPECT_EQ(novel_select_input(s, press(session::kKeyA)), kNothing);
  EXPECT_EQ(novel_select_input(s, press(session::kKeyStart)), kNothing);
  EXPECT_EQ(novel_select_input(s, press(session::kKeyDown)), kNothing);
  EXPECT_EQ(novel_select_input(s, touch(150, 170, true)), kNothing);
  EXPECT_TRUE(s.play_highlight);
  EXPECT_EQ(novel_select_input(s, touch(50, 50, true)), kNothing);
  EXPECT_EQ(s.selection, 0u);
  EXPECT_EQ(novel_select_input(s, touch(20, 170, true)), kOpenAbout);
}

TEST(AboutInput, BackClosesByKeyOrNewTouch) {
  struct Case {
    InputState input;
    bool highlight;
    bool close;
  };
  // Back covers x 80..175 and y 160..191, so 175,191 is its last pixel while 176 and y 159 miss
  // it. Holding a key or touch only lights the button; closing needs a new press. A touch at 0,0
  // is ignored, as in the list.
  const Case cases[] = {
      {hold(session::kKeyA), true, false},
      {hold(session::kKeyStart), true, false},
      {press(session::kKeyA), true, true},
      {press(session::kKeyB), true, true},
      {press(session::kKeyStart), true, true},
      {press(session::kKeyX), false, false},
      {touch(80, 160, false), true, false},
      {touch(175, 191, true), true, true},
      {touch(176, 170, true), false, false},
      {touch(100, 159, true), false, false},
      {{true, 0, 0, session::kKeyTouch, session::kKeyTouch, 0}, false, false},
  };
  for (const Case& c : cases) {
    // A new state for each case makes the highlight the result of this one input.
    AboutState about;
    EXPECT_EQ(about_input(about, c.input), c.close) << c.input.pressed << "/" << c.input.held << " "
                                                    << c.input.touch_x << "," << c.input.touch_y;
    EXPECT_EQ(about.back_highlight, c.highlight) << c.input.pressed << "/" << c.input.held << " "
                                                 << c.input.touch_x << "," << c.input.touch_y;
  }
}

TEST(NovelSelectInput, AboutOpensAndClosesWithASlide) {
  // The round trip the application makes: About pushed and popped with slides.
  gfx::Surface top_out = gfx::surface_new_filled(256, 192, 0xff000000);
  gfx::Surface bottom_out = top_out;
  GuiStack stack;
  replace_all_screens(stack, Screen{new_novel_select(novels(2))}, top_out, bottom_out);
  auto& list = std::get<NovelSelectState>(stack.screens.back().state);
  ASSERT_EQ(novel_select_input(list, touch(30, 170, true)), kOpenAbout);
  push_screen(stack, Screen{AboutState{}}, TransitionKind::Slide, top_out, bottom_out);
  // Checked before the std::get below, which throws when the screen holds another type.
  ASSERT_EQ(stack.screens.back().kind(), ScreenKind::About);
  ASSERT_TRUE(about_input(std::get<AboutState>(stack.screens.back().state), press(session::kKeyB)));
  // The slide started by the push is not advanced in between, so a pop must be accepted while that
  // slide is still pending. It then leaves a transition running in the other direction.
  ASSERT_TRUE(pop_screen(stack, TransitionKind::Slide, top_out, bottom_out));
  EXPECT_EQ(stack.screens.back().kind(), ScreenKind::NovelSelect);
  EXPECT_EQ(stack.transition->direction, kTransitionBack);
}

// ---- Plain drawing with the built-in bitmap font ---------------------------------------

struct Drawn {
  // Both screens start opaque black, a colour the plain look is not expected to show, so a part
  // that was never painted does not pass for a painted one.
  gfx::Surface top = gfx::surface_new_filled(256, 192, 0xff000000);
  gfx::Surface bottom = gfx::surface_new_filled(256, 192, 0xff000000);
};

// Checks just the pixels the glyphs cover, not the background between them. The test for empty ink
// keeps a text without glyphs from passing with nothing compared. A failed ASSERT leaves this
// helper but not the test that called it.
void expect_ink(const gfx::Surface& s, std::string_view text, std::uint32_t size, std::int32_t x,
                std::int32_t y, std::uint32_t colour) {
  const auto ink = bitmap_ink(text, size, x, y);
  ASSERT_FALSE(ink.empty());
  for (const auto& [px, py] : ink) {
    ASSERT_EQ(pixel(s, px, py), colour) << text << " at " << px << "," << py;
  }
}

// Every pixel of `rect` equal to `colour`.
void expect_fill(const gfx::Surface& s, gfx::Rect r, std::uint32_t colour) {
  // The rectangle is half open: {0, 160, 16, 32} covers x 0..15 and y 160..191. The casts keep the
  // comparison signed.
  for (std::int32_t y = r.y; y < r.y + static_cast<std::int32_t>(r.h); ++y) {
    for (std::int32_t x = r.x; x < r.x + static_cast<std::int32_t>(r.w); ++x) {
      ASSERT_EQ(pixel(s, x, y), colour) << x << "," << y;
    }
  }
}

TEST(NovelSelectDrawing, PlainLookWithoutNovels) {
  Skin skin;  // no textures, no fonts: the bitmap font
  NovelSelectState s = new_novel_select({});
  Drawn d;
  draw_novel_select(s, d.top, d.bottom, skin);

  EXPECT_EQ(pixel(d.top, 0, 0), 0xff281a14u);
  EXPECT_EQ(pixel(d.top, 30, 60), 0xff281a14u) << "no thumbnail placeholder without novels";
  expect_ink(d.top, "MIRN 1.4.9", 14, 25, 20, 0xffffb982);

  // The message's first line at size 12 in (8, 8); no rows, no scroll bar.
  gfx::FontSet none;
  // The text is wrapped here with the same empty font set, size and width as on screen, 240 being
  // 256 less 8 on both sides. Two lines of height 14 from y 8 end at y 35, which is why the flat
  // fill can be checked from y 40.
  const auto lines = gfx::wrap_text("no novels found in /mirn/novels", 240, none, 12, 0);
  ASSERT_EQ(lines.size(), 2u);
  expect_ink(d.bottom, lines[0].text, 12, 8, 8, 0xff4242ff);
  expect_fill(d.bottom, {0, 40, 256, 120}, 0xff1e1410);

  // The button bar with About and Play.
  expect_fill(d.bottom, {0, 160, 16, 32}, 0xff30221c);
  expect_fill(d.bottom, {112, 160, 32, 32}, 0xff30221c);
  expect_button(d.bottom, s.about_rect, kListButton.fill, kListButton.outline, "About", 12);
  expect_button(d.bottom, s.play_rect, kListButton.fill, kListButton.outline, "Play", 12);
}

TEST(NovelSelectDrawing, PlainLookRowsScrollBarAndHighlights) {
  Skin skin;
  NovelSelectState s = new_novel_select(novels(7));
  s.selection = 6;
  s.scroll = 2;
  s.play_highlight = true;
  Drawn d;
  draw_novel_select(s, d.top, d.bottom, skin);

  // Thumbnail placeholder.
  expect_fill(d.top, {26, 58, 98, 73}, 0xff3c2a22);
  EXPECT_EQ(pixel(d.top, 25, 57), 0xffb4876eu);
  EXPECT_EQ(pixel(d.top, 124, 131), 0xffb4876eu);
  EXPECT_EQ(pixel(d.top, 125, 132), 0xff281a14u);

  // Rows 2..6: even, odd, even, odd, selected; each with an icon placeholder and its title.
  const std::uint32_t fills[] = {0xff2a1e1a, 0xff241a16, 0xff2a1e1a, 0xff241a16, 0xff804a34};
  for (std::int32_t row = 0; row < 5; ++row) {
    const std::int32_t y = 32 * row;
    // The first and last pixel of a row, 240 wide and 32 high, show that its fill reaches both
    // corners.
    EXPECT_EQ(pixel(d.bottom, 0, y), fills[row]) << row;
    EXPECT_EQ(pixel(d.bottom, 239, y + 31), fills[row]) << row;
    EXPECT_EQ(pixel(d.bottom, 2, y + 2), 0xffbe9682u);
    EXPECT_EQ(pixel(d.bottom, 29, y + 29), 0xffbe9682u);
    // The icon placeholder is 28x28 at 2,2 within the row, so inside its outline 26x26 remain from
    // 3,3.
    expect_fill(d.bottom, {3, y + 3, 26, 26}, 0xff62483c);
    expect_ink(d.bottom, "Novel " + std::to_string(row + 2), 12, 40, y + 9, kWhite);
  }

  // Scroll bar: track x 240..255 over rows 0..159, thumb x 242..253 at 6 * 140 / 6 = 140.
  expect_fill(d.bottom, {240, 0, 16, 140}, 0xff2e221e);
  expect_fill(d.bottom, {242, 140, 12, 20}, 0xffc89682);
  EXPECT_EQ(pixel(d.bottom, 241, 150), 0xff2e221eu);
  EXPECT_EQ(pixel(d.bottom, 254, 150), 0xff2e221eu);

  expect_button(d.bottom, s.play_rect, kListButton.highlighted_fill, kListButton.outline, "Play",
                12);
  expect_button(d.bottom, s.about_rect, kListButton.fill, kListButton.outline, "About", 12);
}

TEST(NovelSelectDrawing, ScrollThumbPositions) {
  struct Case {
    std::size_t n, selection;
    std::int32_t thumb_y;
  };
  // The thumb follows the selection and not the scroll offset, at selection * 140 / (n - 1): with
  // 8 novels, 3 * 140 / 7 = 60 although the list is not scrolled. A single novel would divide by
  // zero and has to give 0.
  for (const Case& c : {Case{1, 0, 0}, Case{2, 1, 140}, Case{8, 3, 60}, Case{8, 0, 0}}) {
    Skin skin;
    NovelSelectState s = new_novel_select(novels(c.n));
    s.selection = c.selection;
    Drawn d;
    draw_novel_select(s, d.top, d.bottom, skin);
    expect_fill(d.bottom, {242, c.thumb_y, 12, 20}, 0xffc89682);
    // A thumb at 0 has no track above it to look at.
    if (c.thumb_y > 0) {
      EXPECT_EQ(pixel(d.bottom, 245, c.thumb_y - 1), 0xff2e221eu);
    }
  }
}

TEST(AboutDrawing, PlainLook) {
  Skin skin;
  for (bool highlight : {false, true}) {
    AboutState about;
    about.back_highlight = highlight;
    gfx::Surface bottom = gfx::surface_new_filled(256, 192, 0xff000000);
    draw_about_screen(about, bottom, skin);
    EXPECT_EQ(pixel(bottom, 0, 0), 0xff201410u);
    // Sizes 14 (line height 16) and 12 (line height 14) from y 48.
    expect_ink(bottom, "1.4.9", 14, 16, 48, 0xffff8442);
    expect_ink(bottom, "Original program", 14, 16, 48 + 16 + 8, kWhite);
    // Wider than 224 pixels at size 14: two lines.
    expect_ink(bottom, "Additional", 14, 16, 48 + 16 + 8 + 16 + 14 + 8, kWhite);
    expect_ink(bottom, "programming", 14, 16, 48 + 16 + 8 + 16 + 14 + 8 + 16, kWhite);
    expect_button(bottom, about.back_rect,
                  highlight ? kListButton.highlighted_fill : kListButton.fill, kListButton.outline,
                  "Back", 12);
  }
}

// ---- List images --------------------------------------------------------------------------

TEST(ListImages, LoadedLazilyAndFailuresAreRemembered) {
  TempDir tmp;
  const fs::path library = testing::copy_fixture("library/novels", tmp / "novels");
  auto scanned = list_novels(library);
  ASSERT_TRUE(scanned);
  ASSERT_EQ(scanned->size(), 8u);
  Skin skin;
  NovelSelectState s = new_novel_select(*scanned);
  Drawn d;
  draw_novel_select(s, d.top, d.bottom, skin);

  // Rows 0..4 are drawn: untitled (no icon), alpha, both (no icon), beta, broken (broken icon).
  const bool loaded[] = {false, true, false, true, false, false, false, false};
  const bool failed[] = {false, false, false, false, true, false, false, false};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(s.icons[i].surface.has_value(), loaded[i]) << i;
    EXPECT_EQ(s.icons[i].failed, failed[i]) << i;
    EXPECT_FALSE(s.thumbnails[i].surface) << "the selection has no thumbnail";
  }
  // alpha's icon, blended at row 1.
  gfx::Surface icon_on_row = gfx::surface_new_filled(32, 32, 0xff241a16);  // an odd row
  gfx::blit(icon_on_row, *s.icons[1].surface, {0, 0, 32, 32}, 0, 0);
  for (std::int32_t y = 0; y < 32; ++y) {
    for (std::int32_t x = 0; x < 32; ++x) {
      ASSERT_EQ(pixel(d.bottom, x, 32 + y), pixel(icon_on_row, x, y)) << x << "," << y;
    }
  }

  s.selection = 1;  // alpha: thumbnail copied to 25,57
  draw_novel_select(s, d.top, d.bottom, skin);
  ASSERT_TRUE(s.thumbnails[1].surface);
  // The thumbnail's pixel 50,30 lands at 75,87 because the image is placed with its corner at
  // 25,57.
  EXPECT_EQ(pixel(d.top, 25 + 50, 57 + 30), pixel(*s.thumbnails[1].surface, 50, 30));

  // gamma (raw textures) scrolls into view.
  s.selection = 5;
  // Scroll 1 shows rows 1..5, which brings gamma in as the last one. Being selected as well, it
  // gets both its icon and its thumbnail from this one draw.
  s.scroll = 1;
  draw_novel_select(s, d.top, d.bottom, skin);
  ASSERT_TRUE(s.icons[5].surface);
  EXPECT_EQ(s.icons[5].surface->width, 32u);
  ASSERT_TRUE(s.thumbnails[5].surface);
  EXPECT_EQ(s.thumbnails[5].surface->height, 75u);

  // broken: the placeholder, and the file is not read again once it failed, even after it was
  // mended.
  s.selection = 4;
  draw_novel_select(s, d.top, d.bottom, skin);
  // The failure is kept in the screen's state, so a bad file is tried once and not on every frame.
  // The price is that a mended file shows up only in a new state, as the fresh one below proves.
  EXPECT_TRUE(s.thumbnails[4].failed);
  EXPECT_EQ(pixel(d.top, 30, 60), 0xff3c2a22u);
  fs::copy_file(library / "alpha" / "thumbnail.png", library / "broken" / "thumbnail.png",
                fs::copy_options::overwrite_existing);
  draw_novel_select(s, d.top, d.bottom, skin);
  EXPECT_FALSE(s.thumbnails[4].surface);
  EXPECT_EQ(pixel(d.top, 30, 60), 0xff3c2a22u);
  // A new screen (as after leaving a novel) tries again.
  NovelSelectState fresh = new_novel_select(*scanned);
  fresh.selection = 4;
  draw_novel_select(fresh, d.top, d.bottom, skin);
  EXPECT_TRUE(fresh.thumbnails[4].surface);
}

TEST(ListImages, HugeOrSpecialFilesCountAsAbsent) {
  TempDir tmp;
  // A sparse file has a size of 3 GiB without needing that much disk space. Reading it whole would
  // take far too long for a draw call, hence the time limit below.
  testing::write_sparse_file(tmp / "thumbnail.png", std::uintmax_t{3} << 30);
  fs::create_directories(tmp / "dir.png");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(load_list_image(tmp / "thumbnail.png", "thumbnail"));
  EXPECT_FALSE(load_list_image(tmp / "dir.png", "icon"));
  EXPECT_FALSE(load_list_image(tmp / "missing.png", "icon"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  NovelEntry e;
  e.title = "Huge";
  e.thumbnail = NovelImage{tmp / "thumbnail.png", false};
  Skin skin;
  // The same file reached through a draw: the refusal is recorded as a failure and the placeholder
  // appears.
  NovelSelectState s = new_novel_select({e});
  Drawn d;
  draw_novel_select(s, d.top, d.bottom, skin);
  EXPECT_TRUE(s.thumbnails[0].failed);
  EXPECT_EQ(pixel(d.top, 30, 60), 0xff3c2a22u);
}

TEST(ListImages, RawTexturesByExtension) {
  TempDir tmp;
  std::string texels;
  // A texel takes two bytes, so 32 * 32 of them make 2048 bytes, exactly one icon. A thumbnail of
  // 100 * 75 needs 15000, which is why the same file is refused under that name.
  for (int i = 0; i < 32 * 32; ++i) texels += std::string("\x1f\x80", 2);  // opaque red
  testing::write_file(tmp / "ICON.DTA", texels);
  testing::write_file(tmp / ".dta", texels);  // a leading dot is no extension
  auto icon = load_list_image(tmp / "ICON.DTA", "icon");
  ASSERT_TRUE(icon);
  EXPECT_EQ(pixel(*icon, 31, 31), 0xff0000ffu);
  // For std::filesystem ".dta" is a file name without extension, so it is not taken for a raw
  // texture even though its contents would fit. ICON.DTA shows that case does not matter.
  EXPECT_FALSE(load_list_image(tmp / ".dta", "icon"));
  EXPECT_FALSE(load_list_image(tmp / "ICON.DTA", "thumbnail")) << "too short for 100x75";
  EXPECT_FALSE(load_list_image(tmp / "ICON.DTA", "banner")) << "no known size";
}

// ---- The wood skin ------------------------------------------------------------------------

TEST(NovelSelectDrawing, TexturedLookCopiesTheSkinsRectangles) {
  Skin skin =
      load_skin({std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, {}});
  ASSERT_TRUE(skin.select_tex && skin.select_bg);
  const gfx::Surface& tex = *skin.select_tex;
  const gfx::Surface& bg = *skin.select_bg;
  NovelSelectState s = new_novel_select(novels(3));
  s.selection = 1;
  s.about_highlight = true;
  Drawn d;
  draw_novel_select(s, d.top, d.bottom, skin);

  // The background holds both screens in one picture, the top one from y 0 and the bottom one from
  // y 192.
  EXPECT_EQ(pixel(d.top, 200, 10), pixel(bg, 200, 10));
  EXPECT_EQ(pixel(d.bottom, 100, 120), pixel(bg, 100, 192 + 120)) << "below the three rows";
  // Column 35 lies right of the icon, so the row texture itself is seen. Plain rows come from y
  // 224 of the texture and the selected one from y 192.
  EXPECT_EQ(pixel(d.bottom, 35, 5), pixel(tex, 35, 224 + 5)) << "a plain row";
  EXPECT_EQ(pixel(d.bottom, 35, 32 + 5), pixel(tex, 35, 192 + 5)) << "the selected row";
  EXPECT_EQ(pixel(d.bottom, 248, 8), pixel(tex, 8, 8)) << "the top cap";
  EXPECT_EQ(pixel(d.bottom, 248, 150), pixel(tex, 8, 6)) << "the bottom cap";
  // Two caps of 16 leave 128 of the 160 lines, and the 16 high thumb can move over 112 of them.
  // The second of three novels puts it at 16 + 56 = 72, and the sample lies 8 below that.
  EXPECT_EQ(pixel(d.bottom, 248, 16 + 56 + 8), pixel(tex, 24, 40)) << "the thumb at 1 * 112 / 2";
  // The bar repeats column 0 of the texture across the screen, so x 5 shows the same colour as x
  // 0.
  EXPECT_EQ(pixel(d.bottom, 5, 165), pixel(tex, 0, 64 + 5)) << "the stretched bar";
  // Buttons are copied from the x they have on screen; lit ones come from y 96 and plain ones from
  // y 64.
  EXPECT_EQ(pixel(d.bottom, 16 + 48, 160 + 16), pixel(tex, 16 + 48, 96 + 16)) << "About lit";
  EXPECT_EQ(pixel(d.bottom, 144 + 48, 160 + 16), pixel(tex, 144 + 48, 64 + 16)) << "Play";
}

TEST(NovelSelectDrawing, ASelectBackgroundOfOneScreenLeavesTheBottomPlain) {
  TempDir tmp;
  // One line short of the 2 * 192 = 384 that two screens need. The top screen still uses the
  // picture, while the bottom falls back to the plain colour instead of reading past its end.
  auto png = gfx::encode_png(gfx::surface_new_filled(256, 383, 0xff00ff00));
  ASSERT_TRUE(png);
  testing::write_file(tmp / "select_bg.png", std::string(png->begin(), png->end()));
  Skin skin = load_skin({std::nullopt, tmp.path(), std::nullopt, std::nullopt, {}});
  ASSERT_TRUE(skin.select_bg);
  NovelSelectState s = new_novel_select({});
  Drawn d;
  draw_novel_select(s, d.top, d.bottom, skin);
  EXPECT_EQ(pixel(d.top, 0, 0), 0xff00ff00u);
  EXPECT_EQ(pixel(d.bottom, 100, 100), 0xff1e1410u);
}

// ---- Renders for people to look at --------------------------------------------------------

TEST(Renders, NovelSelectAndAboutWithTheWoodSkinAndPlain) {
  MIRN_REQUIRE_FILES(testing::kDejaVuSans);
  TempDir tmp;
  const fs::path library = testing::copy_fixture("library/novels", tmp / "novels");
  auto scanned = list_novels(library);
  ASSERT_TRUE(scanned);
  const std::vector<fs::path> fallbacks = {testing::kDejaVuSans};
  Skin wood = load_skin(
      {std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, fallbacks});
  Skin plain = load_skin({std::nullopt, std::nullopt, std::nullopt, std::nullopt, fallbacks});

  for (auto [skin, name] : {std::pair{&wood, "wood"}, std::pair{&plain, "plain"}}) {
    NovelSelectState s = new_novel_select(*scanned);
    // One press moves the selection to 1, and holding A then lights Play without launching, so the
    // picture shows a selected row together with a lit button.
    novel_select_input(s, press(session::kKeyDown));
    novel_select_input(s, hold(session::kKeyA));
    Drawn d;
    draw_novel_select(s, d.top, d.bottom, *skin);
    const fs::path out = testing::write_render(gfx::stack_surfaces_vertical(d.top, d.bottom),
                                               std::string("novel_select_") + name);
    EXPECT_TRUE(fs::exists(out)) << out;

    // Five more presses take the selection from 1 to 6, which scrolls the list to 6 - 4 = 2. The
    // new input also turns the Play highlight off again.
    for (int i = 0; i < 5; ++i)
      novel_select_input(s, press(session::kKeyDown));  // broken..nameless
    draw_novel_select(s, d.top, d.bottom, *skin);
    testing::write_render(gfx::stack_surfaces_vertical(d.top, d.bottom),
                          std::string("novel_select_scrolled_") + name);

    AboutState about;
    about_input(about, hold(session::kKeyB));
    // The About page paints the bottom screen alone, so the top of the picture is still the one
    // drawn with the list.
    draw_about_screen(about, d.bottom, *skin);
    testing::write_render(gfx::stack_surfaces_vertical(d.top, d.bottom),
                          std::string("about_") + name);

    // Half way through the slide to the About screen: the list on the left, About entering.
    gfx::Surface list_bottom = d.bottom;
    draw_novel_select(s, d.top, list_bottom, *skin);
    GuiStack stack;
    // This first push only puts a screen underneath, without a transition. The second receives the
    // list's surfaces as the picture to slide away from.
    push_screen(stack, Screen{NovelSelectState{}}, TransitionKind::None, d.top, list_bottom);
    push_screen(stack, Screen{AboutState{}}, TransitionKind::Slide, d.top, list_bottom);
    for (int i = 0; i < 8; ++i) advance_transition(stack);
    gfx::Surface out_top, out_bottom;
    compose_with_transition(*stack.transition, d.top, d.bottom, out_top, out_bottom);
    // After eight steps About starts at x 128: its column 0 appears there, while column 127 still
    // shows the list's own column 127. The list is covered where it stands and not pushed aside.
    EXPECT_EQ(pixel(out_bottom, 127, 100), pixel(list_bottom, 127, 100));
    EXPECT_EQ(pixel(out_bottom, 128, 100), pixel(d.bottom, 0, 100));
    testing::write_render(gfx::stack_surfaces_vertical(out_top, out_bottom),
                          std::string("slide_to_about_frame8_") + name);

    NovelSelectState empty = new_novel_select({});
    draw_novel_select(empty, d.top, d.bottom, *skin);
    testing::write_render(gfx::stack_surfaces_vertical(d.top, d.bottom),
                          std::string("novel_select_empty_") + name);
  }
}

}  // namespace
}  // namespace mirn::app
