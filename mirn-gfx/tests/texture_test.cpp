/*
 * Checks DTA texture decoding, thumbnail encoding and PNG output against pixels, bytes and errors
 * that are either written out by hand or recomputed from a simple rule. Pixels are 32-bit values
 * with red in the low byte, then green, blue and alpha in the top byte, and the expected constants
 * depend on that layout. The DTA decoder is tested on its own first and then serves as the inverse
 * in the thumbnail round trip, just as decode_png reads back what encode_png wrote. The tests
 * share helpers but no mutable state, so they can run in any order.
 */
#include "mirn/gfx/codecs/texture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_test_util.hpp"
#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/test_support/require.hpp"

namespace mirn::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores each value low byte first, so 0x801f becomes 0x1f, 0x80. Texel data and palettes in the
// table both use this order.
Bytes le16(std::initializer_list<std::uint16_t> values) {
  Bytes b;
  for (std::uint16_t v : values) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return b;
}

// ---- Raw textures ----

struct DtaCase {
  const char* label;
  Bytes data;
  // An empty optional means that no palette is passed at all, which is different from a palette
  // that is too short.
  std::optional<Bytes> palette;
  std::uint32_t w;
  std::uint32_t h;
  DtaFormat kind;
  // Holds either the pixels or the exact error, so good and bad inputs can share one table and one
  // loop.
  GfxResult<std::vector<std::uint32_t>> expected;
};

// The two 0xffffffff-sized rows sit on either side of a 64-bit limit. The texel count is just
// under 2^64, so at one byte per texel the size still fits and the empty data gives a size
// mismatch. At two bytes per texel it overflows, and the dimensions themselves are rejected.
TEST(DecodeDta, Table) {
  const Bytes pal = le16({0x001f, 0x03e0, 0xfc00});  // red, green, blue (bit 15 ignored)
  const auto err = [](GfxError e) { return std::unexpected(std::move(e)); };
  // Five-bit channels widen by repeating their top bits: 1, 16 and 30 become 0x08, 0x84 and 0xf7.
  // A3I5 keeps the index in the low five bits and alpha in the top three, so 0x41 is alpha 2,
  // index 1, giving 0x50 over green. A5I3 splits three and five, so 0x08 is alpha 1, index 0,
  // giving 0x0c over red. Texels with zero alpha still keep their palette colour.
  const std::vector<DtaCase> cases = {
      {"bgr555 texels", le16({0xffff, 0x7fff, 0x801f, 0x8000}), std::nullopt, 2, 2,
       DtaFormat::Bgr555,
       std::vector<std::uint32_t>{0xffffffff, 0x00ffffff, 0xff0000ff, 0xff000000}},
      {"bgr555 channel expansion", le16({0x8000 | 1 | 16 << 5 | 30 << 10}), std::nullopt, 1, 1,
       DtaFormat::Bgr555, std::vector<std::uint32_t>{0xff000000u | 0x08 | 0x84 << 8 | 0xf7 << 16}},
      {"indexed8",
       {0, 1, 2},
       pal,
       3,
       1,
       DtaFormat::Indexed8,
       std::vector<std::uint32_t>{0xff0000ff, 0xff00ff00, 0xffff0000}},
      {"a3i5 alphas",
       {0x00, 0x20, 0xe0, 0x41},
       pal,
       4,
       1,
       DtaFormat::A3I5,
       std::vector<std::uint32_t>{0x000000ff, 0x300000ff, 0xff0000ff, 0x5000ff00}},
      {"a5i3 alphas",
       {0x08, 0xf8, 0x02, 0x00},
       pal,
       2,
       2,
       DtaFormat::A5I3,
       std::vector<std::uint32_t>{0x0c0000ff, 0xff0000ff, 0x00ff0000, 0x000000ff}},
      {"odd palette byte ignored",
       {0},
       Bytes{0x1f, 0x00, 0x55},
       1,
       1,
       DtaFormat::Indexed8,
       std::vector<std::uint32_t>{0xff0000ff}},
      {"index past 3-byte palette",
       {0, 1},
       Bytes{0x1f, 0x00, 0x55},
       2,
       1,
       DtaFormat::Indexed8,
       err(GfxError::palette_index_out_of_bounds(1, 1))},
      {"a3i5 index past palette",
       {0x03},
       pal,
       1,
       1,
       DtaFormat::A3I5,
       err(GfxError::palette_index_out_of_bounds(3, 3))},
      {"missing palette",
       {0},
       std::nullopt,
       1,
       1,
       DtaFormat::Indexed8,
       err(GfxError::missing_palette())},
      {"zero width",
       {},
       std::nullopt,
       0,
       4,
       DtaFormat::Bgr555,
       err(GfxError::invalid_dimensions(0, 4))},
      {"zero height", {}, pal, 4, 0, DtaFormat::A5I3, err(GfxError::invalid_dimensions(4, 0))},
      {"short data", Bytes(6143, 0), std::nullopt, 64, 48, DtaFormat::Bgr555,
       err(GfxError::buffer_size_mismatch(6144, 6143))},
      {"short indexed data",
       {0, 0},
       pal,
       3,
       1,
       DtaFormat::Indexed8,
       err(GfxError::buffer_size_mismatch(3, 2))},
      {"byte count overflows",
       {},
       std::nullopt,
       0xffffffff,
       0xffffffff,
       DtaFormat::Bgr555,
       err(GfxError::invalid_dimensions(0xffffffff, 0xffffffff))},
      {"byte count fits",
       {},
       pal,
       0xffffffff,
       0xffffffff,
       DtaFormat::Indexed8,
       err(GfxError::buffer_size_mismatch(std::uint64_t{0xffffffff} * 0xffffffff, 0))},
  };
  for (const DtaCase& c : cases) {
    std::optional<std::span<const std::uint8_t>> palette;
    if (c.palette) {
      // The span only borrows the bytes. It stays valid because c refers to the row inside cases,
      // not to a copy.
      palette = std::span<const std::uint8_t>(*c.palette);
    }
    const GfxResult<Surface> r = decode_dta(c.data, palette, c.w, c.h, c.kind);
    if (!c.expected) {
      // This must stop the test before the next line, since a result that holds pixels has no
      // error to read.
      ASSERT_FALSE(r.has_value()) << c.label;
      EXPECT_EQ(r.error(), c.expected.error()) << c.label << ": " << fmt_gfx_error(r.error());
      continue;
    }
    // The message is evaluated only when the assertion fails, so r.error() is not touched on
    // success.
    ASSERT_TRUE(r.has_value()) << c.label << ": " << fmt_gfx_error(r.error());
    EXPECT_EQ(r->width, c.w) << c.label;
    EXPECT_EQ(r->height, c.h) << c.label;
    EXPECT_EQ(r->pixels, *c.expected) << c.label;
  }
}

TEST(DecodeDta, ExtraDataIsIgnored) {
  const GfxResult<Surface> r =
      decode_dta(Bytes(6200, 0xff), std::nullopt, 64, 48, DtaFormat::Bgr555);
  ASSERT_TRUE(r.has_value());
  // 64 x 48 texels at two bytes each need 6144 bytes, so the last 56 of the 6200 must not turn
  // into extra pixels.
  EXPECT_EQ(r->pixels.size(), 3072u);
  EXPECT_EQ(r->pixels.back(), 0xffffffffu);
}

// Feeds all 65536 texel values in order through a 256 x 256 image, so the pixel index equals the
// texel value and a failure prints the value at fault.
TEST(DecodeDta, EveryTexelValueMatchesTheRule) {
  Bytes data;
  for (std::uint32_t v = 0; v < 65536; ++v) {
    data.push_back(static_cast<std::uint8_t>(v));
    data.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  const GfxResult<Surface> r = decode_dta(data, std::nullopt, 256, 256, DtaFormat::Bgr555);
  ASSERT_TRUE(r.has_value());
  // Maps 0 to 0 and 31 to 255 exactly; a plain shift by three would stop at 248.
  const auto expand = [](std::uint32_t c) { return (c << 3) | (c >> 2); };
  for (std::uint32_t v = 0; v < 65536; ++v) {
    const std::uint32_t want = expand(v & 31) | expand((v >> 5) & 31) << 8 |
                               expand((v >> 10) & 31) << 16 | ((v & 0x8000) ? 0xffu << 24 : 0);
    ASSERT_EQ(r->pixels[v], want) << v;
  }
}

// ---- Thumbnails ----

TEST(EncodeThumbnail, ByteLayout) {
  const GfxResult<Bytes> red = encode_thumbnail_bgr555(surface_new_filled(64, 48, 0xff0000ff));
  ASSERT_TRUE(red.has_value());
  ASSERT_EQ(red->size(), kThumbnailBytes);
  for (std::size_t i = 0; i < red->size(); i += 2) {
    ASSERT_EQ((*red)[i], 0x1f);
    ASSERT_EQ((*red)[i + 1], 0x80);
  }
  // Pixel order and channel bits: (R, G, B) = (0x08, 0x10, 0xf8) at (1, 0) and alpha unused.
  Surface s = surface_new_filled(64, 48, 0);
  s.pixels[1] = 0x00f81008;
  // The last pixel, number 3071, lands in bytes 6142 and 6143, which pins down the end of the
  // buffer.
  s.pixels[64 * 47 + 63] = 0xffffffff;
  const GfxResult<Bytes> t = encode_thumbnail_bgr555(s);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ((*t)[0], 0x00);
  // Pixel 0 has zero alpha, yet bit 15 is still set: the thumbnail is written as opaque whatever
  // the source alpha.
  EXPECT_EQ((*t)[1], 0x80);
  const std::uint16_t v = static_cast<std::uint16_t>((*t)[2] | (*t)[3] << 8);
  EXPECT_EQ(v, 0x8000 | 31 << 10 | 2 << 5 | 1);
  EXPECT_EQ((*t)[6142], 0xff);
  EXPECT_EQ((*t)[6143], 0xff);
}

TEST(EncodeThumbnail, OtherSizesAreReducedFirst) {
  // 256 x 192 of 4x4 blocks: each output pixel averages one block.
  Surface s = surface_new_filled(256, 192, 0);
  for (std::uint32_t y = 0; y < 192; ++y) {
    for (std::uint32_t x = 0; x < 256; ++x) {
      const std::uint32_t r = (x / 4) * 4;   // constant within a block
      const std::uint32_t g = (y % 4) * 64;  // rows 0, 64, 128, 192: average 96
      s.pixels[y * 256 + x] = r | g << 8 | 0x20u << 16;
    }
  }
  const GfxResult<Bytes> t = encode_thumbnail_bgr555(s);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->size(), kThumbnailBytes);
  for (std::uint32_t j = 0; j < 64; ++j) {
    const std::uint16_t v = static_cast<std::uint16_t>((*t)[j * 2] | (*t)[j * 2 + 1] << 8);
    // Checks the first output row. Column 3 covers source x 12 to 15, where red is 12, and 12 >> 3
    // gives 1. Green is 12 only if the four source rows are averaged, as picking any single row
    // would give 0, 8, 16 or 24.
    EXPECT_EQ(v, 0x8000 | (0x20 >> 3) << 10 | (96 >> 3) << 5 | ((j * 4) >> 3)) << j;
  }
  // A 1x1 surface fills the whole thumbnail.
  const GfxResult<Bytes> one = encode_thumbnail_bgr555(surface_new_filled(1, 1, 0x00ff0000));
  ASSERT_TRUE(one.has_value());
  // Full blue is 31 << 10, and with bit 15 set that makes 0xfc00, stored as 0x00, 0xfc. Byte 100
  // belongs to pixel 50, well away from the single source pixel.
  EXPECT_EQ((*one)[100], 0x00);
  EXPECT_EQ((*one)[101], 0xfc);
}

TEST(EncodeThumbnail, EmptySurfacesFail) {
  // One side is zero in each call, and the error must report width and height in that order.
  EXPECT_EQ(encode_thumbnail_bgr555(surface_new_filled(0, 5, 0)).error(),
            GfxError::invalid_dimensions(0, 5));
  EXPECT_EQ(encode_thumbnail_bgr555(surface_new_filled(5, 0, 0)).error(),
            GfxError::invalid_dimensions(5, 0));
}

TEST(EncodeThumbnail, RoundTripKeepsTopBits) {
  Surface s = surface_new_filled(64, 48, 0);
  for (std::size_t i = 0; i < s.pixels.size(); ++i) {
    // The multiplier is odd, so the low 32 bits differ for every i and no two pixels are equal.
    // Alpha varies as well, though it should not affect the result.
    const auto c = static_cast<std::uint32_t>(i * 2654435761u);
    s.pixels[i] = c;
  }
  const GfxResult<Bytes> t = encode_thumbnail_bgr555(s);
  ASSERT_TRUE(t.has_value());
  const GfxResult<Surface> back = decode_dta(*t, std::nullopt, 64, 48, DtaFormat::Bgr555);
  ASSERT_TRUE(back.has_value());
  // Gives in one step what dropping to five bits and widening again does: 0x47 keeps 0x40 and
  // gains 0x02, ending as 0x42.
  const auto top = [](std::uint32_t c) { return (c & 0xf8) | (c >> 5); };
  for (std::size_t i = 0; i < s.pixels.size(); ++i) {
    const std::uint32_t p = s.pixels[i];
    const std::uint32_t want =
        0xff000000u | top(p & 0xff) | top((p >> 8) & 0xff) << 8 | top((p >> 16) & 0xff) << 16;
    ASSERT_EQ(back->pixels[i], want) << i;
  }
}

// ---- PNG output ----

struct Chunk {
  std::string type;
  // Counts the data bytes only, without the length, type and checksum fields around them.
  std::size_t length;
};

// Walks the chunks after the 8-byte signature. Each has a big-endian length, a four-byte type, the
// data and a four-byte checksum, hence the step of 12 + len. The checksum is not verified, and
// fewer than 12 trailing bytes end the walk.
std::vector<Chunk> png_chunks(const Bytes& png) {
  std::vector<Chunk> out;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::size_t len = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                            std::size_t{png[at + 2]} << 8 | png[at + 3];
    out.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                   len});
    at += 12 + len;
  }
  return out;
}

TEST(EncodePng, OnePixelHasNoAlpha) {
  const GfxResult<Bytes> png = encode_png(surface_new_filled(1, 1, 0x80402010));
  ASSERT_TRUE(png.has_value());
  // The signature takes 8 bytes and the IHDR chunk 25, so passing this keeps both comparisons
  // below inside the buffer.
  ASSERT_GT(png->size(), 33u);
  const Bytes sig = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  EXPECT_TRUE(std::equal(sig.begin(), sig.end(), png->begin()));
  // IHDR: width 1, height 1, depth 8, colour type 2, compression 0, filter 0, no interlace.
  const Bytes ihdr = {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0};
  // Offset 16 skips the signature plus the chunk's length and type fields.
  EXPECT_TRUE(std::equal(ihdr.begin(), ihdr.end(), png->begin() + 16));
  std::vector<std::string> types;
  for (const Chunk& c : png_chunks(*png)) {
    // Runs of the same type are merged, because a PNG may split its image data over several IDAT
    // chunks.
    if (types.empty() || types.back() != c.type) {
      types.push_back(c.type);
    }
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  const GfxResult<Surface> back = decode_png(*png);
  ASSERT_TRUE(back.has_value());
  // Alpha 0x80 comes back as 0xff while the colour bytes are unchanged, so alpha is dropped rather
  // than blended into the colour.
  EXPECT_EQ(back->pixels, std::vector<std::uint32_t>{0xff402010});
}

TEST(EncodePng, EmptySurfacesFail) {
  EXPECT_EQ(encode_png(surface_new_filled(0, 3, 0)).error(), GfxError::invalid_dimensions(0, 3));
  EXPECT_EQ(encode_png(surface_new_filled(3, 0, 0)).error(), GfxError::invalid_dimensions(3, 0));
}

TEST(EncodePng, ReadsBackAndPassesPngcheck) {
  const GfxResult<Surface> src =
      decode_image("png_rgba8.png", testing::read_fixture("png_rgba8.png"));
  ASSERT_TRUE(src.has_value());
  const GfxResult<Bytes> png = encode_png(*src);
  ASSERT_TRUE(png.has_value());
  const GfxResult<Surface> back = decode_png(*png);
  ASSERT_TRUE(back.has_value());
  // Equal dimensions must be settled first, or the pixel loop could compare unrelated positions or
  // run past the end of back.
  ASSERT_EQ(back->width, src->width);
  ASSERT_EQ(back->height, src->height);
  for (std::size_t i = 0; i < src->pixels.size(); ++i) {
    ASSERT_EQ(back->pixels[i], src->pixels[i] | 0xff000000u) << i;
  }

  MIRN_REQUIRE_TOOL("pngcheck");
  const std::filesystem::path path = std::filesystem::path(MIRN_BUILD_DIR) / "encode_png_check.png";
  {
    // The inner scope closes the stream, so the whole file is flushed before pngcheck opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png->data()),
              static_cast<std::streamsize>(png->size()));
  }
  const std::string cmd = "pngcheck -q '" + path.string() + "' >/dev/null 2>&1";
  // A non-fatal check, so the temporary file is removed even when pngcheck rejects it.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << path;
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace mirn::gfx
