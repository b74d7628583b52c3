// Renders sample lines of several scripts into PNG files in the build folder, for people to
// look at: each line drawn by draw_text_line (left) and shaped as a whole (right).
#include <png.h>

#include <cstdio>
#include <filesystem>

#include "mirn/gfx/text/bidi.hpp"
#include "mirn/gfx/text/shaping.hpp"
#include "mirn/gfx/text/text.hpp"
#include "text_fonts.hpp"

namespace mirn::gfx {
namespace {

using namespace mirn::gfx::testing;

// Writes the surface as 8-bit RGBA and returns false if opening, encoding or closing fails. The
// pixel words go out as they lie in memory, so on a little-endian machine the lowest byte is red
// and the top byte alpha.
bool write_png(const std::string& path, const Surface& s) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, so a failure in any later png call also
  // ends in this cleanup. The null checks come first because png_jmpbuf needs a valid struct.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, s.width, s.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < s.height; ++y) {
    png_write_row(png,
                  reinterpret_cast<png_const_bytep>(s.pixels.data() + std::size_t{y} * s.width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered data, so a full disk may show up only here.
  return std::fclose(f) == 0;
}

TEST(TextRender, SampleLinesToPng) {
  MIRN_REQUIRE(FontRoot::fonts_present(), "Noto fonts");
  FontRoot root(true);
  // The two halves get their fonts separately: draw_text_line takes glyphs from this set, while
  // render_shaped_line finds its fonts through the root above.
  FontSet fonts;
  for (const std::string* f :
       {&kNotoSans, &kNotoCjk, &kNotoDevanagari, &kNotoThai, &kNotoHebrew, &kNotoArabic}) {
    fonts.add_font_file(*f);
  }
  const std::string samples[] = {
      "The quick brown fox jumps over the lazy dog.",
      u8(U"\u543E\u8F29\u306F\u732B\u3067\u3042\u308B\u3002\u540D\u524D\u306F\u307E\u3060\u7121"
         U"\u3044\u3002"),
      u8(U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\u060C "
         U"\u0628\u0650\u0633\u0652\u0645\u0650 \u0627\u0644\u0644\u0651\u064E\u0647\u0650"),
      u8(U"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05B9\u05DC\u05B8\u05DD, "
         U"\u05DE\u05D4 \u05E9\u05DC\u05D5\u05DE\u05DA?"),
      u8(U"\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E, "
         U"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F"),
      u8(U"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A "
         U"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22"),
      "Mix: " + u8(U"\u05E9\u05DC\u05D5\u05DD") + " and " + u8(U"\u0645\u0631\u062D\u0628\u0627") +
          " 123 " + u8(U"\u65E5\u672C"),
  };
  for (const std::uint8_t size : {10, 12, 20}) {
    // At size 20 a row is 46 pixels high, 40 for the text and 3 above and below, and each half is
    // 480 wide with margins of 4. Seven samples then make a picture of 960 x 322.
    const std::uint32_t row_h = size * 2u + 6;
    const std::uint32_t half = size * 24u;
    Surface s = surface_new_filled(half * 2, row_h * std::size(samples), 0xFF201810);
    std::uint32_t top = 0;
    for (const std::string& text : samples) {
      WrappedLine line;
      line.text = text;
      line.colour = 0xFFF0F0F0;
      const Rect left{4, static_cast<std::int32_t>(top + 3), half - 8, row_h - 6};
      EXPECT_GT(draw_text_line(s, left, line, fonts, size, false, 0), 0) << text;
      // Shaping a line takes its direction from the caller, so it is worked out from the text
      // here.
      const auto shaped = render_shaped_line(text, size, is_rtl_paragraph(text), {});
      ASSERT_TRUE(shaped) << text;
      EXPECT_GT(shaped->width, 0u) << text;
      const Rect right{static_cast<std::int32_t>(half + 4), left.y, half - 8, row_h - 6};
      // The same rectangle gives the position and the clip, so a line too long for its half is cut
      // there. The different colour tells the two halves apart.
      draw_shaped_bitmap(s, *shaped, right.x, right.y, 0xFF80E0FF, right);
      top += row_h;
    }
    // One file per size, such as text_render_10.png; to_string receives the 8-bit size promoted to
    // int, so it prints digits and not a character.
    const std::string path =
        std::string(MIRN_BUILD_DIR) + "/text_render_" + std::to_string(size) + ".png";
    EXPECT_TRUE(write_png(path, s)) << path;
  }
}

}  // namespace
}  // namespace mirn::gfx
