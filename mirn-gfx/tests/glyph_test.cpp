/*
 * Checks glyph lookup, text measuring, the glyph cache and the outline rasterizer against known
 * numbers. With no font in a FontSet the glyphs come from a built-in bitmap, so those tests run on
 * any machine. The geometry test loads a real font and recomputes its expected boxes from a text
 * dump of the font's tables. The rasterizer tests feed hand-made outlines straight to the internal
 * function, skipping fonts altogether. Each test starts with its own FontSet, because lookups fill
 * the cache the set carries.
 */
#include "mirn/gfx/text/glyph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../src/text/outline_raster.hpp"
#include "text_fonts.hpp"

namespace mirn::gfx {
namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Binary mode keeps the bytes untranslated, and the empty braces are the end-of-stream iterator. A
// file that can't be opened gives an empty vector rather than an error.
std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(BuiltinFont, SizesAndMetricsWithoutFonts) {
  FontSet set;
  struct Case {
    std::uint8_t size;
    std::uint32_t w, h;
    std::int32_t advance, space;
  };
  // In each row the advance of 'A' is its width plus one: 7 gives 8, 4 gives 5, 12 gives 13. The
  // space has its own advance and no pixels.
  const Case cases[] = {{0, 7, 10, 8, 6}, {10, 7, 10, 8, 6}, {3, 4, 6, 5, 3}, {16, 12, 16, 13, 10}};
  for (const Case& c : cases) {
    const GlyphRef a = get_glyph(set, 'A', c.size);
    EXPECT_EQ(a->width, c.w);
    EXPECT_EQ(a->height, c.h);
    EXPECT_EQ(a->advance, c.advance);
    EXPECT_EQ(a->left, 0);
    EXPECT_EQ(a->bottom, 0);
    const GlyphRef sp = get_glyph(set, ' ', c.size);
    EXPECT_EQ(sp->advance, c.space);
    EXPECT_TRUE(sp->coverage.empty());
  }
  EXPECT_EQ(get_glyph(set, 'A', 0), get_glyph(set, 'A', 10));  // size 0 is size 10, same key
  EXPECT_EQ(measure_line_height(set, 0), 12u);
  EXPECT_EQ(measure_ascent(set, 0), 10u);
  EXPECT_EQ(measure_line_height(set, 20), 22u);
  // "A" at size 8 is the bitmap itself: row 0 is 38 = ..###...
  const GlyphRef a8 = get_glyph(set, 'A', 8);
  ASSERT_EQ(a8->width, 6u);
  const std::vector<std::uint8_t> row0(a8->coverage.begin(), a8->coverage.begin() + 6);
  // Columns map to bits 0,1,2,4,5,6 of 0x38 = 00111000.
  EXPECT_EQ(row0, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0}));
  // A character outside the table is the hollow box.
  const GlyphRef box = get_glyph(set, 0x4E00, 8);
  EXPECT_EQ(box->coverage[0], 0);
  EXPECT_EQ(box->coverage[1], 255);
}

TEST(MeasureText, MarkupTabsAndLineEnds) {
  FontSet set;
  // The string starts with a real escape byte, while the later \x1b is spelled out as four
  // characters after a doubled backslash. Both forms, and the \font(x) between them, must add no
  // width.
  EXPECT_EQ(measure_text_width(set, "\x1b[31;1m\\font(x)\\x1b[0m", 10), 0u);
  EXPECT_EQ(measure_text_width(set, "\t", 10), 24u);
  EXPECT_EQ(measure_text_width(set, "\r\n", 10), 0u);
  // Two letters with an advance of 8 each at size 10.
  EXPECT_EQ(measure_text_width(set, "AB", 10), 16u);
  EXPECT_EQ(measure_text_width(set, "A\x1b[31mB", 10),
            16u);  // an escape of no effect is skipped too
}

TEST(GlyphCache, EmptiesWholeOnlyOnAMissPastTheLimit) {
  FontSet set;
  // 4096 different characters at one size make 4096 separate keys, which fills the cache exactly
  // to its limit without emptying it.
  for (char32_t c = 0x4E00; c < 0x4E00 + 4096; ++c) get_glyph(set, c, 10);
  EXPECT_EQ(set.glyph_cache_size(), 4096u);
  const GlyphRef kept = get_glyph(set, 0x4E00, 10);  // a hit
  EXPECT_EQ(set.glyph_cache_size(), 4096u);
  get_glyph(set, 'Z', 10);  // the 4097th miss
  // The miss on 'Z' drops all 4096 entries before storing its own, so one remains. The reference
  // held in kept must outlive that purge.
  EXPECT_EQ(set.glyph_cache_size(), 1u);
  EXPECT_EQ(kept->height, 10u);  // a glyph handed out stays valid
}

// Values computed here from DejaVu Sans's own tables, as fontTools dumps them.
struct Metrics {
  // All values are in font units, with y growing upward. Zero defaults let a missing or unreadable
  // dump show up as a wrong upem in the test.
  int upem = 0, ascent = 0, descent = 0, gap = 0, count = 0;
  struct G {
    int id, adv, x0, y0, x1, y1;
  };
  std::map<char32_t, G> chars;
  G notdef{};
};

// The first word of a line selects what is read from the rest, and lines with other first words
// are ignored. Character codes are read as decimal numbers, and a repeated code overwrites the
// earlier entry.
Metrics load_metrics() {
  Metrics m;
  std::ifstream in(std::string(MIRN_FIXTURES) + "/fonts/dejavu_sans_metrics.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key == "units_per_em") ls >> m.upem;
    if (key == "hhea") ls >> m.ascent >> m.descent >> m.gap;
    if (key == "glyph_count") ls >> m.count;
    if (key == "char") {
      std::uint32_t cp;
      Metrics::G g{};
      ls >> cp >> g.id >> g.adv >> g.x0 >> g.y0 >> g.x1 >> g.y1;
      m.chars[cp] = g;
    }
    if (key == "notdef")
      ls >> m.notdef.adv >> m.notdef.x0 >> m.notdef.y0 >> m.notdef.x1 >> m.notdef.y1;
  }
  return m;
}

TEST(GlyphGeometry, DejaVuSansAgainstItsTables) {
  MIRN_REQUIRE(std::filesystem::exists(kDejaVu), "fonts-dejavu-core");
  const Metrics m = load_metrics();
  // Stops here if the dump failed to load, since upem would then be 0 and is a divisor below.
  ASSERT_EQ(m.upem, 2048);
  FontSet set;
  ASSERT_TRUE(add_font_bytes(set, read_all(kDejaVu)));
  bool saw_half = false;
  for (int size = 1; size <= 255; ++size) {
    const float s = static_cast<float>(size);
    const float ad = static_cast<float>(m.ascent - m.descent);
    // Algebraically this is size / upem, the factor from font units to pixels: at size 12 it is 12
    // / 2048, about 0.00586.
    const float f = (ad * s / static_cast<float>(m.upem)) / ad;
    const auto sz = static_cast<std::uint8_t>(size);
    // The line height is rounded up and is never less than the size itself; the ascent below is
    // likewise rounded up, but its floor is 1.
    EXPECT_EQ(measure_line_height(set, sz),
              static_cast<std::uint32_t>(std::max<float>(s, std::ceil((ad + m.gap) * f))));
    EXPECT_EQ(measure_ascent(set, sz),
              static_cast<std::uint32_t>(std::max(1.0f, std::ceil(m.ascent * f))));
    // Compares one glyph at the current size with its table entry. The advance is checked for each
    // glyph, the box only where there is ink.
    auto check = [&](char32_t c, const Metrics::G& g) {
      const GlyphRef glyph = get_glyph(set, c, sz);
      const float exact = static_cast<float>(g.adv) * f;
      // An exact half tells rounding modes apart: 2.5 must become 3, where rounding half to even
      // would give 2.
      if (exact - std::floor(exact) == 0.5f) {
        saw_half = true;
        EXPECT_EQ(glyph->advance, static_cast<int>(std::floor(exact)) + 1)
            << "half rounds away from zero";
      }
      EXPECT_EQ(glyph->advance, static_cast<int>(std::round(exact)))
          << static_cast<std::uint32_t>(c) << " " << size;
      // An empty box, as a space has, leaves no placement or coverage to compare.
      if (g.x0 >= g.x1 || g.y0 >= g.y1) return;
      // The box grows outward to whole pixels, and y is negated because raster rows run downward.
      // With y0 = -100 and y1 = 1500 at size 16, top is floor(-11.72) = -12 and bottom is
      // ceil(0.78) = 1, so the height is 13 and the glyph's own bottom, measured upward again, is
      // -1.
      const int left = static_cast<int>(std::floor(g.x0 * f));
      const int right = static_cast<int>(std::ceil(g.x1 * f));
      const int top = static_cast<int>(std::floor(-g.y1 * f));
      const int bottom = static_cast<int>(std::ceil(-g.y0 * f));
      EXPECT_EQ(glyph->left, left) << static_cast<std::uint32_t>(c) << " " << size;
      EXPECT_EQ(glyph->bottom, -bottom);
      EXPECT_EQ(glyph->width, static_cast<std::uint32_t>(right - left));
      EXPECT_EQ(glyph->height, static_cast<std::uint32_t>(bottom - top));
      EXPECT_EQ(glyph->coverage.size(), std::size_t{glyph->width} * glyph->height);
    };
    for (const auto& [c, g] : m.chars) check(c, g);
    check(0xE000,
          {0, m.notdef.adv, m.notdef.x0, m.notdef.y0, m.notdef.x1, m.notdef.y1});  // unmapped
  }
  // Proves that the half case above was really reached; without this the rounding check could pass
  // by never running.
  EXPECT_TRUE(saw_half);
  // Ink lands inside the box: the middle of "H"'s left stem is fully covered at size 40.
  const GlyphRef h = get_glyph(set, 'H', 40);
  // The box checks would also pass for a blank raster of the right size, so fully covered pixels
  // are counted.
  int full = 0;
  for (std::uint8_t v : h->coverage) full += v == 255;
  EXPECT_GT(full, 40);
}

TEST(FontSetEntries, DamagedBytesAndLazyFiles) {
  FontSet set;
  get_glyph(set, 'A', 10);
  const std::uint8_t junk[] = {0x00, 0x01, 0x00, 0x00, 1, 2, 3};
  // A rejected font must leave no entry behind and must not disturb the glyph already cached.
  EXPECT_FALSE(add_font_bytes(set, junk));
  EXPECT_EQ(set.entry_count(), 0u);
  EXPECT_EQ(set.glyph_cache_size(), 1u);

  // A vanished file entry is skipped; as the first entry the metrics fall back to the size.
  set.add_font_file("/nonexistent/font.ttf");
  EXPECT_EQ(measure_line_height(set, 10), 12u);
  EXPECT_EQ(measure_ascent(set, 10), 10u);
  EXPECT_EQ(get_glyph(set, 'A', 10)->height, 10u);  // bitmap glyph under index 0
  if (!std::filesystem::exists(kDejaVu)) return;
  set.add_font_file(kDejaVu);
  // The missing file stays as entry 0 and is passed over, so the glyph comes from entry 1: 2025 *
  // 12 / 2048 is 11.87, which rounds to 12.
  EXPECT_EQ(get_glyph(set, 'W', 12)->advance, static_cast<int>(std::round(2025 * 12 / 2048.0f)));
  set.reset_lazy_entries();
  set.clear_glyph_cache();
  EXPECT_EQ(set.glyph_cache_size(), 0u);
  EXPECT_NE(set.entry_font(1), nullptr);  // loads again on use
}

TEST(Rasterizer, SquareAndClip) {
  // A 4x4 square in font units at f = 1, placed exactly on pixels: full coverage.
  const std::vector<OutlineSegment> square = {{OutlineVerb::MoveTo, 0, 0, 0, 0, 0, 0},
                                              {OutlineVerb::LineTo, 0, 0, 0, 0, 4, 0},
                                              {OutlineVerb::LineTo, 0, 0, 0, 0, 4, 4},
                                              {OutlineVerb::LineTo, 0, 0, 0, 0, 0, 4},
                                              {OutlineVerb::Close}};
  // The last pair of each segment is its end point. With y turned downward the square covers rows
  // -4 to 0, hence the top of -4.
  const auto cov = detail::rasterize_outline(square, 1.0f, 0, -4, 4, 4);
  EXPECT_EQ(cov, std::vector<std::uint8_t>(16, 255));
  // Half a pixel off: edge pixels are half covered.
  const auto half = detail::rasterize_outline(square, 1.0f, 0, -4, 5, 4);
  // The raster is now five wide while the square still fills columns 0 to 3, so index 4, the last
  // pixel of the first row, stays empty.
  EXPECT_EQ(half[4], 0);
  // Clipped to 2x2: still full where the square is.
  EXPECT_EQ(detail::rasterize_outline(square, 1.0f, 0, -4, 2, 2),
            std::vector<std::uint8_t>(4, 255));
}

TEST(Rasterizer, ClipKeepsTheVisiblePixels) {
  // Shapes whose edges cross the right clip: the clipped raster is the left part of the whole.
  using V = OutlineVerb;
  // The first two shapes cross the clip with straight slanted edges, the third with a curve. Its
  // control point is at x = 16, but the curve itself only reaches x = 8, at y = 2, so all three
  // fit the 8-pixel raster.
  const std::vector<OutlineSegment> shapes[] = {
      {{V::MoveTo, 0, 0, 0, 0, 0, 0},
       {V::LineTo, 0, 0, 0, 0, 8, 0},
       {V::LineTo, 0, 0, 0, 0, 0, 4},
       {V::Close}},
      {{V::MoveTo, 0, 0, 0, 0, 0, 0},
       {V::LineTo, 0, 0, 0, 0, 1, 4},
       {V::LineTo, 0, 0, 0, 0, 8, 2},
       {V::Close}},
      {{V::MoveTo, 0, 0, 0, 0, 0, 0}, {V::QuadTo, 16, 2, 0, 0, 0, 4}, {V::Close}},
  };
  for (const auto& shape : shapes) {
    const auto whole = detail::rasterize_outline(shape, 1.0f, 0, -4, 8, 4);
    for (std::uint32_t w : {1u, 3u, 4u, 6u}) {
      const auto clipped = detail::rasterize_outline(shape, 1.0f, 0, -4, w, 4);
      for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          // The two rasters have different row strides, w and 8. One step of 255 is allowed for
          // rounding.
          EXPECT_NEAR(clipped[y * w + x], whole[y * 8 + x], 1)
              << "width " << w << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace mirn::gfx
