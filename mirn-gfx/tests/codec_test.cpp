#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include "image_test_util.hpp"
#include "mirn/base/background_thread.hpp"
#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {
namespace {

using testing::read_fixture;
using testing::read_pam;
using Bytes = std::vector<std::uint8_t>;

// ---- Fixtures made by real encoders, against reference decodes by other tools ----

struct FixtureCase {
  const char* file;
  // Where the reference (the first frame alone) sits on a canvas of this size; 0 = same size.
  std::uint32_t canvas_w = 0;
  std::uint32_t canvas_h = 0;
  std::uint32_t left = 0;
  std::uint32_t top = 0;
};

class FixtureDecode : public ::testing::TestWithParam<FixtureCase> {};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

TEST_P(FixtureDecode, MatchesReferenceDecode) {
  const FixtureCase& c = GetParam();
  const std::string file = c.file;
  const Bytes bytes = read_fixture(file);
  ASSERT_FALSE(bytes.empty()) << file;
  Surface ref;
  ASSERT_TRUE(read_pam(read_fixture(file.substr(0, file.rfind('.')) + ".pam"), ref)) << file;
  Surface expected = ref;
  if (c.canvas_w != 0) {
    expected = surface_new_filled(c.canvas_w, c.canvas_h, 0);
    for (std::uint32_t y = 0; y < ref.height; ++y) {
      for (std::uint32_t x = 0; x < ref.width; ++x) {
        expected.pixels[(c.top + y) * c.canvas_w + c.left + x] = ref.pixels[y * ref.width + x];
      }
    }
  }
  const GfxResult<Surface> got = decode_image(file, bytes);
  ASSERT_TRUE(got.has_value()) << file << ": " << fmt_gfx_error(got.error());
  ASSERT_EQ(got->width, expected.width);
  ASSERT_EQ(got->height, expected.height);
  ASSERT_EQ(got->pixels.size(), expected.pixels.size());
  for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
    ASSERT_EQ(got->pixels[i], expected.pixels[i])
        << file << " pixel " << i % expected.width << "," << i / expected.width;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Png, FixtureDecode,
    ::testing::Values(FixtureCase{"png_gray1.png"}, FixtureCase{"png_gray2.png"},
                      FixtureCase{"png_gray4.png"}, FixtureCase{"png_gray8.png"},
                      FixtureCase{"png_gray16.png"}, FixtureCase{"png_graya8.png"},
                      FixtureCase{"png_graya16.png"}, FixtureCase{"png_rgb8.png"},
                      FixtureCase{"png_rgb16.png"}, FixtureCase{"png_rgba8.png"},
                      FixtureCase{"png_rgba16.png"}, FixtureCase{"png_pal1.png"},
                      FixtureCase{"png_pal2.png"}, FixtureCase{"png_pal4.png"},
                      FixtureCase{"png_pal8.png"}, FixtureCase{"png_pal_trns.png"},
                      FixtureCase{"png_rgb_trns.png"}, FixtureCase{"png_gray_trns.png"},
                      FixtureCase{"png_interlaced.png"}, FixtureCase{"png_interlaced_pal.png"}));
INSTANTIATE_TEST_SUITE_P(Bmp, FixtureDecode,
                         ::testing::Values(FixtureCase{"bmp3_24.bmp"}, FixtureCase{"bmp3_8.bmp"},
                                           FixtureCase{"bmp3_4.bmp"}, FixtureCase{"bmp3_1.bmp"},
                                           FixtureCase{"bmp3_rle8.bmp"}, FixtureCase{"bmp2_4.bmp"},
                                           FixtureCase{"bmp_565.bmp"},
                                           FixtureCase{"bmp5_alpha.bmp"}));
INSTANTIATE_TEST_SUITE_P(
    Jpeg, FixtureDecode,
    ::testing::Values(FixtureCase{"jpeg_baseline.jpg"}, FixtureCase{"jpeg_progressive.jpg"},
                      FixtureCase{"jpeg_gray.jpg"}, FixtureCase{"jpeg_arith.jpg"},
                      FixtureCase{"jpeg_444.jpg"}, FixtureCase{"jpeg_ycck.jpg"}));
INSTANTIATE_TEST_SUITE_P(Webp, FixtureDecode,
                         ::testing::Values(FixtureCase{"webp_lossless.webp"},
                                           FixtureCase{"webp_lossy.webp"},
                                           FixtureCase{"webp_lossy_alpha.webp"},
                                           FixtureCase{"webp_anim.webp"},
                                           FixtureCase{"webp_anim_offset.webp"}));
INSTANTIATE_TEST_SUITE_P(Gif, FixtureDecode,
                         ::testing::Values(FixtureCase{"gif_transparent.gif"},
                                           FixtureCase{"gif_interlaced.gif"},
                                           FixtureCase{"gif_offset.gif", 20, 16, 5, 4},
                                           FixtureCase{"gif_im.gif"}));

TEST(FixtureDecode, SpotValues) {
  // 16-bit samples keep their high byte; a palette with tRNS gives per-pixel alpha.
  const GfxResult<Surface> rgba16 = decode_image("a.png", read_fixture("png_rgba16.png"));
  ASSERT_TRUE(rgba16.has_value());
  const GfxResult<Surface> pal = decode_image("a.png", read_fixture("png_pal_trns.png"));
  ASSERT_TRUE(pal.has_value());
  bool clear = false, opaque = false;
  for (std::uint32_t p : pal->pixels) {
    clear |= (p >> 24) == 0;
    opaque |= (p >> 24) == 255;
  }
  EXPECT_TRUE(clear && opaque);
  // The GIF frame at (5, 4) leaves the rest of its 20x16 screen transparent, and the second
  // frame (drawn over the whole screen) is not shown.
  const GfxResult<Surface> gif = decode_image("a.gif", read_fixture("gif_offset.gif"));
  ASSERT_TRUE(gif.has_value());
  EXPECT_EQ(gif->pixels[0], 0u);
  EXPECT_EQ(gif->pixels[15 * 20 + 19], 0u);
}

// ---- Format detection ----

struct DetectCase {
  std::optional<std::string_view> name;
  Bytes bytes;
  std::optional<GfxErrorKind> error;  // nullopt: decodes
  std::string text = {};              // UnsupportedFormat text
};

Bytes text_bytes(std::string_view s) { return {s.begin(), s.end()}; }
using namespace std::string_view_literals;

TEST(DecodeImage, FormatDetectionTable) {
  const Bytes png = read_fixture("png_rgb8.png");
  const Bytes junk = text_bytes("hello, not an image");
  using K = GfxErrorKind;
  const std::vector<DetectCase> cases = {
      {"x.jpg", png, std::nullopt},  // the signature wins over the extension
      {std::nullopt, png, std::nullopt},
      {"x.JPG", junk, K::JpegDecode},
      {"x.jpeg", junk, K::JpegDecode},
      {"x.jfif", junk, K::JpegDecode},
      {"x.jpe", junk, K::JpegDecode},
      {"x.json", junk, K::JpegDecode},
      {"x.Png", junk, K::PngDecode},
      {"x.GIF", junk, K::GifDecode},
      {"x.bmp", junk, K::BmpDecode},
      {"x.WebP", junk, K::WebpDecode},
      {"x.tga", junk, K::UnsupportedFormat, "x.tga"},
      {"x", junk, K::UnsupportedFormat, "x"},
      {"x.", junk, K::UnsupportedFormat, "x."},
      {"dir.new/file", junk, K::UnsupportedFormat, "dir.new/file"},
      {"x.pngx", junk, K::UnsupportedFormat, "x.pngx"},
      {"x.webpx", junk, K::UnsupportedFormat, "x.webpx"},
      {std::nullopt, junk, K::UnsupportedFormat, "<unknown>"},
      {std::nullopt, text_bytes("BM"), K::BmpDecode},
      {"x.gif", text_bytes("B"), K::GifDecode},  // one byte: by the extension
      {std::nullopt, text_bytes("B"), K::UnsupportedFormat, "<unknown>"},
      {std::nullopt, {}, K::UnsupportedFormat, "<unknown>"},
      {"x.png", text_bytes("\xff\xd8\xff junk"), K::JpegDecode},
      {"x.png", text_bytes("GIF87a junk"), K::GifDecode},
      {"x.png", text_bytes("GIF89a junk"), K::GifDecode},
      {std::nullopt, text_bytes("GIF88a junk"), K::UnsupportedFormat, "<unknown>"},
      {"x.png", text_bytes("BM junk"), K::BmpDecode},
      {"x.png", text_bytes("RIFF\x04\0\0\0WEBP"sv), K::WebpDecode},
      {std::nullopt, text_bytes("RIFF\x04\0\0\0WEB"sv), K::UnsupportedFormat, "<unknown>"},
      {std::nullopt, text_bytes("RIFF\x04\0\0\0WAVE"sv), K::UnsupportedFormat, "<unknown>"},
      {"x.gif", Bytes(png.begin(), png.begin() + 7), K::GifDecode},  // 7 bytes: no signature
  };
  for (const DetectCase& c : cases) {
    const std::string label = std::string(c.name.value_or("(none)"));
    const GfxResult<Surface> r = decode_image(c.name, c.bytes);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << label;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << label;
    EXPECT_EQ(r.error().kind, *c.error) << label << ": " << fmt_gfx_error(r.error());
    if (*c.error == K::UnsupportedFormat) {
      EXPECT_EQ(r.error().name, c.text) << label;
    }
  }
  EXPECT_EQ(fmt_gfx_error(decode_image(std::nullopt, junk).error()),
            "unsupported image format: <unknown>");
}

TEST(DecodeImage, SkinImageSizes) {
  using P = std::pair<std::uint32_t, std::uint32_t>;
  const std::pair<const char*, P> table[] = {
      {"icon", {32, 32}},         {"thumbnail", {100, 75}},    {"menu_bg", {256, 192}},
      {"about_bg", {256, 192}},   {"skipload_bg", {256, 192}}, {"select_bg", {256, 384}},
      {"loading_bg", {256, 384}}, {"ingame_tex", {256, 256}},  {"select_tex", {256, 256}},
      {"savemenu_tex", {64, 96}},
  };
  for (const auto& [name, size] : table) {
    EXPECT_EQ(lookup_skin_image_size(name), size) << name;
  }
  for (const char* name : {"Icon", "icon.png", "", "ICON", "menu_bg "}) {
    EXPECT_EQ(lookup_skin_image_size(name), std::nullopt) << name;
  }
}

// ---- Size limits, with files built here so nothing big is committed ----

void png_write_to_vector(png_structp png, png_bytep data, std::size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void png_no_flush(png_structp) {}

// An 8-bit grey PNG of zero samples; with `header_only` just the signature and IHDR.
Bytes make_png(std::uint32_t w, std::uint32_t h, bool header_only) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_write_to_vector, png_no_flush);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (header_only) {
    // Some image data must follow for the header to be read: a bit of a zlib stream.
    static const png_byte kData[] = {0x78, 0x01};
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), kData, sizeof kData);
  } else {
    png_set_compression_level(png, 1);
    const Bytes row(w, 0x40);
    for (std::uint32_t y = 0; y < h; ++y) {
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

// The markers of a progressive JPEG of three full-resolution components, up to its first scan:
// enough to reach the allocation of its whole-image coefficient buffers.
Bytes make_progressive_jpeg_header(std::uint32_t w, std::uint32_t h) {
  return {0xff,
          0xd8,
          0xff,
          0xc2,
          0x00,
          0x11,
          0x08,
          static_cast<std::uint8_t>(h >> 8),
          static_cast<std::uint8_t>(h),
          static_cast<std::uint8_t>(w >> 8),
          static_cast<std::uint8_t>(w),
          0x03,
          0x01,
          0x11,
          0x00,
          0x02,
          0x11,
          0x01,
          0x03,
          0x11,
          0x01,
          0xff,
          0xda,
          0x00,
          0x0c,
          0x03,
          0x01,
          0x00,
          0x02,
          0x00,
          0x03,
          0x00,
          0x00,
          0x00,
          0x00};
}

// A grey baseline JPEG; with `header_only` only SOI, SOF0 and SOS, enough for the header.
Bytes make_jpeg(std::uint32_t w, std::uint32_t h, bool header_only) {
  if (header_only) {
    return {0xff,
            0xd8,
            0xff,
            0xc0,
            0x00,
            0x0b,
            0x08,
            static_cast<std::uint8_t>(h >> 8),
            static_cast<std::uint8_t>(h),
            static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(w),
            0x01,
            0x01,
            0x11,
            0x00,
            0xff,
            0xda,
            0x00,
            0x08,
            0x01,
            0x01,
            0x00,
            0x00,
            0x3f,
            0x00};
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 50, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(w, 0x40);
  while (cinfo.next_scanline < h) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

void put_le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) {
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

// A GIF screen of w x h holding one 1x1 image at (0, 0) of colour 1 (white).
Bytes make_gif(std::uint32_t w, std::uint32_t h) {
  Bytes b = text_bytes("GIF89a");
  put_le(b, w, 2);
  put_le(b, h, 2);
  for (int v : {0x80, 0, 0, 0, 0, 0, 255, 255, 255,  0x2c, 0, 0,   0,
                0,    1, 0, 1, 0, 0, 2,   2,   0x4c, 0x01, 0, 0x3b}) {
    b.push_back(static_cast<std::uint8_t>(v));
  }
  return b;
}

int gif_append(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

struct GifLayout {
  int screen_w;
  int screen_h;
  bool image = true;
  int left = 0;
  int top = 0;
  int w = 0;
  int h = 0;
};

// A GIF written by giflib's encoder: a 4-colour map (black, red, green, blue) and one image
// whose pixel (x, y) has index (x + y) % 4, or no image at all.
Bytes make_gif_with(const GifLayout& layout) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_append, &error);
  const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, layout.screen_w, layout.screen_h, 2, 0, map);
  if (layout.image) {
    EGifPutImageDesc(gif, layout.left, layout.top, layout.w, layout.h, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(layout.w));
    for (int y = 0; y < layout.h; ++y) {
      for (int x = 0; x < layout.w; ++x) {
        line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x + y) % 4);
      }
      EGifPutLine(gif, line.data(), layout.w);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// A BMP info header file; RLE8 data holding only "end of bitmap" when `rle`.
Bytes make_bmp(std::uint32_t w, std::int32_t h, unsigned bpp, std::uint32_t compression,
               const Bytes& pixels, const Bytes& palette = {}, std::uint32_t header_size = 40,
               const std::vector<std::uint32_t>& masks = {}) {
  Bytes b = text_bytes("BM");
  const std::size_t extra = masks.size() * 4;
  const std::size_t offset = 14 + header_size + (header_size == 40 ? extra : 0) + palette.size();
  put_le(b, offset + pixels.size(), 4);
  put_le(b, 0, 4);
  put_le(b, offset, 4);
  put_le(b, header_size, 4);
  put_le(b, w, 4);
  put_le(b, static_cast<std::uint32_t>(h), 4);
  put_le(b, 1, 2);
  put_le(b, bpp, 2);
  put_le(b, compression, 4);
  put_le(b, pixels.size(), 4);
  put_le(b, 2835, 4);
  put_le(b, 2835, 4);
  put_le(b, palette.size() / 4, 4);
  put_le(b, 0, 4);
  for (std::uint32_t m : masks) {
    put_le(b, m, 4);
  }
  b.resize(14 + header_size + (header_size == 40 ? extra : 0), 0);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

Bytes riff(const char* fourcc, const Bytes& payload) {
  Bytes b = text_bytes(fourcc);
  put_le(b, payload.size(), 4);
  b.insert(b.end(), payload.begin(), payload.end());
  if (payload.size() % 2) {
    b.push_back(0);
  }
  return b;
}

Bytes webp_file(const Bytes& chunks) {
  Bytes body = text_bytes("WEBP");
  body.insert(body.end(), chunks.begin(), chunks.end());
  Bytes b = text_bytes("RIFF");
  put_le(b, body.size(), 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A lossless WebP header (only the header: enough for the size checks).
Bytes make_webp_header(std::uint32_t w, std::uint32_t h, bool alpha) {
  Bytes vp8l = {0x2f};
  const std::uint32_t bits = (w - 1) | (h - 1) << 14 | (alpha ? 1u : 0u) << 28;
  put_le(vp8l, bits, 4);
  vp8l.resize(16, 0);
  return webp_file(riff("VP8L", vp8l));
}

// An animation of canvas w x h whose first frame is the committed 1x1 lossless picture.
Bytes make_webp_anim(std::uint32_t w, std::uint32_t h) {
  const Bytes one = read_fixture("webp_1x1.webp");
  const Bytes frame_chunk(one.begin() + 12, one.end());  // its VP8L chunk
  Bytes vp8x = {0x02, 0, 0, 0};
  put_le(vp8x, w - 1, 3);
  put_le(vp8x, h - 1, 3);
  Bytes anim;
  put_le(anim, 0, 4);
  put_le(anim, 0, 2);
  Bytes anmf;
  put_le(anmf, 0, 3);
  put_le(anmf, 0, 3);
  put_le(anmf, 0, 3);
  put_le(anmf, 0, 3);
  put_le(anmf, 100, 3);
  anmf.push_back(0);
  anmf.insert(anmf.end(), frame_chunk.begin(), frame_chunk.end());
  Bytes chunks = riff("VP8X", vp8x);
  for (const Bytes& c : {riff("ANIM", anim), riff("ANMF", anmf)}) {
    chunks.insert(chunks.end(), c.begin(), c.end());
  }
  return webp_file(chunks);
}

struct LimitCase {
  const char* label;
  const char* name;
  Bytes bytes;
  std::optional<GfxErrorKind> error;  // nullopt: decodes to the declared size
  std::uint32_t w;
  std::uint32_t h;
  std::uint32_t first = 0;  // the top-left and bottom-right pixels of a decoded image
  std::uint32_t last = 0;
};

TEST(DecodeImage, SizeLimitTable) {
  using K = GfxErrorKind;
  const Bytes rle_end = {0x00, 0x01};
  const std::vector<LimitCase> cases = {
      {"png pass", "a.png", make_png(8192, 2048, false), std::nullopt, 8192, 2048, 0xff404040,
       0xff404040},
      {"png rows", "a.png", make_png(8192, 2049, true), K::InvalidDimensions, 8192, 2049},
      {"png side", "a.png", make_png(8193, 1, true), K::InvalidDimensions, 8193, 1},
      {"png tall", "a.png", make_png(1, 8193, true), K::InvalidDimensions, 1, 8193},
      {"jpeg pass", "a.jpg", make_jpeg(8192, 2048, false), std::nullopt, 8192, 2048, 0xff404040,
       0xff404040},
      {"jpeg rows", "a.jpg", make_jpeg(8192, 2049, true), K::InvalidDimensions, 8192, 2049},
      {"jpeg side", "a.jpg", make_jpeg(8193, 1, true), K::JpegDecode, 8193, 1},
      // 96 MiB of coefficients for a progressive 8192x2048 file: over the decoder's memory.
      {"jpeg memory", "a.jpg", make_progressive_jpeg_header(8192, 2048), K::JpegDecode, 8192, 2048},
      {"gif pass", "a.gif", make_gif(8192, 2048), std::nullopt, 8192, 2048, 0xffffffff, 0},
      {"gif rows", "a.gif", make_gif(8192, 2049), K::GifDecode, 8192, 2049},
      {"gif side", "a.gif", make_gif(8193, 1), K::GifDecode, 8193, 1},
      {"gif empty", "a.gif", make_gif(0, 5), K::InvalidDimensions, 0, 5},
      {"bmp pass", "a.bmp", make_bmp(8192, 2048, 8, 1, rle_end), std::nullopt, 8192, 2048},
      {"bmp rows", "a.bmp", make_bmp(8192, 2049, 24, 0, {}), K::InvalidDimensions, 8192, 2049},
      {"bmp rows rle", "a.bmp", make_bmp(8192, 2049, 8, 1, rle_end), K::BmpDecode, 8192, 2049},
      {"bmp side", "a.bmp", make_bmp(8193, 1, 24, 0, {}), K::BmpDecode, 8193, 1},
      {"bmp top-down side", "a.bmp", make_bmp(1, -8193, 24, 0, {}), K::BmpDecode, 1, 8193},
      {"bmp empty", "a.bmp", make_bmp(0, 4, 24, 0, {}), K::InvalidDimensions, 0, 4},
      {"webp pass", "a.webp", make_webp_anim(8192, 2048), std::nullopt, 8192, 2048, 0xff996633, 0},
      {"webp rows", "a.webp", make_webp_header(8192, 2049, false), K::InvalidDimensions, 8192,
       2049},
      {"webp rows alpha", "a.webp", make_webp_header(8192, 2049, true), K::WebpDecode, 8192, 2049},
      {"webp anim rows", "a.webp", make_webp_anim(8192, 2049), K::WebpDecode, 8192, 2049},
      {"webp side", "a.webp", make_webp_header(8193, 1, false), K::WebpDecode, 8193, 1},
  };
  for (const LimitCase& c : cases) {
    const GfxResult<Surface> r = decode_image(c.name, c.bytes);
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << c.label << ": " << fmt_gfx_error(r.error());
      EXPECT_EQ(r->width, c.w) << c.label;
      EXPECT_EQ(r->height, c.h) << c.label;
      ASSERT_EQ(r->pixels.size(), std::size_t{c.w} * c.h) << c.label;
      EXPECT_EQ(r->pixels.front(), c.first) << c.label;
      EXPECT_EQ(r->pixels.back(), c.last) << c.label;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().kind, *c.error) << c.label << ": " << fmt_gfx_error(r.error());
    if (*c.error == K::InvalidDimensions) {
      EXPECT_EQ(r.error(), GfxError::invalid_dimensions(c.w, c.h)) << c.label;
    }
  }
  // The memory limit, not a missing table, stops the progressive file.
  EXPECT_EQ(fmt_gfx_error(decode_jpeg(make_progressive_jpeg_header(8192, 2048)).error()),
            "failed to decode JPEG: Backing store not supported");
}

// ---- Format-specific behaviour ----

// A PNG of the given header whose one IDAT chunk holds `raw` (filter bytes and samples), then
// `extra` zero bytes that no row needs, deflated as one zlib stream; `terminated` false leaves
// the stream without its end, as if more were to come.
Bytes make_png_with_data(std::uint32_t w, std::uint32_t h, int color_type, int interlace,
                         const Bytes& raw, std::size_t extra, bool terminated) {
  Bytes data(deflateBound(nullptr, 0) + raw.size() + extra / 512 + 4096);
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  z.next_out = data.data();
  z.avail_out = static_cast<uInt>(data.size());
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  deflate(&z, Z_NO_FLUSH);
  const Bytes zeros(1 << 20, 0);
  for (std::size_t left = extra; left > 0;) {
    const std::size_t n = std::min(left, zeros.size());
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    deflate(&z, Z_NO_FLUSH);
    left -= n;
  }
  deflate(&z, terminated ? Z_FINISH : Z_SYNC_FLUSH);
  data.resize(z.total_out);
  deflateEnd(&z);

  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_write_to_vector, png_no_flush);
  png_set_IHDR(png, info, w, h, 8, color_type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data.data(), data.size());
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A thread whose owner asked it to stop gives up its decode at the next row with an error; on a
// thread with the flag down, or without one, the same file decodes.
TEST(DecodeImage, StopsWhenItsThreadIsAskedToStop) {
  for (const char* file :
       {"png_rgb8.png", "jpeg_progressive.jpg", "jpeg_baseline.jpg", "bmp3_24.bmp", "gif_im.gif"}) {
    const Bytes bytes = read_fixture(file);
    for (const bool asked : {false, true}) {
      std::atomic<bool> stop{asked};
      std::optional<GfxResult<Surface>> got;
      std::thread([&] {
        base::watch_stop_flag(&stop);
        got = decode_image(file, bytes);
      }).join();
      ASSERT_TRUE(got);
      if (asked) {
        ASSERT_FALSE(*got) << file;
        EXPECT_NE(got->error().message().find("decode stopped"), std::string::npos)
            << file << ": " << got->error().message();
      } else {
        EXPECT_TRUE(*got) << file;
      }
    }
    EXPECT_TRUE(decode_image(file, bytes)) << file;
  }
}

// Image data goes on after the last row (a decompression bomb: a small file that inflates to
// gigabytes): the decoder stops at the last row, so the picture costs no more than its own rows.
// Data that no row needs is never inflated, not even to find that its stream has no end.
TEST(DecodePng, StopsInflatingAtTheLastRow) {
  struct Case {
    const char* label;
    Bytes file;
    std::uint32_t w;
    std::vector<std::uint32_t> pixels;
  };
  const Bytes grey = {0, 0x80};
  // Two RGB rows of three pixels: red, green, blue over white, grey, black.
  const Bytes rgb = {0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255, 128, 128, 128, 0, 0, 0};
  const std::vector<std::uint32_t> rgb_pixels = {0xff0000ff, 0xff00ff00, 0xffff0000,
                                                 0xffffffff, 0xff808080, 0xff000000};
  constexpr std::size_t kBomb = std::size_t{8} << 20;
  const std::vector<Case> cases = {
      {"endless stream",
       make_png_with_data(1, 1, PNG_COLOR_TYPE_GRAY, 0, grey, kBomb, false),
       1,
       {0xff808080}},
      {"endless interlaced",
       make_png_with_data(1, 1, PNG_COLOR_TYPE_GRAY, 1, grey, kBomb, false),
       1,
       {0xff808080}},
      {"endless, two rows", make_png_with_data(3, 2, PNG_COLOR_TYPE_RGB, 0, rgb, kBomb, false), 3,
       rgb_pixels},
      {"ended stream", make_png_with_data(3, 2, PNG_COLOR_TYPE_RGB, 0, rgb, kBomb, true), 3,
       rgb_pixels},
      {"no extra data", make_png_with_data(3, 2, PNG_COLOR_TYPE_RGB, 0, rgb, 0, true), 3,
       rgb_pixels},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.file.size(), kBomb / 256) << c.label;
    const GfxResult<Surface> r = decode_image("bomb.png", c.file);
    ASSERT_TRUE(r.has_value()) << c.label << ": " << fmt_gfx_error(r.error());
    EXPECT_EQ(r->width, c.w) << c.label;
    EXPECT_EQ(r->pixels, c.pixels) << c.label;
  }
  // The chunk the last row ends in is still checked whole: its checksum, and that it is all there.
  Bytes bad_crc = make_png_with_data(3, 2, PNG_COLOR_TYPE_RGB, 0, rgb, 0, true);
  bad_crc[bad_crc.size() - 13] ^= 1;
  const GfxResult<Surface> crc = decode_png(bad_crc);
  ASSERT_FALSE(crc.has_value());
  EXPECT_EQ(fmt_gfx_error(crc.error()), "failed to decode PNG: IDAT: CRC error");
  const Bytes cut(bad_crc.begin(), bad_crc.end() - 14);
  const GfxResult<Surface> short_file = decode_png(cut);
  ASSERT_FALSE(short_file.has_value());
  EXPECT_EQ(fmt_gfx_error(short_file.error()), "failed to decode PNG: unexpected end of file");
}

TEST(DecodeJpeg, RefusesFilesWithTooManyScans) {
  // Repeat the last scan of a progressive file until it holds well over a hundred scans.
  const Bytes base = read_fixture("jpeg_progressive.jpg");
  std::size_t last_sos = 0;
  for (std::size_t i = 0; i + 1 < base.size(); ++i) {
    if (base[i] == 0xff && base[i + 1] == 0xda) {
      last_sos = i;
    }
  }
  ASSERT_GT(last_sos, 0u);
  const Bytes scan(base.begin() + static_cast<std::ptrdiff_t>(last_sos), base.end() - 2);
  Bytes many(base.begin(), base.end() - 2);
  for (int i = 0; i < 120; ++i) {
    many.insert(many.end(), scan.begin(), scan.end());
  }
  many.push_back(0xff);
  many.push_back(0xd9);
  ASSERT_TRUE(decode_jpeg(base).has_value());
  const GfxResult<Surface> r = decode_jpeg(many);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, GfxErrorKind::JpegDecode);
  EXPECT_EQ(fmt_gfx_error(r.error()), "failed to decode JPEG: more than 100 scans");
}

TEST(DecodeGif, FirstImageIsClippedToTheScreen) {
  // A 4x3 image at (2, 1) on a 4x3 screen: only its top-left 2x2 corner shows.
  const GfxResult<Surface> r = decode_gif(make_gif_with({4, 3, true, 2, 1, 4, 3}));
  ASSERT_TRUE(r.has_value()) << fmt_gfx_error(r.error());
  constexpr std::uint32_t K = 0xff000000, R = 0xff0000ff, G = 0xff00ff00;
  EXPECT_EQ(r->pixels, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, K, R, 0, 0, R, G}));
}

TEST(DecodeGif, Refusals) {
  struct Case {
    const char* label;
    Bytes file;
    const char* message;
  };
  const Bytes full = make_gif_with({16, 16, true, 0, 0, 16, 16});
  const Bytes truncated(full.begin(), full.end() - 8);
  Bytes no_map = make_gif(1, 1);  // drop its global map and the flag announcing it
  no_map[10] = 0;
  no_map.erase(no_map.begin() + 13, no_map.begin() + 19);
  const std::vector<Case> cases = {
      {"no colour map", no_map, "failed to decode GIF: image has no colour map"},
      {"no image", make_gif_with({4, 4, false}), "failed to decode GIF: file holds no image"},
      {"truncated data", truncated, nullptr},
      {"image too big", make_gif_with({4, 4, true, 0, 0, 8193, 1}),
       "failed to decode GIF: image exceeds the size limit"},
  };
  for (const Case& c : cases) {
    const GfxResult<Surface> r = decode_gif(c.file);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().kind, GfxErrorKind::GifDecode) << c.label;
    if (c.message != nullptr) {
      EXPECT_EQ(fmt_gfx_error(r.error()), c.message) << c.label;
    }
  }
}

TEST(DecodeBmp, HandBuiltLayouts) {
  const Bytes palette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};  // red, green, blue (BGRx)
  constexpr std::uint32_t R = 0xff0000ff, G = 0xff00ff00, B = 0xffff0000;
  struct Case {
    const char* label;
    Bytes file;
    std::vector<std::uint32_t> pixels;  // top row first
  };
  const std::vector<Case> cases = {
      // 2x2, 8-bit, bottom-up: the first stored row is the bottom one.
      {"8-bit bottom-up", make_bmp(2, 2, 8, 0, {0, 1, 0, 0, 2, 0, 0, 0}, palette), {B, R, R, G}},
      {"8-bit top-down", make_bmp(2, -2, 8, 0, {0, 1, 0, 0, 2, 0, 0, 0}, palette), {R, G, B, R}},
      // RLE4: a run of 3 alternating 1,2 nibbles, end of line, an absolute run of 0,2,1, end.
      {"rle4",
       make_bmp(3, 2, 4, 2, {3, 0x12, 0, 0, 0, 3, 0x02, 0x10, 0, 1}, palette),
       {R, B, G, G, B, G}},
      // RLE8 with a move: skipped pixels stay transparent.
      {"rle8 delta",
       make_bmp(3, 2, 8, 1, {1, 2, 0, 2, 1, 1, 1, 1, 0, 1}, palette),
       {0, 0, G, B, 0, 0}},
      // 32 bits without bit fields: the fourth byte is not alpha.
      {"32-bit rgb", make_bmp(1, 1, 32, 0, {10, 20, 30, 0}), {0xff0a141e}},
      // 32 bits with an alpha mask (version 5 header).
      {"32-bit alpha mask",
       make_bmp(1, 1, 32, 3, {10, 20, 30, 40}, {}, 124,
                {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000}),
       {0x280a141e}},
      // 32 bits with bit fields but no alpha mask: opaque.
      {"32-bit fields",
       make_bmp(1, 1, 32, 3, {10, 20, 30, 40}, {}, 40, {0x0000ff00, 0x00ff0000, 0xff000000}),
       {0xff281e14}},
      // 16 bits 5-6-5 through bit fields: 0xffff is white, 0xf800 red.
      {"16-bit 565",
       make_bmp(2, 1, 16, 3, {0xff, 0xff, 0x00, 0xf8}, {}, 40, {0xf800, 0x07e0, 0x001f}),
       {0xffffffff, R}},
      // 16 bits plain: 5-5-5.
      {"16-bit 555", make_bmp(1, 1, 16, 0, {0x1f, 0x00, 0, 0}), {B}},
      // 1 bit.
      {"1-bit", make_bmp(3, 1, 1, 0, {0xa0, 0, 0, 0}, palette), {G, R, G}},
      // RLE8 whose data ends as the last row is complete, without the end codes.
      {"rle8 without end codes", make_bmp(2, 2, 8, 1, {2, 1, 0, 0, 2, 2}, palette), {B, B, G, G}},
      // RLE8 whose end-of-bitmap code comes early: the rest stays transparent.
      {"rle8 early end", make_bmp(2, 2, 8, 1, {2, 1, 0, 1}, palette), {0, 0, G, G}},
  };
  for (const Case& c : cases) {
    const GfxResult<Surface> r = decode_bmp(c.file);
    ASSERT_TRUE(r.has_value()) << c.label << ": " << fmt_gfx_error(r.error());
    EXPECT_EQ(r->pixels, c.pixels) << c.label;
  }
}

TEST(DecodeBmp, Refusals) {
  struct Case {
    const char* label;
    Bytes file;
  };
  Bytes truncated = make_bmp(4, 4, 24, 0, Bytes(40, 0));
  Bytes bad_header = make_bmp(1, 1, 24, 0, Bytes(4, 0));
  bad_header[14] = 41;
  Bytes past_end = make_bmp(1, 1, 24, 0, Bytes(4, 0));
  past_end[10] = 0xff;
  const std::vector<Case> cases = {
      {"truncated pixels", truncated},
      {"odd header size", bad_header},
      {"pixel offset past the end", past_end},
      {"jpeg compression", make_bmp(1, 1, 24, 4, Bytes(4, 0))},
      {"bit fields on 8 bits", make_bmp(1, 1, 8, 3, Bytes(4, 0), {}, 40, {1, 2, 4})},
      {"2 bits", make_bmp(1, 1, 2, 0, Bytes(4, 0))},
      {"negative width", make_bmp(0xffffffff, 1, 24, 0, Bytes(4, 0))},
      {"only BM", text_bytes("BM")},
      // RLE data that ends before the image is filled: in a run list, inside an absolute run,
      // inside a move, and one pixel short of the last row.
      {"rle8 rows missing", make_bmp(3, 2, 8, 1, {3, 1, 0, 0})},
      {"rle8 absolute run cut", make_bmp(3, 1, 8, 1, {0, 3, 1, 2})},
      {"rle8 move cut", make_bmp(3, 2, 8, 1, {0, 2, 1})},
      {"rle4 last row short", make_bmp(3, 2, 4, 2, {3, 0x12, 0, 0, 2, 0x12})},
  };
  for (const Case& c : cases) {
    const GfxResult<Surface> r = decode_bmp(c.file);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().kind, GfxErrorKind::BmpDecode) << c.label;
  }
}

// A file cut anywhere before its picture is complete is malformed: the format's decode error,
// never a surface with a grey or transparent tail.
TEST(DecodeImage, TruncatedFilesAreErrors) {
  const std::pair<const char*, GfxErrorKind> files[] = {
      {"png_rgb8.png", GfxErrorKind::PngDecode},
      {"png_interlaced.png", GfxErrorKind::PngDecode},
      {"jpeg_baseline.jpg", GfxErrorKind::JpegDecode},
      {"jpeg_progressive.jpg", GfxErrorKind::JpegDecode},
      {"webp_lossy.webp", GfxErrorKind::WebpDecode},
      {"webp_lossless.webp", GfxErrorKind::WebpDecode},
      {"webp_anim_offset.webp", GfxErrorKind::WebpDecode},
      {"gif_im.gif", GfxErrorKind::GifDecode},
      {"bmp3_24.bmp", GfxErrorKind::BmpDecode},
      {"bmp3_rle8.bmp", GfxErrorKind::BmpDecode},
  };
  for (const auto& [file, kind] : files) {
    const Bytes full = read_fixture(file);
    ASSERT_FALSE(full.empty()) << file;
    ASSERT_TRUE(decode_image(file, full).has_value()) << file;
    for (std::size_t k = 0; k < 32; ++k) {
      const std::size_t n = full.size() * k / 32;
      const GfxResult<Surface> r = decode_image(file, std::span(full.data(), n));
      ASSERT_FALSE(r.has_value()) << file << " cut to " << n << " of " << full.size();
      EXPECT_EQ(r.error().kind, kind) << file << " cut to " << n << ": " << r.error().message();
    }
  }
  // A large picture whose data stops early allocates nothing for good.
  const Bytes big = make_jpeg(8192, 2048, false);
  ASSERT_GT(big.size(), 187u);
  const GfxResult<Surface> r = decode_jpeg(std::span(big.data(), 187));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt_gfx_error(r.error()), "failed to decode JPEG: Premature end of JPEG file");
}

// Every prefix of every fixture decodes or fails cleanly; none crashes or hangs.
TEST(DecodeImage, TruncatedFilesFailCleanly) {
  for (const char* file : {"png_interlaced.png", "png_pal_trns.png", "jpeg_progressive.jpg",
                           "jpeg_ycck.jpg", "gif_offset.gif", "gif_interlaced.gif", "bmp3_rle8.bmp",
                           "bmp5_alpha.bmp", "webp_lossy_alpha.webp", "webp_anim_offset.webp"}) {
    const Bytes full = read_fixture(file);
    for (std::size_t n = 0; n < full.size(); n += 1 + n / 16) {
      const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      const GfxResult<Surface> r = decode_image(file, part);
      if (r) {
        EXPECT_EQ(r->pixels.size(), std::size_t{r->width} * r->height) << file << " " << n;
      }
    }
  }
}

}  // namespace
}  // namespace mirn::gfx
