#include "mirn/gfx/text/text.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "../src/text/shaped_lines.hpp"
#include "mirn/gfx/text/markup.hpp"
#include "mirn/gfx/text/shaping.hpp"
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
    MIRN_REQUIRE(FontRoot::fonts_present(), "Noto fonts");
    fonts_.add_font_file(kNotoSans);
  }
  FontSet fonts_;
};

// The glyph loop against the per-pixel rule: every coverage value of an antialiased font over
// backgrounds of random colours and alphas (0 included), in opaque and translucent colours;
// glyphs whole, cut by the clip on each side, cut by the surface's right edge, and wider than
// eight pixels.
TEST_F(TextDraw, GlyphLoopMatchesThePixelRule) {
  const std::string text = "Wave glyphs, @&%#";
  struct Case {
    std::uint32_t width, height;
    Rect clip;
    std::uint8_t size;
  };
  const Case cases[] = {
      {210, 30, {3, 2, 200, 26}, 18},  // whole glyphs
      {210, 30, {-5, 7, 90, 9}, 18},   // cut on the left, at the top and at the bottom
      {97, 30, {3, 2, 200, 26}, 18},   // cut by the surface's right edge
      {101, 30, {3, 2, 95, 26}, 18},   // cut by the clip's right edge
      {420, 60, {2, 1, 410, 58}, 44},  // glyphs wider than eight pixels
      {60, 20, {0, 0, 60, 20}, 9},     // small glyphs up to the surface's right edge
      {97, 18, {3, -4, 200, 40}, 18},  // cut by the surface's bottom and right edges
  };
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (const Case& k : cases) {
    for (const std::uint32_t colour : {0xFF3080F0u, 0x80F03010u, 0xFFFFFFFFu, 0xFF000000u}) {
      Surface background = surface_new_filled(k.width, k.height, 0);
      for (std::uint32_t& p : background.pixels) {
        const std::uint32_t v = next();
        const std::uint32_t alpha = (v >> 30) == 0 ? 0 : (v >> 30) == 1 ? (v & 0xFF) : 0xFF;
        p = alpha << 24 | (next() & 0x00FFFFFF);
      }
      Surface got = background;
      draw_text_line(got, k.clip, line_of(text, colour), fonts_, k.size, false, 0);

      Surface want = background;
      std::int64_t pen = k.clip.x;
      const std::int64_t baseline = k.clip.y + std::int64_t{measure_ascent(fonts_, k.size)};
      for (const char ch : text) {
        const GlyphRef g = get_glyph(fonts_, static_cast<unsigned char>(ch), k.size);
        const std::int64_t top = baseline - (std::int64_t{g->bottom} + g->height);
        for (std::uint32_t r = 0; r < g->height; ++r) {
          for (std::uint32_t c = 0; c < g->width; ++c) {
            const std::int64_t x = pen + g->left + c, y = top + r;
            if (x < k.clip.x || y < k.clip.y || x >= k.clip.x + std::int64_t{k.clip.w} ||
                y >= k.clip.y + std::int64_t{k.clip.h} || x < 0 || y < 0 || x >= want.width ||
                y >= want.height) {
              continue;
            }
            std::uint32_t& p = want.pixels[static_cast<std::size_t>(y * want.width + x)];
            p = blend_text_pixel(p, g->coverage[std::size_t{r} * g->width + c], colour);
          }
        }
        pen += g->advance;
      }
      ASSERT_NE(got.pixels, background.pixels) << std::hex << colour;
      for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        ASSERT_EQ(got.pixels[i], want.pixels[i])
            << "pixel " << i % got.width << "," << i / got.width << " colour " << std::hex << colour
            << " surface width " << std::dec << k.width << " size " << int{k.size};
      }
    }
  }
}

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

// A set keeps the lines it shaped; each change that can change the shaping (the custom font,
// the fallback fonts) makes the next draw match a set that never drew.
TEST_F(TextDraw, KeptShapedLinesFollowFontChanges) {
  FontRoot root(false);
  const auto draw = [](FontSet& set) {
    Surface s = surface_new_filled(200, 30, 0xFF000000);
    draw_text_line(s, Rect{10, 2, 180, 24}, line_of(kHebrew), set, 16, false, 0);
    return s.pixels;
  };
  const auto fresh = [&](std::optional<std::string> custom) {
    FontSet set;
    set.add_font_file(kNotoSans);
    set.explicit_font_path = std::move(custom);
    return draw(set);
  };
  const auto unshaped = draw(fonts_);
  EXPECT_EQ(draw(fonts_), unshaped);

  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> custom;  // the set's custom font after the change
  };
  const Step steps[] = {
      {"custom font set", [&] { fonts_.explicit_font_path = kNotoHebrew; }, kNotoHebrew},
      {"custom font removed", [&] { fonts_.explicit_font_path.reset(); }, std::nullopt},
      {"fallback font added, cache cleared",
       [&] {
         std::filesystem::create_symlink(kNotoHebrew,
                                         root.path() / "system/fonts/NotoSansHebrew-Regular.ttf");
         clear_fallback_font_cache();
       },
       std::nullopt},
      {"fallback font removed, root set again",
       [&] {
         std::filesystem::remove(root.path() / "system/fonts/NotoSansHebrew-Regular.ttf");
         detail::set_system_font_root(root.path().string());
       },
       std::nullopt},
  };
  for (const Step& step : steps) {
    step.change();
    const auto want = fresh(step.custom);
    // Drawn again and again: the set keeps the line's drawing too.
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(draw(fonts_), want) << step.what << pass;
  }
  EXPECT_NE(fresh(kNotoHebrew), unshaped);
}

// A set keeps the lines it drew and puts them back when they are drawn again over the same
// pixels, also elsewhere on the surface: every drawing, pixels and distance, matches a set that
// never drew. Backgrounds opaque, transparent and noisy; clips inside the surface, at its edges
// and translated; typewriter limits inside and past the text; shaped and unshaped lines.
TEST_F(TextDraw, KeptLinesDrawAsAFreshSet) {
  struct Case {
    std::string text;
    std::uint32_t colour;
    bool typewriter;
    std::uint64_t limit;
  };
  const Case cases[] = {
      {"Wave glyphs, @&%#", kWhite, false, 0},
      {"he" + kRed + "llo\tthere", 0x80F03010, false, 0},
      {"Typed out", 0xFF3080F0, true, 4},
      {"Typed out", 0xFF3080F0, true, 99},
      {kHebrew, kWhite, false, 0},
      {"Hello " + u8(U"\u0645\u0631\u062D\u0628\u0627"), 0xFFF0F040, true, 8},
  };
  // The first two place the same line elsewhere; the last is lower than the text, whose marks
  // the shaped path draws above and below it.
  const Rect clips[] = {{10, 8, 100, 18},  {14, 12, 100, 18}, {3, 0, 100, 18},
                        {-6, 20, 100, 18}, {10, 30, 100, 18}, {10, 14, 100, 8}};
  const auto noisy = [](std::uint32_t seed) {
    Surface s = surface_new_filled(120, 40, 0);
    for (std::uint32_t& p : s.pixels) {
      seed = seed * 1664525u + 1013904223u;
      p = (seed >> 30) == 0 ? 0 : (seed | 0xFF000000u);
    }
    return s;
  };
  const Surface backgrounds[] = {surface_new_filled(120, 40, 0xFF202020),
                                 surface_new_filled(120, 40, 0), noisy(1), noisy(2)};
  for (const bool shaping : {true, false}) {
    FontRoot root(shaping);
    for (const Surface& background : backgrounds) {
      for (const Case& c : cases) {
        const WrappedLine line = line_of(c.text, c.colour);
        for (const Rect& clip : clips) {
          FontSet fresh;
          fresh.add_font_file(kNotoSans);
          Surface want = background;
          const std::int32_t advance =
              draw_text_line(want, clip, line, fresh, 14, c.typewriter, c.limit);
          for (int pass = 0; pass < 3; ++pass) {
            Surface got = background;
            EXPECT_EQ(draw_text_line(got, clip, line, fonts_, 14, c.typewriter, c.limit), advance);
            ASSERT_EQ(got.pixels, want.pixels)
                << c.text << " at " << clip.x << "," << clip.y << " pass " << pass;
          }
        }
      }
    }
  }
}

// Putting a kept line back leaves the glyph cache as drawing it would have, and a change of the
// set's fonts draws it anew.
TEST_F(TextDraw, KeptLinesFollowTheGlyphCacheAndTheEntries) {
  const WrappedLine line = line_of("Kept glyphs");
  const auto draw = [&](FontSet& set) {
    Surface s = surface_new_filled(120, 30, 0xFF000000);
    draw_text_line(s, Rect{4, 6, 110, 20}, line, set, 14, false, 0);
    return s.pixels;
  };
  for (int pass = 0; pass < 3; ++pass) draw(fonts_);
  const std::size_t glyphs = fonts_.glyph_cache_size();
  ASSERT_GT(glyphs, 0u);
  fonts_.clear_glyph_cache();
  draw(fonts_);
  EXPECT_EQ(fonts_.glyph_cache_size(), glyphs);

  FontSet builtin;  // no entries: the built-in bitmaps until a font is added
  const auto bitmaps = draw(builtin);
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(draw(builtin), bitmaps);
  builtin.add_font_file(kNotoSans);
  const auto noto = draw(fonts_);
  EXPECT_NE(noto, bitmaps);
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(draw(builtin), noto) << pass;
  FontSet from_bytes;
  for (int pass = 0; pass < 3; ++pass) draw(from_bytes);
  ASSERT_TRUE(add_font_bytes(from_bytes, read_file(kNotoSans)).has_value());
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(draw(from_bytes), noto) << pass;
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

// ---- Scripts drawn shaped though they read left to right

const std::string kDevanagari =
    u8(U"\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E");
const std::string kThai =
    u8(U"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A "
       U"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22");

TEST(TextShapedPath, ChosenByScript) {
  const struct {
    std::string text;
    bool shaped;
  } cases[] = {
      {"Hello, world", false},
      {u8(U"\u65E5\u672C\u8A9E\u3068\u304B\u306A"), false},  // CJK and kana
      {u8(U"\uD55C\uAD6D\uC5B4"), false},                    // Hangul
      {u8(U"Ti\u1EBFng Vi\u1EC7t"), false},                  // Vietnamese letters
      {u8(U"e\u0301 \u00E9"), false},                        // Latin with a combining mark
      {"\\font(" + kDevanagari + ")abc", false},             // only inside markup
      {kHebrew, true},                                       // right to left
      {"\\font(" + kHebrew + ")abc", true},                  // right to left counts in markup
      {kDevanagari, true},
      {"Hello " + kDevanagari, true},
      {kRed + kDevanagari, true},
      {u8(U"\u09AC\u09BE\u0982\u09B2\u09BE"), true},  // Bengali
      {u8(U"\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD"), true},  // Tamil
      {u8(U"\u0DC3\u0DD2\u0D82\u0DC4\u0DBD"), true},  // Sinhala
      {kThai, true},
      {u8(U"\u0EA5\u0EB2\u0EA7"), true},                    // Lao
      {u8(U"\u0F56\u0F7C\u0F51"), true},                    // Tibetan
      {u8(U"\u1019\u103C\u1014\u103A\u1019\u102C"), true},  // Myanmar
      {u8(U"\u1781\u17D2\u1798\u17C2\u179A"), true},        // Khmer
      {u8(U"a\uA8F2"), true},                               // Devanagari Extended
  };
  for (const auto& c : cases) EXPECT_EQ(detail::draws_shaped(c.text), c.shaped) << c.text;
}

// What the shaped path must draw: the rendered line blended at the clip's left in `colour`,
// inside the visible columns and rows widened by 4 above and below.
Surface drawn_shaped(Surface s, Rect clip, const std::string& plain, std::uint8_t size,
                     std::uint32_t colour, std::int32_t& advance) {
  const auto bitmap = render_shaped_line(plain, size == 0 ? 10 : size, false, {});
  EXPECT_TRUE(bitmap && bitmap->width > 0) << plain;
  if (!bitmap) return s;
  const std::int64_t x0 = std::max(clip.x, 0);
  const std::int64_t x1 = std::min<std::int64_t>(s.width, std::int64_t{clip.x} + clip.w);
  const std::int64_t y0 = std::max(clip.y, 0);
  const std::int64_t y1 = std::min<std::int64_t>(s.height, std::int64_t{clip.y} + clip.h);
  const std::int32_t ey = std::max(clip.y - 4, 0);
  const std::int64_t eh =
      std::max<std::int64_t>(1, std::min<std::int64_t>(s.height - ey, y1 - y0 + 8));
  const Rect extended{static_cast<std::int32_t>(x0), ey, static_cast<std::uint32_t>(x1 - x0),
                      static_cast<std::uint32_t>(eh)};
  const std::int64_t x = std::max<std::int64_t>(
      x0, std::min<std::int64_t>(clip.x + bitmap->x_offset, x1 - bitmap->width));
  blend_coverage(s, bitmap->width, bitmap->height, bitmap->coverage, static_cast<std::int32_t>(x),
                 clip.y + bitmap->y_offset, colour, extended);
  advance = bitmap->advance;
  return s;
}

TEST_F(TextDraw, IndicAndThaiLinesDrawShaped) {
  FontRoot root(true);
  const std::uint32_t red = parse_ansi_sgr(kRed).colour;
  const struct {
    std::string line;
    std::string plain;
    std::uint32_t colour;
  } cases[] = {
      {kDevanagari, kDevanagari, kWhite},
      {kThai, kThai, kWhite},
      {"Hello " + kDevanagari, "Hello " + kDevanagari, kWhite},
      {kDevanagari.substr(0, 9) + kRed + kDevanagari.substr(9), kDevanagari, red},  // one colour
  };
  for (const auto& c : cases) {
    for (const std::uint8_t size : {0, 12, 20}) {
      const Rect clip{6, 5, 230, 28};
      const Surface blank = surface_new_filled(240, 40, 0xFF102030);
      Surface s = blank;
      const std::int32_t adv = draw_text_line(s, clip, line_of(c.line), fonts_, size, false, 0);
      std::int32_t want_adv = -1;
      const Surface want = drawn_shaped(blank, clip, c.plain, size, c.colour, want_adv);
      EXPECT_EQ(adv, want_adv) << c.line << " " << int{size};
      EXPECT_EQ(s.pixels, want.pixels) << c.line << " " << int{size};
      EXPECT_NE(s.pixels, blank.pixels);
    }
  }
}

TEST_F(TextDraw, ShapedScriptWidthsAgreeWithDrawing) {
  const std::string texts[] = {kDevanagari, kThai, "Hello " + kDevanagari + "\tx",
                               kRed + kDevanagari + kReset + " ok"};
  for (const bool fonts_found : {true, false}) {  // shaped, or glyph by glyph without a font
    FontRoot root(fonts_found);
    for (const std::string& text : texts) {
      for (const std::uint8_t size : {0, 14}) {
        Surface s = surface_new_filled(400, 40, 0xFF000000);
        const std::int32_t drawn =
            draw_text_line(s, Rect{0, 4, 400, 30}, line_of(text), fonts_, size, false, 0);
        const std::uint32_t measured = measure_text_width(fonts_, text, size);
        EXPECT_EQ(static_cast<std::int32_t>(measured), drawn) << text << " " << int{size};
        if (fonts_found) {
          const auto shaped =
              shape_text_width(strip_markup(text), size == 0 ? 10 : size, false, {});
          ASSERT_TRUE(shaped) << text;
          EXPECT_EQ(measured, *shaped) << text;
        }
      }
    }
  }
  // Latin keeps the sum of its glyph advances.
  std::uint32_t sum = 0;
  for (const char c : std::string("Hello")) sum += glyph_for(fonts_, c, 14).advance;
  EXPECT_EQ(measure_text_width(fonts_, "Hello", 14), sum);
}

TEST_F(TextDraw, WrappedShapedLinesAreMeasuredWhole) {
  FontRoot root(true);
  std::string text;
  for (int i = 0; i < 6; ++i) text += kDevanagari + " " + kThai + " abc ";
  text +=
      u8(U"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F\u0915\u094D\u0937\u0924\u094D\u0930"
         U"\u093F\u092F");
  for (const std::int32_t width : {60, 150, 400}) {
    const auto lines = wrap_text(text, width, fonts_, 16, kWhite);
    ASSERT_GT(lines.size(), 1u);
    std::string words;
    for (const WrappedLine& l : lines) {
      Surface s = surface_new_filled(500, 40, 0xFF000000);
      const std::int32_t drawn = draw_text_line(s, Rect{0, 4, 500, 30}, l, fonts_, 16, false, 0);
      EXPECT_EQ(static_cast<std::int32_t>(l.width), drawn) << l.text;
      if (l.char_count > 1) {
        EXPECT_LE(l.width, static_cast<std::uint32_t>(width)) << l.text;
      }
      words += l.text + " ";
    }
    // Nothing is lost or doubled: the same characters apart from the breaking spaces.
    std::string a = text, b = words;
    std::erase(a, ' ');
    std::erase(b, ' ');
    EXPECT_EQ(a, b) << width;
  }
}

TEST_F(TextDraw, ShapedScriptBoxesSpanTheShapedWidth) {
  FontRoot root(true);
  const LineBoxes lb =
      layout_line_boxes(Rect{10, 4, 300, 20}, line_of(kDevanagari), fonts_, 16, false, 0);
  EXPECT_FALSE(lb.rtl);
  std::vector<char32_t> cps;
  base::decode_utf8_all(kDevanagari, cps);
  ASSERT_EQ(lb.boxes.size(), cps.size());
  const float shaped = static_cast<float>(measure_shaped_width(kDevanagari, 16, false, {}));
  EXPECT_EQ(lb.boxes[0].x, 10.0f);
  float sum = 0, marks = 0;
  for (std::size_t i = 0; i < lb.boxes.size(); ++i) {
    if (i > 0) {
      EXPECT_FLOAT_EQ(lb.boxes[i].x, lb.boxes[i - 1].x + lb.boxes[i - 1].w);
    }
    sum += lb.boxes[i].w;
    marks += is_mark(cps[i]) ? 1.0f : 0.0f;
  }
  EXPECT_NEAR(sum, shaped + marks, 0.01f);  // each mark's pixel is added to the shaped width
}

}  // namespace
}  // namespace mirn::gfx
