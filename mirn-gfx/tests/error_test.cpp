/*
 * Pins the wording of GfxError messages and the equality rules of its values. One test runs a
 * table of errors through three ways of getting the text, which must agree exactly; the other
 * checks that with_text stores its string in the field that suits the kind.
 */
#include "mirn/gfx/error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirn::gfx {
namespace {

TEST(GfxError, EveryKindsText) {
  struct Case {
    GfxError error;
    std::string text;
  };
  // Arguments print in the order passed, so 8193 and 1 give "8193x1". Palette index 1 with 1 entry
  // is the boundary case, since only index 0 exists.
  const std::vector<Case> cases = {
      {GfxError::invalid_dimensions(8193, 1), "invalid image dimensions: 8193x1"},
      {GfxError::buffer_size_mismatch(16, 15), "buffer size mismatch: expected 16 bytes, got 15"},
      {GfxError::missing_palette(), "missing palette data for indexed .dta format"},
      {GfxError::palette_index_out_of_bounds(1, 1),
       "palette index 1 out of bounds (palette has 1 entries)"},
      {GfxError::png_decode("bad"), "failed to decode PNG: bad"},
      {GfxError::png_encode("bad"), "failed to encode PNG: bad"},
      {GfxError::jpeg_decode("bad"), "failed to decode JPEG: bad"},
      {GfxError::gif_decode("bad"), "failed to decode GIF: bad"},
      {GfxError::bmp_decode("bad"), "failed to decode BMP: bad"},
      {GfxError::webp_decode("bad"), "failed to decode WebP: bad"},
      {GfxError::unsupported_format("<unknown>"), "unsupported image format: <unknown>"},
      {GfxError::font_load("bad"), "failed to load font: bad"},
      {GfxError::io("No such file or directory"), "I/O error: No such file or directory"},
  };
  // EXPECT_EQ doesn't stop the test, so one wrong text still lets the remaining rows run.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    EXPECT_EQ(fmt_gfx_error(c.error), c.text);
  }
}

TEST(GfxError, TextKindsByKind) {
  // The name of an unsupported image, the detail of every other kind with a text.
  EXPECT_EQ(GfxError::with_text(GfxErrorKind::UnsupportedFormat, "x.tga"),
            GfxError::unsupported_format("x.tga"));
  EXPECT_EQ(GfxError::with_text(GfxErrorKind::UnsupportedFormat, "x.tga").name, "x.tga");
  EXPECT_EQ(GfxError::with_text(GfxErrorKind::FontLoad, "bad").detail, "bad");
  EXPECT_EQ(GfxError::with_text(GfxErrorKind::Io, "bad"), GfxError::io("bad"));
  // Equal text isn't enough for equality: the kind counts too.
  EXPECT_NE(GfxError::png_decode("bad"), GfxError::jpeg_decode("bad"));
  // Swapped numbers must compare unequal.
  EXPECT_NE(GfxError::invalid_dimensions(1, 2), GfxError::invalid_dimensions(2, 1));
}

}  // namespace
}  // namespace mirn::gfx
