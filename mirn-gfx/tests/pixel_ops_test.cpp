/*
 * Checks the surface drawing functions against slow per-pixel references and against values worked
 * out by hand. The ref_ functions compute the expected pixel; a test draws on one copy of the
 * destination, applies the reference to another and compares the two. ref_blend is itself checked
 * against constants in the first test, and the later blit and scaling tests build on it. Pixels
 * are 32-bit words with alpha in the top byte and red in the lowest. The random images use fixed
 * seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {
namespace {

// ---- Plain per-pixel references, written straight from the rules ----

std::uint32_t ref_blend(std::uint32_t d, std::uint32_t s) {
  // Source alpha below 8 keeps the destination and 248 or more replaces it. Over a fully
  // transparent destination there is no mixing either: the source wins from alpha 128 on,
  // otherwise the destination stays. Whatever is written comes out with alpha 255.
  const int a = static_cast<int>(s >> 24);
  if (a < 8) return d;
  if (a >= 248 || (d >> 24) == 0) return a >= 128 ? ((s & 0xffffff) | 0xff000000u) : d;
  std::uint32_t out = 0xff000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    const int sc = static_cast<int>((s >> sh) & 0xff), dc = static_cast<int>((d >> sh) & 0xff);
    const int num = (sc - dc) * a + 128;
    // Integer division in C++ cuts towards zero, so negative values need their own form to round
    // down. For source 0 over 255 at alpha 100, num is -25500 + 128 = -25372; floor gives -100 and
    // the channel 155, while plain division would give -99 and 156.
    const int q = num >= 0 ? num / 256 : -((-num + 255) / 256);  // floor division
    out |= static_cast<std::uint32_t>(std::clamp(dc + q, 0, 255)) << sh;
  }
  return out;
}

// Scales only the alpha byte and rounds to the nearest integer: alpha 255 at opacity 8 gives (2040
// + 127) / 255 = 8. The colour bytes stay as they are, since pixels are not premultiplied.
std::uint32_t ref_scale_alpha(std::uint32_t s, unsigned op) {
  return (s & 0xffffff) | (((s >> 24) * op + 127) / 255) << 24;
}

// Mixes the alpha byte like the colour bytes. The ends are exact: t = 0 gives (f * 255 + 127) /
// 255 = f, and t = 255 gives g in the same way.
std::uint32_t ref_mix(std::uint32_t f, std::uint32_t g, unsigned t) {
  std::uint32_t v = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    v |= ((((f >> sh) & 0xff) * (255 - t) + ((g >> sh) & 0xff) * t + 127) / 255) << sh;
  }
  return v;
}

// Copies the pixels, so the caller's vector keeps the values from before drawing and can still
// feed the reference afterwards.
Surface row_surface(const std::vector<std::uint32_t>& px) {
  Surface s;
  s.width = static_cast<std::uint32_t>(px.size());
  s.height = 1;
  s.pixels = px;
  return s;
}

// ---- The blend rule ----

TEST(BlendRule, ThresholdsAndRounding) {
  struct Case {
    std::uint32_t dst, src, want;
  };
  const Case cases[] = {
      {0xff102030, 0x07ffffff, 0xff102030},  // alpha 7: unchanged
      {0xff000000, 0x08ffffff, 0xff080808},  // alpha 8 over opaque blends: (255*8+128)>>8 = 8
      {0x00102030, 0x7f405060, 0x00102030},  // alpha 127 over transparent: unchanged
      {0x00102030, 0x80405060, 0xff405060},  // alpha 128 over transparent: opaque source
      {0x40102030, 0xf8405060, 0xff405060},  // alpha 248: opaque source over anything
      {0xffffffff, 0x64000000, 0xff9b9b9b},  // 255 + floor((-25500 + 128) / 256) = 155
      {0xff000000, 0x64ffffff, 0xff646464},  // (25500 + 128) >> 8 = 100
      {0x01000000, 0x64ffffff, 0xff646464},  // any non-zero destination alpha blends
      {0x12345678, 0x00ffffff, 0x12345678},
  };
  for (const Case& c : cases) {
    // The reference must match the constant first; only then is its agreement with blit in the
    // larger tests worth something.
    EXPECT_EQ(ref_blend(c.dst, c.src), c.want) << std::hex << c.dst << " " << c.src;
    Surface d = surface_new_filled(1, 1, c.dst);
    blit(d, surface_new_filled(1, 1, c.src), {0, 0, 1, 1}, 0, 0);
    EXPECT_EQ(d.pixels[0], c.want);
  }
}

// Every source channel x destination channel x source alpha, with destination alphas that
// hit both the transparent and the blended cases, through the row loop of blit.
TEST(BlendRule, RowLoopMatchesPixelRuleExhaustively) {
  std::vector<std::uint32_t> src(65536), dst(65536);
  for (std::uint32_t a = 0; a < 256; ++a) {
    for (std::uint32_t i = 0; i < 65536; ++i) {
      // The high byte of i is the source's red and the low byte the destination's, so one pass
      // over i covers all 256 * 256 pairs for the current alpha.
      const std::uint32_t sc = i >> 8, dc = i & 0xff;
      // Every seventh pixel gets a transparent destination; for the others the alpha moves with i
      // and a.
      const std::uint32_t da = (i % 7 == 0) ? 0 : ((i * 13 + a) & 0xff);
      // Green and blue are derived from red by different formulas on the two sides, so a loop that
      // swaps channels or lets one carry into the next shows up as a mismatch.
      src[i] = a << 24 | ((sc * 7) & 0xff) << 16 | (255 - sc) << 8 | sc;
      dst[i] = da << 24 | (255 - dc) << 16 | (dc ^ 0x5a) << 8 | dc;
    }
    Surface d = row_surface(dst);
    blit(d, row_surface(src), {0, 0, 65536, 1}, 0, 0);
    for (std::uint32_t i = 0; i < 65536; ++i) {
      const std::uint32_t want = ref_blend(dst[i], src[i]);
      // A plain comparison with FAIL on a mismatch keeps the test macros out of the 256 * 65536
      // checks, and FAIL leaves the test at the first wrong pixel.
      if (d.pixels[i] != want) {
        FAIL() << "a=" << a << " i=" << i << std::hex << " got " << d.pixels[i] << " want " << want;
      }
    }
  }
}

// Every alpha x opacity, channels and destinations random.
TEST(BlendRule, OpacityMatchesPixelRuleExhaustively) {
  std::mt19937 rng(42);
  // Each of the 256 source alphas occurs eight times per opacity, each time with new random
  // colours.
  const std::uint32_t n = 256 * 8;
  std::vector<std::uint32_t> src(n), dst(n);
  for (unsigned op = 0; op < 256; ++op) {
    for (std::uint32_t i = 0; i < n; ++i) {
      src[i] = (i & 0xff) << 24 | (rng() & 0xffffff);
      const std::uint32_t r = rng();
      // About one destination in five is made fully transparent, which random alphas alone would
      // give only once in 256.
      dst[i] = (r % 5 == 0) ? (r & 0xffffff) : r;
    }
    Surface d = row_surface(dst);
    blit_with_opacity(d, row_surface(src), {0, 0, n, 1}, 0, 0, static_cast<std::uint8_t>(op));
    for (std::uint32_t i = 0; i < n; ++i) {
      // Opacity 0 is written out as no change. The formula agrees with it: the scaled alpha is 0,
      // which ref_blend treats as below 8.
      const std::uint32_t want = op == 0 ? dst[i] : ref_blend(dst[i], ref_scale_alpha(src[i], op));
      ASSERT_EQ(d.pixels[i], want) << "op=" << op << " i=" << i;
    }
  }
}

TEST(BlendRule, OpacityEnds) {
  std::mt19937 rng(7);
  Surface src = surface_new_filled(13, 5, 0), dst = surface_new_filled(13, 5, 0);
  for (auto& p : src.pixels) p = rng();
  for (auto& p : dst.pixels) p = rng();
  Surface a = dst, b = dst, c = dst;
  // The offset of one pixel pushes the last column and the last row outside, so the two functions
  // must also clip alike. Opacity 255 has to equal a plain blit because (a * 255 + 127) / 255 is a
  // again.
  blit(a, src, {0, 0, 13, 5}, 1, 1);
  blit_with_opacity(b, src, {0, 0, 13, 5}, 1, 1, 255);
  blit_with_opacity(c, src, {0, 0, 13, 5}, 1, 1, 0);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(c.pixels, dst.pixels);
  // a * opacity < 1913 leaves the pixel; > 63112 is the opaque case.
  const auto one = [](std::uint32_t d, std::uint32_t s, std::uint8_t opacity) {
    // Blends a single pixel and returns it. With source alpha 255 the scaled alpha equals the
    // opacity, so the calls below sit directly on either side of the limits 8 and 248. At 247
    // white over black gives (255 * 247 + 128) >> 8 = 246, which is 0xf6.
    Surface out = surface_new_filled(1, 1, d);
    blit_with_opacity(out, surface_new_filled(1, 1, s), {0, 0, 1, 1}, 0, 0, opacity);
    return out.pixels[0];
  };
  EXPECT_EQ(one(0xff000000, 0xffffffff, 7), 0xff000000u);    // 1785
  EXPECT_EQ(one(0xff000000, 0xffffffff, 8), 0xff080808u);    // 2040
  EXPECT_EQ(one(0xff000000, 0xffffffff, 247), 0xfff6f6f6u);  // 62985: blends
  EXPECT_EQ(one(0xff000000, 0xffffffff, 248), 0xffffffffu);  // 63240: opaque
}

// Row lengths and offsets around the four-pixel step.
TEST(BlendRule, ShortRowsAndOffsets) {
  std::mt19937 rng(3);
  for (std::uint32_t w = 1; w <= 11; ++w) {
    // Negative offsets cut the row at the left edge. Width 11 at offset 3 would end at column 14
    // of 12, so the right edge is cut too, and the drawn length takes values that are not a
    // multiple of four.
    for (std::int32_t dx = -2; dx <= 3; ++dx) {
      Surface src = surface_new_filled(w, 3, 0), dst = surface_new_filled(12, 3, 0);
      // About half of the source pixels are forced opaque, so a group of four can hold opaque and
      // blended pixels side by side.
      for (auto& p : src.pixels) p = rng() | ((rng() & 1) ? 0xff000000u : 0);
      for (auto& p : dst.pixels) p = rng();
      Surface got = dst;
      blit(got, src, {0, 0, w, 3}, dx, 0);
      Surface want = dst;
      for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < static_cast<std::int32_t>(w); ++x) {
          const std::int32_t X = x + dx;
          if (X < 0 || X >= 12) continue;
          // The source index uses the source's width w and the destination index the destination's
          // width 12; the rows of the two images have different lengths.
          want.pixels[y * 12 + X] = ref_blend(want.pixels[y * 12 + X], src.pixels[y * w + x]);
        }
      }
      ASSERT_EQ(got.pixels, want.pixels) << "w=" << w << " dx=" << dx;
    }
  }
}

// ---- Clipping ----

// Marks source column k as pixel 0xff000000 | (k + 1) and reports, per destination column,
// which source column landed there (0 for none).
std::vector<std::uint32_t> landed(std::uint32_t sw, std::uint32_t dw, Rect r, std::int32_t dx,
                                  int op) {
  // The destination starts as 0 and the source is fully opaque, so the blending functions simply
  // overwrite here and can be compared with copy_rect. Numbering from k + 1 keeps source column 0
  // apart from a column that nothing reached.
  Surface src = surface_new_filled(sw, 1, 0), dst = surface_new_filled(dw, 1, 0);
  for (std::uint32_t k = 0; k < sw; ++k) src.pixels[k] = 0xff000000u | (k + 1);
  if (op == 0) blit(dst, src, r, dx, 0);
  if (op == 1) copy_rect(dst, src, r, dx, 0);
  if (op == 2) blit_flipped(dst, src, r, dx, 0, false, false);
  if (op == 3) blit_with_opacity(dst, src, r, dx, 0, 255);
  std::vector<std::uint32_t> out;
  for (auto p : dst.pixels) out.push_back(p & 0xffffff);
  return out;
}

TEST(Clipping, OffsetAndBlockSchemes) {
  // Two clipping schemes are pinned down. blit, copy_rect and blit_with_opacity send source column
  // x to dx + (x - r.x), so columns cut off at the left move the start to the right. blit_flipped
  // first cuts the rect to the source and then puts what remains at dx. The rows with INT32 and
  // UINT32 limits need edge sums wider than 32 bits: INT32_MAX + UINT32_MAX fits neither type.
  struct Case {
    std::uint32_t sw, dw;
    Rect r;
    std::int32_t dx;
    int op;  // 0 blit, 1 copy_rect, 2 blit_flipped, 3 blit_with_opacity
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      // x = -3, w = 10 at dx = 5: 7 columns from destination column 8, source column 0.
      {10, 16, {-3, 0, 10, 1}, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0}},
      {10, 16, {-3, 0, 10, 1}, 5, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0}},
      {10, 16, {-3, 0, 10, 1}, 5, 3, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0}},
      // x = 0 at dx = -2: from destination column 0, source column 2.
      {6, 6, {0, 0, 6, 1}, -2, 0, {3, 4, 5, 6, 0, 0}},
      // Block scheme: cut at the source edge and placed at dx, not dx + 3.
      {10, 16, {-3, 0, 10, 1}, 5, 2, {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0}},
      {4, 6, {0, 0, 4, 1}, -2, 2, {3, 4, 0, 0, 0, 0}},
      // Clipped at the destination's right edge and by the source's width.
      {4, 6, {1, 0, 9, 1}, 4, 0, {0, 0, 0, 0, 2, 3}},
      {4, 6, {1, 0, 9, 1}, 0, 0, {2, 3, 4, 0, 0, 0}},
      // Zero extents and far-away rects draw nothing.
      {4, 6, {0, 0, 0, 1}, 0, 0, {0, 0, 0, 0, 0, 0}},
      {4, 6, {0, 0, 4, 1}, 6, 0, {0, 0, 0, 0, 0, 0}},
      {4, 6, {INT32_MAX, 0, UINT32_MAX, 1}, 0, 0, {0, 0, 0, 0, 0, 0}},
      {4, 6, {INT32_MIN, 0, UINT32_MAX, 1}, INT32_MAX, 0, {0, 0, 0, 0, 0, 0}},
      {4, 6, {INT32_MIN, 0, UINT32_MAX, 1}, INT32_MAX, 2, {0, 0, 0, 0, 0, 0}},
      {4, 6, {-2, 0, UINT32_MAX, 1}, INT32_MIN, 0, {0, 0, 0, 0, 0, 0}},
      {4, 6, {-2, 0, UINT32_MAX, 1}, 1, 2, {0, 1, 2, 3, 4, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(landed(c.sw, c.dw, c.r, c.dx, c.op), c.want)
        << "r.x=" << c.r.x << " w=" << c.r.w << " dx=" << c.dx << " op=" << c.op;
  }
}

TEST(Clipping, FlippedBlockOrder) {
  Surface src = surface_new_filled(3, 2, 0);
  // Numbers the pixels 1 to 6 row by row, so the expected lists read as the order after flipping;
  // both flips together reverse the whole list.
  for (std::uint32_t i = 0; i < 6; ++i) src.pixels[i] = 0xff000000u | (i + 1);
  struct Case {
    bool h, v;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {{false, false, {1, 2, 3, 4, 5, 6}},
                        {true, false, {3, 2, 1, 6, 5, 4}},
                        {false, true, {4, 5, 6, 1, 2, 3}},
                        {true, true, {6, 5, 4, 3, 2, 1}}};
  for (const Case& c : cases) {
    Surface dst = surface_new_filled(3, 2, 0);
    blit_flipped(dst, src, {0, 0, 3, 2}, 0, 0, c.h, c.v);
    std::vector<std::uint32_t> got;
    for (auto p : dst.pixels) got.push_back(p & 0xffffff);
    EXPECT_EQ(got, c.want) << c.h << c.v;
  }
}

// ---- Fills, outline and gradient ----

TEST(Fill, AlphaCases) {
  struct Case {
    std::uint32_t colour, want;
  };
  const Case cases[] = {{0xff112233, 0xff112233},
                        {0x00112233, 0xff808080},
                        {0x05112233, 0xff808080},
                        {0xfa112233, 0xff112233},
                        {0x64ffffff, 0xffb2b2b2}};  // 128 + ((127 * 100 + 128) >> 8)
  for (const Case& c : cases) {
    Surface s = surface_new_filled(70, 3, 0xff808080);
    // The rect runs from column -5 to 95 and is cut on both sides of the 70 columns. It covers row
    // 1 only, so the loop also makes sure that rows 0 and 2 keep their colour.
    fill_rect(s, {-5, 1, 100, 1}, c.colour);
    for (std::uint32_t x = 0; x < 70; ++x) {
      ASSERT_EQ(s.pixels[70 + x], c.want) << std::hex << c.colour;
      ASSERT_EQ(s.pixels[x], 0xff808080u);
      ASSERT_EQ(s.pixels[140 + x], 0xff808080u);
    }
  }
  Surface s = surface_new_filled(4, 4, 0);
  // Neither of these two rects touches the surface: the first starts far beyond it, and the second
  // spans the columns but ends at row INT32_MIN + 2. A far edge computed in 32 bits could wrap
  // round and land inside.
  fill_rect(s, {INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX}, 0xffffffff);
  fill_rect(s, {INT32_MIN, INT32_MIN, UINT32_MAX, 2}, 0xffffffff);
  EXPECT_EQ(std::count(s.pixels.begin(), s.pixels.end(), 0u), 16);
  fill_rect(s, {INT32_MIN, 1, UINT32_MAX, 1}, 0xffffffff);  // far edge INT32_MAX - 1
  EXPECT_EQ(std::count(s.pixels.begin(), s.pixels.end(), 0xffffffffu), 4);
}

TEST(Outline, BorderOnlyAndClipped) {
  Surface s = surface_new_filled(5, 4, 0);
  // The colour is stored as given. Blending would leave these pixels at 0, because alpha 0x11 is
  // below 128 and the destination is transparent.
  draw_rect_outline(s, {1, 0, 3, 3}, 0x11223344);
  const std::vector<std::uint32_t> mask = {0, 1, 1, 1, 0,  //
                                           0, 1, 0, 1, 0,  //
                                           0, 1, 1, 1, 0,  //
                                           0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(s.pixels[i], mask[i] ? 0x11223344u : 0u) << i;
  Surface t = surface_new_filled(3, 3, 0);
  // The rect covers -1 to 1 in both directions, so its left and top edges fall outside. What
  // remains is column 1 and row 1: the indices 1, 3 and 4 of the 3x3 surface.
  draw_rect_outline(t, {-1, -1, 3, 3}, 7);  // only the right column and bottom row show
  EXPECT_EQ(t.pixels, (std::vector<std::uint32_t>{0, 7, 0, 7, 7, 0, 0, 0, 0}));
  // A width of zero draws nothing, even though the height is 3.
  draw_rect_outline(t, {0, 0, 0, 3}, 9);
  draw_rect_outline(t, {INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX}, 9);
  EXPECT_EQ(std::count(t.pixels.begin(), t.pixels.end(), 9u), 0);
}

TEST(Gradient, RowsAndClipping) {
  Surface s = surface_new_filled(2, 3, 0);
  // With three rows the last one is k = n = 2. The middle row has k = 1, so 1 * 255 / 2 = 127.5
  // rounds up to 128 and gives 0x80.
  fill_gradient_v(s, {0, 0, 2, 3}, 0xff000000, 0xffffffff);
  EXPECT_EQ(s.pixels, (std::vector<std::uint32_t>{0xff000000, 0xff000000, 0xff808080, 0xff808080,
                                                  0xffffffff, 0xffffffff}));
  // Alpha is interpolated too; rows above the surface still count for k.
  Surface t = surface_new_filled(1, 2, 0);
  fill_gradient_v(t, {0, -2, 1, 5}, 0x00000000, 0xff0000ff);  // n = 4, rows k = 2, 3
  // The first visible row has 2 * 255 / 4 = 127.5, rounded to 128 = 0x80; the second has 3 * 255 /
  // 4 = 191.25, rounded to 191 = 0xbf. The half-transparent results are stored without blending.
  EXPECT_EQ(t.pixels, (std::vector<std::uint32_t>{0x80000080, 0xbf0000bf}));
  Surface u = surface_new_filled(1, 1, 0);
  // A single row makes n zero, so there is nothing to divide by; the row takes the top colour
  // unchanged.
  fill_gradient_v(u, {0, 0, 1, 1}, 0x12345678, 0xffffffff);
  EXPECT_EQ(u.pixels[0], 0x12345678u);
  // A rect as tall as 32 bits allow: n * 255 leaves 32 bits.
  fill_gradient_v(u, {0, 0, 1, UINT32_MAX}, 0xff000000, 0xffffffff);
  EXPECT_EQ(u.pixels[0], 0xff000000u);
  fill_gradient_v(u, {0, -INT32_MAX, 1, UINT32_MAX}, 0xff000000, 0xffffffff);
  EXPECT_EQ(u.pixels[0], 0xff808080u);  // k = 2^31 - 1 of n = 2^32 - 2: 127.5 rounds up
}

// ---- Crossfade ----

TEST(Crossfade, MatchesPixelRuleExhaustively) {
  // The 65536 entries cover each pair of channel values, and the three extra ones make the length
  // no multiple of four, so leftover pixels at the end of a row are checked as well.
  std::vector<std::uint32_t> f(65536 + 3), g(65536 + 3);
  for (std::uint32_t i = 0; i < f.size(); ++i) {
    const std::uint32_t a = i >> 8 & 0xff, b = i & 0xff;
    f[i] = a | (255 - a) << 8 | b << 16 | (a ^ b) << 24;
    g[i] = b | (b * 3 & 0xff) << 8 | a << 16 | (255 - b) << 24;
  }
  const Surface from = row_surface(f), to = row_surface(g);
  Surface out = row_surface(f);
  for (unsigned t = 0; t < 256; ++t) {
    // out needs no reset between rounds, since each call overwrites all of its pixels from the two
    // inputs.
    crossfade_surfaces(out, from, to, static_cast<std::uint8_t>(t));
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (out.pixels[i] != ref_mix(f[i], g[i], t)) FAIL() << "t=" << t << " i=" << i;
    }
  }
}

TEST(Crossfade, EndsAndSizes) {
  const Surface from = surface_new_filled(2, 2, 0xff000000),
                to = surface_new_filled(3, 1, 0xffffffff);
  Surface out = surface_new_filled(4, 3, 0x12345678);
  // The surfaces have three different sizes. Only the area common to all of them is written, here
  // the first two pixels of row 0; the rest of out must keep its old value.
  crossfade_surfaces(out, from, to, 128);
  // (255 * 128 + 127) / 255 = 128 on the common 2x1 area only.
  EXPECT_EQ(out.pixels[0], 0xff808080u);
  EXPECT_EQ(out.pixels[1], 0xff808080u);
  for (std::size_t i = 2; i < 12; ++i) EXPECT_EQ(out.pixels[i], 0x12345678u);
  crossfade_surfaces(out, from, to, 0);
  EXPECT_EQ(out.pixels[0], 0xff000000u);
  crossfade_surfaces(out, from, to, 255);
  EXPECT_EQ(out.pixels[1], 0xffffffffu);
  Surface empty;
  // An empty input leaves no common area, so out still holds the white from the call before.
  crossfade_surfaces(out, empty, to, 100);
  EXPECT_EQ(out.pixels[1], 0xffffffffu);
  // The multiply-high form of the division agrees for every sum the mix can produce.
  for (std::uint64_t x = 0; x <= 255 * 255 + 127; ++x) {
    // x is 64 bits wide, which the product needs: 65152 * 0x01010102 is far beyond 32 bits. The
    // constant is 2^32 / 255 rounded up, and the excess is too small to reach the next quotient in
    // this range.
    ASSERT_EQ((x * 0x01010102u) >> 32, x / 255);
  }
}

// ---- Scaling ----

TEST(Scaled, NearestAndSmooth) {
  // Nearest downscaling of 512 columns into 256 takes every even column.
  Surface wide = surface_new_filled(512, 1, 0);
  // Column numbers go up to 511 and so spill from the red byte into the green one; the whole word
  // is compared, which keeps all columns distinct.
  for (std::uint32_t k = 0; k < 512; ++k) wide.pixels[k] = 0xff000000u | k;
  Surface half = surface_new_filled(256, 1, 0);
  blit_scaled(half, wide, {0, 0, 512, 1}, {0, 0, 256, 1}, false);
  for (std::uint32_t k = 0; k < 256; ++k) ASSERT_EQ(half.pixels[k], 0xff000000u | (2 * k));

  // Smooth upscaling by 2: column 0 has fx = -0.25, so 0.25 of column 0 and 0.75 of column 1.
  Surface two = surface_new_filled(2, 1, 0xff000000);
  two.pixels[1] = 0xff0000c8;  // R 200
  Surface four = surface_new_filled(4, 1, 0);
  // The expected reds are 150, 50, 150 and 200. Column 1 has fx = 0.25 and takes a quarter of 200;
  // column 3 has fx = 1.25, where both neighbours are the last source column, so it gets the full
  // 200.
  blit_scaled(four, two, {0, 0, 2, 1}, {0, 0, 4, 1}, true);
  EXPECT_EQ(four.pixels,
            (std::vector<std::uint32_t>{0xff000096, 0xff000032, 0xff000096, 0xff0000c8}));

  // A transparent source gives samples of alpha 0 that change nothing.
  Surface clear = surface_new_filled(3, 3, 0x00ffffff);
  Surface dst = surface_new_filled(5, 5, 0xff102030);
  blit_scaled(dst, clear, {0, 0, 3, 3}, {-1, -1, 7, 7}, true);
  blit_scaled(dst, clear, {0, 0, 3, 3}, {-1, -1, 7, 7}, false);
  for (auto p : dst.pixels) ASSERT_EQ(p, 0xff102030u);

  // Zero extents and a source rect outside the source draw nothing.
  blit_scaled(dst, two, {0, 0, 0, 1}, {0, 0, 5, 5}, true);
  // This rect starts at column 2 of a source that has only columns 0 and 1, so nothing is left
  // after cutting it.
  blit_scaled(dst, two, {2, 0, 5, 1}, {0, 0, 5, 5}, true);
  blit_scaled(dst, two, {0, 0, 2, 1}, {0, 0, 5, 0}, false);
  for (auto p : dst.pixels) ASSERT_EQ(p, 0xff102030u);
}

TEST(Scaled, PremultipliedEdgesAndClippedDestination) {
  // Half-transparent white next to opaque red: the premultiplied mix keeps red's colour.
  Surface src = surface_new_filled(2, 1, 0x00ffffff);
  // The white pixel has alpha 0 and thus no weight in the colour sum. Dividing by the summed alpha
  // gives back red 255 and green 0; averaging the raw colours would bleed white into the edge.
  src.pixels[1] = 0xff0000ff;
  Surface out = surface_new_filled(4, 1, 0x00000000);
  blit_scaled(out, src, {0, 0, 2, 1}, {0, 0, 4, 1}, true);
  // Column 0: weights 0.25 (transparent) / 0.75 (red): A = 191.25 -> alpha 191 -> opaque red
  // over a transparent destination; column 1: 0.75/0.25 -> A = 63.75 -> alpha 64 < 128: skipped.
  EXPECT_EQ(out.pixels, (std::vector<std::uint32_t>{0xff0000ff, 0, 0xff0000ff, 0xff0000ff}));

  // Only the part of the destination rect inside the surface is written, mapped as a whole.
  Surface ramp = surface_new_filled(4, 1, 0);
  for (std::uint32_t k = 0; k < 4; ++k) ramp.pixels[k] = 0xff000000u | (k + 1);
  Surface dst = surface_new_filled(2, 1, 0xff000000);
  // Surface columns 0 and 1 are columns 2 and 3 of the destination rect and take source columns 2
  // and 3, numbered 3 and 4. Scaling to the visible part instead would squeeze the whole ramp into
  // two pixels.
  blit_scaled(dst, ramp, {0, 0, 4, 1}, {-2, 0, 4, 1}, false);
  EXPECT_EQ(dst.pixels, (std::vector<std::uint32_t>{0xff000003, 0xff000004}));
}

// The bilinear rule written plainly (this file is built without floating-point contraction,
// like the scaler).
std::uint32_t ref_round(float v) {
  // Halves round away from zero. The limits are applied before the cast because converting a float
  // outside the target's range is undefined.
  const float r = std::round(v);
  return r <= 0.0f ? 0u : (r >= 255.0f ? 255u : static_cast<std::uint32_t>(r));
}

std::uint32_t ref_smooth_sample(const Surface& src, Rect block, std::int64_t ox, std::int64_t oy,
                                std::uint32_t dw, std::uint32_t dh) {
  // Returns the interpolated source pixel for offset (ox, oy) in a dw x dh destination rect. The
  // block must lie inside the source and must not be empty, because sw - 1 and sh - 1 would wrap.
  const std::uint32_t sw = block.w, sh = block.h;
  // Maps pixel centres: with sw = 2 and dw = 4, offset 3 gives 3.5 * 2 / 4 - 0.5 = 1.25. The
  // results are compared bit for bit, so the order of the float operations is part of the rule.
  const float fx =
      (static_cast<float>(ox) + 0.5f) * static_cast<float>(sw) / static_cast<float>(dw) - 0.5f;
  const float fy =
      (static_cast<float>(oy) + 0.5f) * static_cast<float>(sh) / static_cast<float>(dh) - 0.5f;
  const auto c0 = static_cast<std::uint32_t>(
      std::clamp<float>(std::floor(fx), 0.0f, static_cast<float>(sw - 1)));
  const auto r0 = static_cast<std::uint32_t>(
      std::clamp<float>(std::floor(fy), 0.0f, static_cast<float>(sh - 1)));
  const std::uint32_t c1 = std::min(c0 + 1, sw - 1), r1 = std::min(r0 + 1, sh - 1);
  // The fraction comes from the unclamped floor. At fx = -0.25 the floor is -1 and wx is 0.75,
  // although c0 has been clamped to column 0.
  const float wx = std::clamp(fx - std::floor(fx), 0.0f, 1.0f);
  const float wy = std::clamp(fy - std::floor(fy), 0.0f, 1.0f);
  auto at = [&](std::uint32_t c, std::uint32_t r) {
    return src.pixels[(block.y + r) * src.width + block.x + c];
  };
  // Pixels and weights share one order, first by column and then by row; changing one array alone
  // would pair a pixel with the wrong weight.
  const std::uint32_t p[4] = {at(c0, r0), at(c0, r1), at(c1, r0), at(c1, r1)};
  const float w[4] = {(1.0f - wx) * (1.0f - wy), (1.0f - wx) * wy, wx * (1.0f - wy), wx * wy};
  const bool opaque = (p[0] & p[1] & p[2] & p[3]) >> 24 == 0xff;
  // Four opaque neighbours need no alpha weighting, so the colours are summed directly and the
  // division by A, with its own rounding, does not occur.
  if (opaque) {
    std::uint32_t out = 0xff000000u;
    for (int sh8 = 0; sh8 < 24; sh8 += 8) {
      float v = 0;
      for (int k = 0; k < 4; ++k)
        v = k == 0 ? w[0] * static_cast<float>((p[0] >> sh8) & 0xff)
                   : v + w[k] * static_cast<float>((p[k] >> sh8) & 0xff);
      out |= ref_round(v) << sh8;
    }
    return out;
  }
  float wa[4], A = 0;
  for (int k = 0; k < 4; ++k) {
    wa[k] = w[k] * static_cast<float>(p[k] >> 24);
    A = k == 0 ? wa[0] : A + wa[k];
  }
  // Without any alpha there is no colour to recover and the division below would be by zero. The 0
  // returned has alpha 0, which ref_blend ignores.
  if (A <= 0.0f) return 0;
  std::uint32_t out = ref_round(A) << 24;
  for (int sh8 = 0; sh8 < 24; sh8 += 8) {
    float v = 0;
    for (int k = 0; k < 4; ++k)
      v = k == 0 ? wa[0] * static_cast<float>((p[0] >> sh8) & 0xff)
                 : v + wa[k] * static_cast<float>((p[k] >> sh8) & 0xff);
    // v is a sum of colour times alpha, so dividing by the unrounded A turns it back into a plain
    // colour.
    out |= ref_round(v / A) << sh8;
  }
  return out;
}

TEST(Scaled, MatchesPlainRulesOnRandomImages) {
  std::mt19937 rng(11);
  struct Case {
    std::uint32_t sw, sh;
    Rect sr, dr;
    bool opaque;
  };
  const Case cases[] = {
      {64, 48, {0, 0, 64, 48}, {0, 0, 25, 19}, true},    // downscale
      {20, 15, {0, 0, 20, 15}, {-3, -2, 50, 41}, true},  // upscale, clipped destination
      {33, 17, {5, 3, 13, 9}, {4, 1, 27, 29}, true},     // a sub-rect of the source
      {24, 24, {0, 0, 24, 24}, {1, 1, 37, 11}, false},   // alpha: premultiplied samples
      {31, 7, {-4, 0, 40, 7}, {0, 0, 41, 30}, false},    // source rect cut to the source
  };
  for (const Case& c : cases) {
    Surface src = surface_new_filled(c.sw, c.sh, 0);
    // In the cases with alpha about half of the pixels are still forced opaque, so samples with
    // four opaque neighbours occur beside mixed ones and both branches of the reference are used.
    for (auto& p : src.pixels)
      p = c.opaque ? (rng() | 0xff000000u) : ((rng() & 1) ? rng() | 0xff000000u : rng());
    // Cuts the source rect to the source before scaling, and the remaining block is stretched over
    // the whole destination rect. For x = -4, w = 40 on 31 columns the block is columns 0 to 30.
    const std::int64_t bx0 = std::max(c.sr.x, 0), by0 = std::max(c.sr.y, 0);
    const Rect block{static_cast<std::int32_t>(bx0), static_cast<std::int32_t>(by0),
                     static_cast<std::uint32_t>(
                         std::min<std::int64_t>(c.sw, c.sr.x + std::int64_t{c.sr.w}) - bx0),
                     static_cast<std::uint32_t>(
                         std::min<std::int64_t>(c.sh, c.sr.y + std::int64_t{c.sr.h}) - by0)};
    for (bool smooth : {false, true}) {
      Surface dst = surface_new_filled(40, 30, 0);
      for (auto& p : dst.pixels) p = rng();
      Surface want = dst;
      blit_scaled(dst, src, c.sr, c.dr, smooth);
      for (std::int64_t Y = std::max(c.dr.y, 0);
           Y < std::min<std::int64_t>(30, c.dr.y + std::int64_t{c.dr.h}); ++Y) {
        for (std::int64_t X = std::max(c.dr.x, 0);
             X < std::min<std::int64_t>(40, c.dr.x + std::int64_t{c.dr.w}); ++X) {
          // Offsets count from the rect's own corner, not from the visible part: with dr.x = -3
          // surface column 0 is offset 3. Clipping therefore does not shift the picture.
          const std::int64_t ox = X - c.dr.x, oy = Y - c.dr.y;
          std::uint32_t sample;
          if (smooth) {
            sample = ref_smooth_sample(src, block, ox, oy, c.dr.w, c.dr.h);
          } else {
            // Nearest sampling cuts the quotient: offset 24 of 25 over 64 source columns gives 24
            // * 64 / 25 = 61.
            const auto u = std::min<std::uint64_t>(ox * block.w / c.dr.w, block.w - 1);
            const auto v = std::min<std::uint64_t>(oy * block.h / c.dr.h, block.h - 1);
            sample = src.pixels[(block.y + v) * c.sw + block.x + u];
          }
          // Both kinds of sample go through the blend rule, so a weak alpha leaves the destination
          // pixel alone.
          want.pixels[Y * 40 + X] = ref_blend(want.pixels[Y * 40 + X], sample);
        }
      }
      ASSERT_EQ(dst.pixels, want.pixels) << "case " << (&c - cases) << " smooth " << smooth;
    }
  }
}

// ---- Stacking, thumbnails, construction ----

TEST(Stack, SizesAndPlacement) {
  Surface a = surface_new_filled(256, 192, 0xff0000ff),
          b = surface_new_filled(128, 100, 0xff00ff00);
  Surface v = stack_surfaces_vertical(a, b);
  ASSERT_EQ(v.width, 256u);
  ASSERT_EQ(v.height, 292u);
  EXPECT_EQ(v.pixels[0], 0xff0000ffu);
  // The narrower image sits at the left edge; columns 128 to 255 beside it are filled with opaque
  // black.
  EXPECT_EQ(v.pixels[192 * 256 + 127], 0xff00ff00u);
  EXPECT_EQ(v.pixels[192 * 256 + 128], 0xff000000u);
  EXPECT_EQ(v.pixels[291 * 256 + 255], 0xff000000u);
  Surface h = stack_surfaces_horizontal(b, a);
  ASSERT_EQ(h.width, 384u);
  ASSERT_EQ(h.height, 192u);
  // Side by side the widths add up to 128 + 256 = 384 and the height is the larger one. Below the
  // shorter image, from row 100 on, the left part is black, while column 128 already belongs to
  // the second image.
  EXPECT_EQ(h.pixels[0], 0xff00ff00u);
  EXPECT_EQ(h.pixels[100 * 384], 0xff000000u);
  EXPECT_EQ(h.pixels[100 * 384 + 128], 0xff0000ffu);
}

TEST(Thumbnail, BoxAverage) {
  Surface one = surface_new_filled(1, 1, 0x00112233);
  Surface t = downscale_thumbnail(one);
  ASSERT_EQ(t.width, 64u);
  ASSERT_EQ(t.height, 48u);
  // The single source pixel fills all 64x48 pixels, and its alpha of 0 becomes 255 in the result.
  for (auto p : t.pixels) ASSERT_EQ(p, 0xff112233u);
  Surface empty;
  // A width of 0 with a height of 5 has no pixels to average; the thumbnail is then opaque black.
  empty.height = 5;
  for (auto p : downscale_thumbnail(empty).pixels) ASSERT_EQ(p, 0xff000000u);
  // 128x96: each box is 2x2 and the average truncates.
  Surface big = surface_new_filled(128, 96, 0xff000000);
  big.pixels[0] = 0xff000003;
  big.pixels[1] = 0x00000002;
  Surface u = downscale_thumbnail(big);
  // The red values of the first box are 3, 2, 0 and 0, so 5 / 4 gives 1. The pixel with alpha 0
  // counts in the sum, and the result is opaque.
  EXPECT_EQ(u.pixels[0], 0xff000001u);
  EXPECT_EQ(u.pixels[1], 0xff000000u);
  // A source narrower than the thumbnail repeats columns.
  Surface narrow = surface_new_filled(2, 48, 0xff000000);
  narrow.pixels[1] = 0xffffffff;
  Surface w = downscale_thumbnail(narrow);
  // Thumbnail column 32 is the first with 32 * 2 / 64 = 1, so the change from black to white lies
  // exactly between columns 31 and 32.
  EXPECT_EQ(w.pixels[31], 0xff000000u);
  EXPECT_EQ(w.pixels[32], 0xffffffffu);
}

TEST(Surface, CopyTakesTheSizeAndThePixels) {
  Surface dst = surface_new_filled(8, 8, 0xff0000ff);
  const Surface src = surface_new_filled(3, 2, 0x80112233);
  // The destination starts larger than the source and must shrink to it. The source's alpha of
  // 0x80 has to arrive unchanged, which a blend would not do.
  copy_surface(dst, src);
  EXPECT_EQ(dst.width, 3u);
  EXPECT_EQ(dst.height, 2u);
  EXPECT_EQ(dst.pixels, src.pixels);
  copy_surface(dst, dst);  // a copy onto itself keeps it
  EXPECT_EQ(dst.pixels, src.pixels);
  const Rect all = whole_rect(src);
  EXPECT_EQ(all.x, 0);
  EXPECT_EQ(all.y, 0);
  EXPECT_EQ(all.w, 3u);
  EXPECT_EQ(all.h, 2u);
}

}  // namespace
}  // namespace mirn::gfx
