/*
 * Checks text shaping and coverage blending against stored or independently computed results. Runs
 * from shape_with_harfbuzz are compared glyph by glyph with hb-shape output, and the widths
 * reported by measuring, sub-runs and rendered lines must agree with each other. Blending is
 * checked on single pixels first; later tests then use blend_coverage_pixel to work out what they
 * expect. Tests that shape whole lines first create a FontRoot, which decides the fallback fonts
 * that can be found and has to stay alive until the last shaping call.
 */
#include "mirn/gfx/text/shaping.hpp"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "text_fonts.hpp"

namespace mirn::gfx {
namespace {

using namespace mirn::gfx::testing;

// Positions are whole font units, not pixels. The offsets stay 0 when the printed glyph has no '@'
// part.
struct GoldenGlyph {
  std::uint32_t id = 0;
  int x_offset = 0, y_offset = 0, advance = 0;
};

// The font is a file path, and direction is "rtl" for right to left; the text is UTF-8 and is
// shaped exactly as read.
struct Golden {
  std::string font, direction, text;
  std::vector<GoldenGlyph> glyphs;
};

// Reads a fixture of tools/make_shaping_goldens.sh: font, direction, text, hb-shape output.
Golden read_golden(const std::string& name) {
  std::ifstream in(std::string(MIRN_FIXTURES) + "/shaping/" + name + ".txt");
  Golden g;
  std::string line;
  std::getline(in, g.font);
  std::getline(in, g.direction);
  std::getline(in, g.text);
  std::getline(in, line);
  EXPECT_TRUE(line.size() > 2 && line.front() == '[' && line.back() == ']') << name;
  // Drops the brackets, so "[12+600|7@30,-5+0]" is split at '|' into "12+600" and "7@30,-5+0".
  std::stringstream items(line.substr(1, line.size() - 2));
  std::string item;
  while (std::getline(items, item, '|')) {
    GoldenGlyph gg;
    // stoul stops at the first character that is no digit, so the id is read whether '=', '@' or
    // '+' follows it. The fixture must hold numeric ids, as a glyph name would make it throw.
    gg.id = static_cast<std::uint32_t>(std::stoul(item));
    if (auto at = item.find('@'); at != std::string::npos) {
      gg.x_offset = std::stoi(item.substr(at + 1));
      // The comma is searched for from the '@' on, and stoi stops at the '+': "7@30,-5+600" gives
      // x 30 and y -5.
      gg.y_offset = std::stoi(item.substr(item.find(',', at) + 1));
    }
    // Negative offsets carry a '-' and positive ones no sign, so the first '+' starts the advance.
    gg.advance = std::stoi(item.substr(item.find('+') + 1));
    g.glyphs.push_back(gg);
  }
  return g;
}

// Reads the units per em straight from the font, so expected values don't depend on the code under
// test. The blob only points into `bytes`, which must outlive it; both HarfBuzz objects are gone
// before the function returns.
unsigned int upem_of(const std::vector<std::uint8_t>& bytes) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<unsigned int>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  const unsigned int upem = hb_face_get_upem(face);
  // The face holds its own reference to the blob, so destroying one does not release the other:
  // each create needs its destroy.
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return upem;
}

// Converts each golden value to pixels with size / upem and compares exactly. With 1000 units per
// em and size 20 the factor is 0.02, so an advance of 600 becomes 12. Since floats are compared
// with no tolerance, the shaper has to scale by the same single factor; another order of
// operations could differ in the last bit.
void expect_matches(const ShapedRun& run, const Golden& g, float size, unsigned int upem,
                    const std::string& what) {
  // Keeps the loop from indexing past the run. A fatal assertion leaves only this helper, so the
  // calling test carries on.
  ASSERT_EQ(run.glyphs.size(), g.glyphs.size()) << what;
  const float factor = size / static_cast<float>(upem);
  float total = 0;
  for (std::size_t i = 0; i < g.glyphs.size(); ++i) {
    const ShapedGlyph& s = run.glyphs[i];
    EXPECT_EQ(s.glyph_id, g.glyphs[i].id) << what << " glyph " << i;
    EXPECT_EQ(s.advance, static_cast<float>(g.glyphs[i].advance) * factor) << what << " " << i;
    EXPECT_EQ(s.x_offset, static_cast<float>(g.glyphs[i].x_offset) * factor) << what << " " << i;
    EXPECT_EQ(s.y_offset, static_cast<float>(g.glyphs[i].y_offset) * factor) << what << " " << i;
    // Added in glyph order because float sums depend on the order, and total_advance is compared
    // exactly.
    total += s.advance;
  }
  EXPECT_EQ(run.total_advance, total) << what;
}

// Shapes each fixture twice. At size = upem the factor is 1, so a mismatch comes from the shaping
// itself; at 20 the scaling is tested as well.
TEST(Shaping, MatchesHbShapeGoldens) {
  for (const char* name : {"arabic", "arabic_marks", "hebrew", "devanagari", "thai"}) {
    const Golden g = read_golden(name);
    MIRN_REQUIRE(std::filesystem::exists(g.font), g.font);
    const auto bytes = read_file(g.font);
    const unsigned int upem = upem_of(bytes);
    const bool rtl = g.direction == "rtl";
    // At size = units per em the positions are the font units hb-shape printed.
    auto run = shape_with_harfbuzz(bytes, 0, g.text, static_cast<float>(upem), rtl);
    ASSERT_TRUE(run) << name;
    expect_matches(*run, g, static_cast<float>(upem), upem, name);
    // Scaled to pixels at size 20.
    run = shape_with_harfbuzz(bytes, 0, g.text, 20.0f, rtl);
    ASSERT_TRUE(run) << name;
    expect_matches(*run, g, 20.0f, upem, std::string(name) + "@20");
  }
}

// Glyphs come in drawing order, left to right, whatever the reading direction. The first glyphs of
// the two runs differ because this text starts and ends with different letters.
TEST(Shaping, DirectionDecidesGlyphOrder) {
  const Golden g = read_golden("subrun_arabic");
  MIRN_REQUIRE(std::filesystem::exists(g.font), g.font);
  const auto bytes = read_file(g.font);
  const auto rtl = shape_with_harfbuzz(bytes, 0, g.text, 10.0f, true);
  const auto ltr = shape_with_harfbuzz(bytes, 0, g.text, 10.0f, false);
  ASSERT_TRUE(rtl && ltr);
  ASSERT_FALSE(rtl->glyphs.empty());
  EXPECT_NE(rtl->glyphs.front().glyph_id, ltr->glyphs.front().glyph_id);
  EXPECT_EQ(rtl->glyphs.front().glyph_id, g.glyphs.front().id);  // the last letter first
  // Bytes that are no font still give a run (HarfBuzz shapes with an empty face).
  const std::vector<std::uint8_t> junk(16, 0xAB);
  const auto none = shape_with_harfbuzz(junk, 0, "abc", 10.0f, false);
  ASSERT_TRUE(none);
  // With no character map and no substitution rules nothing can merge, so a, b and c keep one
  // glyph each.
  EXPECT_EQ(none->glyphs.size(), 3u);
}

// Measuring only sums the advances; it must give what the shaped runs and the rendered line
// give, for every script, direction and size.
TEST(Shaping, WidthAgreesWithShapedRunsOnATable) {
  MIRN_REQUIRE(FontRoot::fonts_present(), "Noto fonts");
  // Has to outlive every shaping call below: its destructor points the font root back at "/" and
  // deletes the links.
  FontRoot root(true);
  // Mixes scripts that need different fonts with characters that are easy to miscount: combining
  // marks, zero-width and soft-hyphen controls, and ideographic spaces. The bad bytes are a
  // three-byte sequence cut after two (E3 81), a byte that UTF-8 never uses (FF) and an encoded
  // surrogate (ED A0 80).
  const std::string texts[] = {
      "The quick brown fox",
      u8(U"\u543E\u8F29\u306F\u732B\u3067\u3042\u308B\u3002"),
      u8(U"mixed \u65E5\u672C\u8A9E text, (ok)"),
      u8(U"\u0645\u0631\u062D\u0628\u0627 abc \u05E9\u05DC\u05D5\u05DD 12"),
      u8(U"e\u0301 \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35 \uD55C\uAE00"),
      u8(U"a\u200Bb\u00ADc\uFEFF\u200D"),
      "bad \xE3\x81 bytes \xFF\xED\xA0\x80 end",
      u8(U"\u3000\u3001x"),
      " ",
  };
  for (const std::string& text : texts) {
    for (const bool rtl : {false, true}) {
      for (const std::uint32_t size : {0u, 12u, 17u}) {
        const auto subruns = shape_line_subruns(text, size, rtl, {});
        const auto width = shape_text_width(text, size, rtl, {});
        const auto bitmap = render_shaped_line(text, size, rtl, {});
        // The three functions must succeed or fail together. Once both assertions hold, the single
        // check of width below also covers the other two optionals.
        ASSERT_EQ(subruns.has_value(), width.has_value()) << text;
        ASSERT_EQ(bitmap.has_value(), width.has_value()) << text;
        if (!width) continue;
        float sum = 0.0f;
        for (const ShapedSubrun& sub : *subruns) {
          float run_sum = 0.0f;
          for (const ShapedGlyph& g : sub.run.glyphs) run_sum += g.advance;
          EXPECT_EQ(run_sum, sub.run.total_advance) << text;
          // Adds the totals of the runs, not all advances in one pass, since grouping float
          // additions differently can change the last bit and tip the ceil below.
          sum += sub.run.total_advance;
        }
        // Rounded up once for the whole line: two sub-runs of 10.4 make 20.8 and give 21, while
        // rounding each one would give 22.
        EXPECT_EQ(*width, static_cast<std::uint32_t>(std::ceil(sum))) << text << " " << size;
        EXPECT_EQ(static_cast<std::uint32_t>(bitmap->advance), *width) << text << " " << size;
        // This function returns a plain number, an estimate if shaping is impossible, so it is
        // compared only where a shaped width exists.
        EXPECT_EQ(measure_shaped_width(text, size, rtl, {}), *width) << text;
      }
    }
  }
}

// The two scripts need two fonts, so the line splits into two sub-runs. Each must equal its own
// golden, as if it had been shaped alone, and only their order follows the line's direction.
TEST(Shaping, RightToLeftRunWithTwoFontsPutsTheFirstSubrunRight) {
  MIRN_REQUIRE(FontRoot::fonts_present(), "Noto fonts");
  FontRoot root(true);
  const Golden heb = read_golden("subrun_hebrew");
  const Golden arab = read_golden("subrun_arabic");
  const std::string line = heb.text + arab.text;  // Hebrew first in reading order
  const auto subruns = shape_line_subruns(line, 20, true, {});
  ASSERT_TRUE(subruns);
  ASSERT_EQ(subruns->size(), 2u);
  // Drawn left to right: the Arabic sub-run, then the Hebrew one.
  const auto arab_bytes = read_file(arab.font), heb_bytes = read_file(heb.font);
  // Fonts are told apart by content, because the sub-run's font was found through the links of
  // FontRoot while the golden names a path of its own.
  EXPECT_TRUE(std::ranges::equal((*subruns)[0].font->bytes(), arab_bytes));
  EXPECT_TRUE(std::ranges::equal((*subruns)[1].font->bytes(), heb_bytes));
  expect_matches((*subruns)[0].run, arab, 20.0f, upem_of(arab_bytes), "arabic sub-run");
  expect_matches((*subruns)[1].run, heb, 20.0f, upem_of(heb_bytes), "hebrew sub-run");
  const float sum = (*subruns)[0].run.total_advance + (*subruns)[1].run.total_advance;
  // An optional equals a plain value only when it holds one, so a failed measurement fails here
  // too.
  EXPECT_EQ(shape_text_width(line, 20, true, {}), static_cast<std::uint32_t>(std::ceil(sum)));
  const auto bitmap = render_shaped_line(line, 20, true, {});
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->advance, static_cast<std::int32_t>(std::ceil(sum)));
}

// Runs without fonts to show that a text with nothing visible needs none. Its result is a
// successful empty bitmap of width 0, which callers can tell from the missing value that "abc"
// gives.
TEST(Shaping, EmptyAndInvisibleTexts) {
  FontRoot root(false);
  for (const std::string& text : {std::string(), u8(U"\u200E\u202B\uFEFF\u00AD")}) {
    const auto b = render_shaped_line(text, 10, false, {});
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, ShapedBitmap{});
    EXPECT_EQ(shape_text_width(text, 10, false, {}), 0u);
    EXPECT_EQ(measure_shaped_width(text, 10, false, {}), 0u);
  }
  // No font anywhere: shaping is impossible, measuring estimates.
  EXPECT_FALSE(render_shaped_line("abc", 10, false, {}));
  EXPECT_FALSE(shape_text_width("abc", 10, false, {}));
}

// The expected widths at size 10 are 6 for a letter, 4 for a space (U+3000 included), 10 for a
// Han, Hangul or fullwidth character, and 0 for a combining mark or zero-width space. So "a b" is
// 6 + 4 + 6 = 16.
TEST(Shaping, WidthEstimateWithoutFonts) {
  FontRoot root(false);
  const std::pair<std::string, std::uint32_t> cases[] = {{"a", 6},
                                                         {"ab", 12},
                                                         {"a b", 16},
                                                         {u8(U"\u6F22"), 10},
                                                         {u8(U"\u0301"), 0},
                                                         {u8(U"\uAC00\uFF21"), 20},
                                                         {u8(U"a\u200Bb"), 12},
                                                         {u8(U"\u3000"), 4}};
  for (const auto& [text, width] : cases) {
    EXPECT_EQ(measure_shaped_width(text, 10, false, {}), width) << text;
  }
  // Size 0 counts as 1, where six tenths of a pixel comes out as a whole one.
  EXPECT_EQ(measure_shaped_width("a", 0, false, {}), 1u);
}

// Gives each test its own font root, since googletest builds a new fixture object per test. The
// pointer lets the root be created in SetUp, after the check that the fonts exist, and removes it
// with the fixture.
class ShapedRender : public ::testing::Test {
 protected:
  void SetUp() override {
    MIRN_REQUIRE(FontRoot::fonts_present(), "Noto fonts");
    root_ = std::make_unique<FontRoot>(true);
  }
  std::unique_ptr<FontRoot> root_;
};

// An inkless line still has to move the pen, so it is not the same as an empty text, whose advance
// is 0.
TEST_F(ShapedRender, SpacesOnlyHaveAnAdvanceAndNoInk) {
  FontFallbackConfig config;
  config.custom_font = kNotoHebrew;
  const auto b = render_shaped_line("   ", 10, false, config);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 0u);
  EXPECT_EQ(b->height, 0u);
  EXPECT_TRUE(b->coverage.empty());
  EXPECT_GT(b->advance, 0);
  // The advance is signed and the measured width unsigned; the check above rules out a negative
  // value before the cast.
  EXPECT_EQ(static_cast<std::uint32_t>(b->advance), shape_text_width("   ", 10, false, config));
}

TEST_F(ShapedRender, BaselineSitsAtEightyFivePercentOfTheSize) {
  // Hebrew vav and Latin l stand on the baseline: their ink ends on the row above it.
  const std::pair<std::string, std::uint32_t> cases[] = {
      {u8(U"\u05D5"), 10}, {u8(U"\u05D5"), 40}, {"l", 10}, {"l", 40}, {"l", 20}};
  for (const auto& [text, size] : cases) {
    const auto b = render_shaped_line(text, size, false, {});
    ASSERT_TRUE(b) << text;
    ASSERT_GT(b->height, 0u);
    // Size 10 gives 8.5, rounded to row 9; 20 gives 17 and 40 gives 34. The offset plus the height
    // is the first row below the ink, which has to be this row.
    const auto baseline = static_cast<std::int32_t>(std::round(0.85f * static_cast<float>(size)));
    EXPECT_EQ(b->y_offset + static_cast<std::int32_t>(b->height), baseline) << text << " " << size;
  }
}

TEST_F(ShapedRender, FormatControlsAndBadBytesShapeAsStripped) {
  const std::string hebrew = u8(U"\u05E9\u05DC\u05D5\u05DD");
  // The controls surround or split the letters. In the second text 0xC3 announces a continuation
  // byte, but the Hebrew letter that follows starts with a lead byte, and E2 80 at the end lacks
  // its third byte.
  for (const std::string& text :
       {u8(U"\u202B") + hebrew + u8(U"\u200F\u202C"), std::string("\xFF\xC3") + hebrew + "\xE2\x80",
        u8(U"a\u00ADb\uFEFF")}) {
    const std::string stripped = strip_format_controls(text);
    EXPECT_EQ(render_shaped_line(text, 12, true, {}), render_shaped_line(stripped, 12, true, {}));
    EXPECT_EQ(shape_text_width(text, 12, true, {}), shape_text_width(stripped, 12, true, {}));
  }
}

// Rendering, measuring and estimating each take the size themselves, so the lower bound of 1 is
// checked on each of them.
TEST_F(ShapedRender, SizeZeroIsSizeOne) {
  const std::string text = u8(U"\u05E9\u05DC\u05D5\u05DD");
  EXPECT_EQ(render_shaped_line(text, 0, true, {}), render_shaped_line(text, 1, true, {}));
  EXPECT_EQ(shape_text_width(text, 0, true, {}), shape_text_width(text, 1, true, {}));
  EXPECT_EQ(measure_shaped_width(text, 0, true, {}), measure_shaped_width(text, 1, true, {}));
}

TEST_F(ShapedRender, CanvasIsBoundedWhateverTheSizeAndLength) {
  // Tall: the canvas is at most 512 rows high. At 255 (the largest text size) the letter
  // still fits; at 600 its baseline row lies below the capped canvas and nothing is inked.
  const auto tall = render_shaped_line("l", 255, false, {});
  ASSERT_TRUE(tall);
  EXPECT_GT(tall->height, 150u);
  const auto taller = render_shaped_line("l", 600, false, {});
  ASSERT_TRUE(taller);
  EXPECT_LE(taller->height, kShapedCanvasMaxHeight);
  EXPECT_EQ(taller->advance, shape_text_width("l", 600, false, {}).value_or(0));
  // Enormous: nothing larger than the canvas is ever allocated, and the advance still counts.
  const auto huge = render_shaped_line("lW", 50'000'000, false, {});
  ASSERT_TRUE(huge);
  EXPECT_LE(huge->width, kShapedCanvasMaxWidth);
  EXPECT_LE(huge->height, kShapedCanvasMaxHeight);
  // Two letters at this size are far wider than a million pixels, so a smaller advance would mean
  // that it had been cut along with the canvas.
  EXPECT_GT(huge->advance, 1'000'000);
  // Long: cut off on the right, the full advance reported.
  std::string longer;
  // Makes 400 x 5 = 2000 characters. The 16384 pixels required below are passed once they average
  // more than 8.2 pixels each at size 20.
  for (int i = 0; i < 400; ++i) longer += u8(U"\u05E9\u05DC\u05D5\u05DD ");
  const auto cut = render_shaped_line(longer, 20, true, {});
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->width, kShapedCanvasMaxWidth);
  EXPECT_GT(cut->advance, 4096 * 4);
  EXPECT_EQ(static_cast<std::uint32_t>(cut->advance), shape_text_width(longer, 20, true, {}));
}

// Compares a first rendering with one from kept glyphs, one after the cache was cleared and four
// made concurrently. All must be equal in pixels, offsets and advance.
TEST_F(ShapedRender, CachedGlyphsRenderTheSame) {
  const std::string text =
      u8(U"\u0645\u0631\u062D\u0628\u0627 \u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD");
  const auto first = render_shaped_line(text, 14, true, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(render_shaped_line(text, 14, true, {}), first);
  clear_fallback_font_cache();  // fresh fonts: nothing rendered before is kept
  EXPECT_EQ(render_shaped_line(text, 14, true, {}), first);
  // Several threads at once share the fonts and their kept glyphs.
  clear_fallback_font_cache();
  std::vector<std::optional<ShapedBitmap>> got(4);
  std::vector<std::thread> threads;
  // The vector already has its four elements and is never resized, so the captured references stay
  // valid and each thread writes only its own slot.
  for (auto& slot : got) {
    threads.emplace_back([&slot, &text] { slot = render_shaped_line(text, 14, true, {}); });
  }
  // All threads are joined before any slot is read.
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, first);
}

// ---- Blending --------------------------------------------------------------------------

TEST(BlendCoverage, OnePixelTable) {
  // Colours have their alpha in the top byte, and c is the coverage before the colour's alpha
  // scales it. In the row on 0xFF404040 the scaled coverage is 100: 64 moves towards 255 by 191 x
  // 100 / 255, giving 139 (0x8B), and towards 0 down to 39 (0x27). A pixel with alpha 0 takes the
  // colour with the coverage as alpha; the half-transparent one ends up opaque.
  struct Case {
    std::uint32_t dst;
    std::uint8_t c;
    std::uint32_t colour;
    std::uint32_t want;
  };
  const Case cases[] = {
      {0xFF000000, 0, 0xFFFFFFFF, 0xFF000000},    // no coverage
      {0xFF000000, 255, 0x00FFFFFF, 0xFF000000},  // colour alpha 0
      {0xFF102030, 255, 0xFF0000FF, 0xFF0000FF},  // full coverage replaces
      {0x00000000, 100, 0xFF0000FF, 0x640000FF},  // transparent: colour at alpha c
      {0x00ABCDEF, 1, 0xFF00FF00, 0x0100FF00},    // even for the faintest coverage
      {0xFF000000, 1, 0x80FFFFFF, 0xFF010101},    // 1 x 128 = 128: drawn, c becomes 1
      {0xFF000000, 1, 0x7FFFFFFF, 0xFF000000},    // 1 x 127 < 128: nothing
      {0xFF000000, 128, 0xFFFFFFFF, 0xFF808080},  // (255 x 128 + 127) / 255 = 128
      {0xFF404040, 200, 0x80FF0000, 0xFF8B2727},  // c = (200 x 128 + 127) / 255 = 100
      {0x80FFFFFF, 255, 0x80000000, 0xFF7F7F7F},  // c = 128 on a half-transparent pixel
  };
  for (const Case& k : cases) {
    Surface s = surface_new_filled(1, 1, k.dst);
    const std::uint8_t cov[1] = {k.c};
    blend_coverage(s, 1, 1, cov, 0, 0, k.colour, Rect{0, 0, 1, 1});
    EXPECT_EQ(s.pixels[0], k.want) << std::hex << k.dst << " " << int{k.c} << " " << k.colour;
    // The single-pixel function must follow the same rule as the bitmap loop, because later tests
    // build their expected pixels with it.
    EXPECT_EQ(blend_coverage_pixel(k.dst, k.c, k.colour), k.want);
  }
}

TEST(BlendCoverage, WindowsAndShortInput) {
  const std::uint8_t full[4] = {255, 255, 255, 255};
  Surface s = surface_new_filled(2, 2, 0xFF000000);
  // A 2 x 2 bitmap needs four coverage bytes; with three, nothing at all is drawn, not even the
  // complete first row.
  blend_coverage(s, 2, 2, std::span(full, 3), 0, 0, 0xFFFFFFFF, Rect{0, 0, 2, 2});  // too short
  blend_coverage(s, 2, 2, full, 0, 0, 0xFFFFFFFF, Rect{0, 0, 0, 2});                // empty clip
  blend_coverage(s, 2, 2, full, 5, 5, 0xFFFFFFFF, Rect{0, 0, 2, 2});                // outside
  EXPECT_EQ(s.pixels, std::vector<std::uint32_t>(4, 0xFF000000));
  // At (-1, 1) the bitmap's left column and bottom row fall off the surface, so only its top right
  // pixel lands, at (0, 1), which is index 2. The clip reaches past the surface on all sides and
  // is cut to it.
  blend_coverage(s, 2, 2, full, -1, 1, 0xFFFFFFFF, Rect{-5, -5, 100, 100});
  EXPECT_EQ(s.pixels, (std::vector<std::uint32_t>{0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFF000000}));
  Surface t = surface_new_filled(2, 1, 0xFF000000);
  blend_coverage(t, 2, 1, full, 0, 0, 0xFFFFFFFF, Rect{1, 0, 1, 1});
  EXPECT_EQ(t.pixels, (std::vector<std::uint32_t>{0xFF000000, 0xFFFFFFFF}));
}

// A bitmap wider than the clip loses its right end, never its start.
TEST(BlendCoverage, WideBitmapStartsAtTheClipsLeftEdge) {
  ShapedBitmap b;
  b.width = 6;
  b.height = 1;
  b.coverage = {10, 20, 30, 40, 50, 255};
  b.x_offset = 3;
  Surface s = surface_new_filled(8, 1, 0xFF000000);
  draw_shaped_bitmap(s, b, 0, 0, 0xFFFFFFFF, Rect{2, 0, 4, 1});
  // Placed at x = 2 (not 3, and not 6 - 6 = 0): columns 2..5 get the first four coverages.
  std::vector<std::uint32_t> want(8, 0xFF000000);
  for (int i = 0; i < 4; ++i)
    want[2 + i] = blend_coverage_pixel(0xFF000000, b.coverage[i], 0xFFFFFFFF);
  EXPECT_EQ(s.pixels, want);
  // A narrower bitmap that would run past the clip is pulled back inside it.
  ShapedBitmap n;
  n.width = 2;
  n.height = 1;
  n.coverage = {255, 255};
  Surface t = surface_new_filled(8, 1, 0xFF000000);
  // Drawn at 5 it would cover columns 5 and 6, but the clip ends before 6, so it moves to 4 and 5.
  draw_shaped_bitmap(t, n, 5, 0, 0xFFFFFFFF, Rect{0, 0, 6, 1});
  EXPECT_EQ(t.pixels[4], 0xFFFFFFFFu);
  EXPECT_EQ(t.pixels[5], 0xFFFFFFFFu);
  EXPECT_EQ(t.pixels[6], 0xFF000000u);
  draw_shaped_bitmap(t, ShapedBitmap{}, 0, 0, 0xFFFFFFFF, Rect{0, 0, 8, 1});  // empty: nothing
}

}  // namespace
}  // namespace mirn::gfx
