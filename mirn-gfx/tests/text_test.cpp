#include "mirn/gfx/text.hpp"

#include <algorithm>
#include <filesystem>

#include "mirn/gfx/markup.hpp"
#include "mirn/gfx/shaping.hpp"
#include "text_fonts.hpp"

namespace mirn::gfx {
namespace {

using namespace mirn::gfx::testing;

constexpr std::uint32_t kWhite = 0xFFFFFFFF;
const std::string kRed = "\x1b[31;1m";
const std::string kReset = "\x1b[0m";
const std::string kHebrew = u8(U"\u05E9\u05DC\u05D5\u05DD");  // four letters

WrappedLine line_of(std::string text, std::uint32_t colour = kWhite) {
  WrappedLine l;
  l.text = std::move(text);
  l.colour = colour;
  return l;
}

// Inked columns [first, last] of a surface that started as `background`; {-1, -1} without ink.
std::pair<int, int> ink_columns(const Surface& s, std::uint32_t background) {
  int first = -1, last = -1;
  for (std::uint32_t x = 0; x < s.width; ++x) {
    for (std::uint32_t y = 0; y < s.height; ++y) {
      if (s.pixels[std::size_t{y} * s.width + x] != background) {
        if (first < 0) first = static_cast<int>(x);
        last = static_cast<int>(x);
        break;
      }
    }
  }
  return {first, last};
}

TEST(TextBlend, OnePixelTable) {
  struct Case {
    std::uint32_t dst;
    std::uint8_t c;
    std::uint32_t colour;
    std::uint32_t want;
  };
  const Case cases[] = {
      {0xFF000000, 15, 0xFFFFFFFF, 0xFF000000},  // below 16: never drawn
      {0x00000000, 15, 0xFFFFFFFF, 0x00000000},
      {0xFF000000, 16, 0xFFFFFFFF, 0xFF101010},   // (255 x 16 + 128) >> 8 = 16
      {0xFF000000, 30, 0x80FFFFFF, 0xFF000000},   // 30 x 128 = 3840 < 3953
      {0xFF000000, 31, 0x80FFFFFF, 0xFF101010},   // 3968: c = (3968 + 127) / 255 = 16
      {0x00123456, 100, 0xFF0000FF, 0x640000FF},  // transparent: alpha keeps the coverage
      {0x00123456, 255, 0x800000FF, 0x800000FF},  // scaled coverage 128 as alpha
      {0xFF000000, 248, 0xFF0000FF, 0xFF0000FF},  // above 247: the colour, opaque
      {0x10000000, 248, 0xC00000FF, 0xFF0000BA},  // c = 187 after scaling: blended
      {0xFF808080, 100, 0xFF000000, 0xFF4E4E4E},  // 128 + ((-128 x 100 + 128) >> 8) = 78
      {0x01FFFFFF, 247, 0xFF000000, 0xFF090909},  // 255 + ((-255 x 247 + 128) >> 8) = 9
  };
  for (const Case& k : cases) {
    Surface s = surface_new_filled(1, 1, k.dst);
    s.pixels[0] = blend_text_pixel(s.pixels[0], k.c, k.colour);
    EXPECT_EQ(s.pixels[0], k.want) << std::hex << k.dst << " " << int{k.c} << " " << k.colour;
  }
}

class TextDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FontRoot::fonts_present()) GTEST_SKIP() << "Noto fonts missing";
    fonts_.add_font_file(kNotoSans);
  }
  FontSet fonts_;
};

TEST_F(TextDraw, EmptyOrOutsideClipDrawsNothing) {
  Surface s = surface_new_filled(40, 20, 0xFF000000);
  const Surface before = s;
  const WrappedLine l = line_of("hello");
  for (const Rect clip : {Rect{0, 0, 0, 20}, Rect{0, 0, 40, 0}, Rect{40, 0, 10, 20},
                          Rect{-50, 0, 10, 20}, Rect{0, 30, 40, 20}}) {
    EXPECT_EQ(draw_text_line(s, clip, l, fonts_, 12, false, 0), 0);
    EXPECT_EQ(draw_text_line(s, clip, line_of(kHebrew), fonts_, 12, false, 0), 0);
  }
  EXPECT_EQ(s.pixels, before.pixels);
}

TEST_F(TextDraw, TypewriterLimit) {
  const WrappedLine l = line_of("he" + kRed + "llo");
  Surface s = surface_new_filled(80, 20, 0xFF000000);
  const Surface before = s;
  EXPECT_EQ(draw_text_line(s, Rect{0, 0, 80, 20}, l, fonts_, 12, true, 0), 0);
  EXPECT_EQ(s.pixels, before.pixels);
  const auto hel = static_cast<std::int32_t>(measure_text_width(fonts_, "hel", 12));
  EXPECT_EQ(draw_text_line(s, Rect{0, 0, 80, 20}, l, fonts_, 12, true, 3), hel);
  EXPECT_LE(ink_columns(s, 0xFF000000).second, hel);
  // The flag clear: the limit is ignored.
  Surface t = surface_new_filled(80, 20, 0xFF000000);
  EXPECT_EQ(draw_text_line(t, Rect{0, 0, 80, 20}, l, fonts_, 12, false, 3),
            static_cast<std::int32_t>(measure_text_width(fonts_, "hello", 12)));
  EXPECT_GT(ink_columns(t, 0xFF000000).second, hel);
}

TEST_F(TextDraw, ColourEscapeMidLine) {
  const std::uint32_t red = parse_ansi_sgr(kRed).colour;
  const std::uint32_t green = 0xFF00FF00;
  Surface s = surface_new_filled(120, 24, 0xFF000000);
  draw_text_line(s, Rect{0, 0, 120, 24}, line_of("HH" + kRed + "HH" + kReset + "HH", green), fonts_,
                 16, false, 0);
  const auto two = static_cast<std::uint32_t>(measure_text_width(fonts_, "HH", 16));
  int reds = 0, greens = 0;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    for (std::uint32_t x = 0; x < s.width; ++x) {
      const std::uint32_t p = s.pixels[std::size_t{y} * s.width + x];
      const bool middle = x >= two && x < 2 * two;
      if (p == red) {
        ++reds;
        EXPECT_TRUE(middle) << x;
      }
      if (p == green) {
        ++greens;
        EXPECT_FALSE(middle) << x;
      }
    }
  }
  EXPECT_GT(reds, 10);
  EXPECT_GT(greens, 20);
}

TEST_F(TextDraw, TransparentSurfaceKeepsCoverageInAlpha) {
  Surface clear = surface_new_filled(60, 20, 0);
  Surface opaque = surface_new_filled(60, 20, 0xFF000000);
  draw_text_line(clear, Rect{0, 0, 60, 20}, line_of("Wave"), fonts_, 14, false, 0);
  draw_text_line(opaque, Rect{0, 0, 60, 20}, line_of("Wave"), fonts_, 14, false, 0);
  bool partial = false;
  for (std::uint32_t p : clear.pixels) partial |= (p >> 24) > 0 && (p >> 24) < 255;
  EXPECT_TRUE(partial);
  for (std::uint32_t p : opaque.pixels) EXPECT_EQ(p >> 24, 0xFFu);
}

TEST_F(TextDraw, HebrewEndsAtTheClipsRightEdgeWhenShaped) {
  FontRoot root(true);
  Surface s = surface_new_filled(200, 30, 0xFF000000);
  const std::uint32_t red = parse_ansi_sgr(kRed).colour;
  const WrappedLine l = line_of(u8(U"\u05E9\u05DC") + kRed + u8(U"\u05D5\u05DD"));
  const std::int32_t adv = draw_text_line(s, Rect{10, 2, 180, 24}, l, fonts_, 16, false, 0);
  const auto shaped = render_shaped_line(kHebrew, 16, true, {});
  ASSERT_TRUE(shaped);
  EXPECT_EQ(adv, shaped->advance);
  const auto [first, last] = ink_columns(s, 0xFF000000);
  EXPECT_LE(last, 189);
  EXPECT_GE(last, 186);
  EXPECT_GE(first, 190 - adv - 2);
  // The whole line takes the colour in force where the revealed text ends.
  for (std::uint32_t p : s.pixels) EXPECT_TRUE(p == 0xFF000000 || (p & 0xFFFFFF) != 0xFFFFFF);
  bool has_red = std::find(s.pixels.begin(), s.pixels.end(), red) != s.pixels.end();
  EXPECT_TRUE(has_red);
  // Revealing two letters stops before the escape: the line's own colour.
  Surface t = surface_new_filled(200, 30, 0xFF000000);
  draw_text_line(t, Rect{10, 2, 180, 24}, l, fonts_, 16, true, 2);
  EXPECT_NE(std::find(t.pixels.begin(), t.pixels.end(), kWhite), t.pixels.end());
  EXPECT_EQ(std::find(t.pixels.begin(), t.pixels.end(), red), t.pixels.end());
  EXPECT_LE(ink_columns(t, 0xFF000000).second, 189);
}

TEST_F(TextDraw, HebrewEndsAtTheClipsRightEdgeWithoutShaping) {
  FontRoot root(false);  // no fallback font: glyph by glyph from the set
  FontSet hebrew;
  hebrew.add_font_file(kNotoHebrew);
  ASSERT_FALSE(render_shaped_line(kHebrew, 16, true, {}));
  Surface s = surface_new_filled(200, 30, 0xFF000000);
  const std::int32_t adv =
      draw_text_line(s, Rect{10, 2, 180, 24}, line_of(kHebrew), hebrew, 16, false, 0);
  EXPECT_EQ(adv, static_cast<std::int32_t>(measure_text_width(hebrew, kHebrew, 16)));
  const auto [first, last] = ink_columns(s, 0xFF000000);
  EXPECT_LE(last, 189);
  EXPECT_GE(last, 185);
  EXPECT_GE(first, 190 - adv - 2);
  // The first letter in reading order (shin, the widest) is drawn rightmost.
  const Glyph shin = *get_glyph(hebrew, U'\u05E9', 16);
  EXPECT_GE(last - static_cast<int>(shin.width), 190 - shin.advance - 3);
}

TEST_F(TextDraw, LatinFirstLineStartsAtTheLeft) {
  FontRoot root(true);
  Surface s = surface_new_filled(200, 30, 0xFF000000);
  const std::string text = "Hello " + u8(U"\u0645\u0631\u062D\u0628\u0627");
  const std::int32_t adv =
      draw_text_line(s, Rect{10, 2, 180, 24}, line_of(text), fonts_, 16, false, 0);
  const auto [first, last] = ink_columns(s, 0xFF000000);
  EXPECT_GE(first, 10);
  EXPECT_LE(first, 13);
  EXPECT_LE(last, 10 + adv + 2);
  EXPECT_LT(last, 150);
}

TEST_F(TextDraw, PlainBoxes) {
  EXPECT_EQ(layout_line_boxes(Rect{0, 0, 0, 10}, line_of("ab"), fonts_, 12, false, 0), LineBoxes{});
  const std::string text = "ab" + kRed + "\tc\nd";
  const LineBoxes lb = layout_line_boxes(Rect{5, 7, 200, 0}, line_of(text), fonts_, 12, false, 0);
  EXPECT_TRUE(lb.boxes.empty());  // h = 0 is an empty rectangle
  const LineBoxes all = layout_line_boxes(Rect{5, 7, 200, 14}, line_of(text), fonts_, 12, false, 0);
  EXPECT_FALSE(all.rtl);
  ASSERT_EQ(all.boxes.size(), 5u);  // a b TAB c d: LF has no box
  const float a = static_cast<float>(glyph_for(fonts_, U'a', 12).advance);
  const float b = static_cast<float>(glyph_for(fonts_, U'b', 12).advance);
  const float tab = 4.0f * static_cast<float>(glyph_for(fonts_, U' ', 12).advance);
  EXPECT_EQ(all.boxes[0], (CharBox{'a', 5, 7, a, 14}));
  EXPECT_EQ(all.boxes[1], (CharBox{'b', 5 + a, 7, b, 14}));
  EXPECT_EQ(all.boxes[2], (CharBox{'\t', 5 + a + b, 7, tab, 14}));
  EXPECT_EQ(all.boxes[3].x, 5 + a + b + tab);
  EXPECT_EQ(all.boxes[4].x, all.boxes[3].x + all.boxes[3].w);  // LF did not move the pen
  // Typewriter: markup does not count; a limit of 0 gives nothing.
  EXPECT_EQ(layout_line_boxes(Rect{5, 7, 200, 14}, line_of(text), fonts_, 12, true, 3).boxes.size(),
            3u);
  EXPECT_TRUE(
      layout_line_boxes(Rect{5, 7, 200, 14}, line_of(text), fonts_, 12, true, 0).boxes.empty());
  // No box starts at or beyond the right edge.
  const LineBoxes cut =
      layout_line_boxes(Rect{0, 0, 20, 10}, line_of("hello world"), fonts_, 12, false, 0);
  ASSERT_FALSE(cut.boxes.empty());
  EXPECT_LT(cut.boxes.size(), 11u);
  for (const CharBox& box : cut.boxes) EXPECT_LT(box.x, 20.0f);
}

TEST_F(TextDraw, RightToLeftBoxes) {
  FontRoot root(true);
  // Shin with shin dot: the mark gets a box too, at least a pixel wide.
  const std::string text = u8(U"\u05E9\u05C1\u05DC\u05D5\u05DD");
  const LineBoxes lb = layout_line_boxes(Rect{10, 4, 200, 20}, line_of(text), fonts_, 16, false, 0);
  EXPECT_TRUE(lb.rtl);
  ASSERT_EQ(lb.boxes.size(), 5u);
  const float shaped = static_cast<float>(measure_shaped_width(text, 16, true, {}));
  EXPECT_FLOAT_EQ(lb.boxes[0].x + lb.boxes[0].w, 210.0f);  // the first letter ends at the right
  float sum = 0;
  for (std::size_t i = 0; i < lb.boxes.size(); ++i) {
    EXPECT_GE(lb.boxes[i].w, 1.0f);
    EXPECT_EQ(lb.boxes[i].y, 4.0f);
    EXPECT_EQ(lb.boxes[i].h, 20.0f);
    if (i > 0) {
      EXPECT_FLOAT_EQ(lb.boxes[i].x + lb.boxes[i].w, lb.boxes[i - 1].x);
    }
    sum += lb.boxes[i].w;
  }
  EXPECT_EQ(lb.boxes[1].ch, 0x05C1u);
  EXPECT_EQ(lb.boxes[1].w, 1.0f);
  EXPECT_NEAR(sum, shaped + 1.0f, 0.01f);  // the mark's pixel is added to the shaped width
  // A narrow rectangle still boxes every character, starting at its left edge.
  const LineBoxes narrow =
      layout_line_boxes(Rect{10, 4, 5, 20}, line_of(text), fonts_, 16, false, 0);
  ASSERT_EQ(narrow.boxes.size(), 5u);
  EXPECT_FLOAT_EQ(narrow.boxes[0].x + narrow.boxes[0].w, 10.0f + shaped);
  // Revealing nothing leaves no boxes.
  EXPECT_EQ(layout_line_boxes(Rect{10, 4, 200, 20}, line_of(text), fonts_, 16, true, 0),
            LineBoxes{});
}

}  // namespace
}  // namespace mirn::gfx
