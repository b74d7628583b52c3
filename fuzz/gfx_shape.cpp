// Arbitrary bytes as a line through shaped measuring and rendering with a fixed Noto font, text
// drawing (built-in font for the glyph path) and line breaking; ranges measured from one shaping
// of the line must measure as the ranges alone.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "../mirn-gfx/src/text/shaped_ranges.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/bidi.hpp"
#include "mirn/gfx/text/linebreak.hpp"
#include "mirn/gfx/text/shaping.hpp"
#include "mirn/gfx/text/text.hpp"

// Reads a font size, a byte that serves as direction and positions, and a line of text, then takes
// the line through shaped rendering, glyph drawing and line breaking, trapping on results out of
// bounds. Last, it compares widths taken from one ShapedRanges with a fresh measurement of each
// substring.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  using namespace mirn::gfx;
  const std::uint8_t font_size = data[0];
  const bool rtl = (data[1] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  FontFallbackConfig config;
  config.custom_font = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf";
  config.font_files = {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
                       "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"};
  const std::uint32_t width = measure_shaped_width(text, font_size, rtl, config);
  // The largest signed 32-bit value, so a width that passes can be converted to a signed
  // coordinate.
  if (width > 2147483647u) __builtin_trap();
  if (const auto b = render_shaped_line(text, font_size, rtl, config)) {
    if (b->width > kShapedCanvasMaxWidth || b->height > kShapedCanvasMaxHeight ||
        b->coverage.size() != std::size_t{b->width} * b->height || b->advance < 0) {
      __builtin_trap();
    }
    Surface s = surface_new_filled(64, 32, 0xFF000000);
    // The position runs from -128 to 127 on a surface 64 wide, and the clip begins at -3, so
    // drawing partly or wholly outside is covered.
    draw_shaped_bitmap(s, *b, data[1] - 128, 4, 0xFFFFFFFF, Rect{-3, 2, 60, 40});
  }
  FontSet fonts;
  WrappedLine line;
  line.text = std::string(text);
  line.colour = 0x80FFFFFF;
  Surface s = surface_new_filled(64, 32, 0);
  (void)draw_text_line(s, Rect{static_cast<std::int8_t>(data[1]), 3, 70, 20}, line, fonts,
                       font_size, (data[1] & 2) != 0, data[1] >> 2);
  (void)layout_line_boxes(Rect{0, 0, 64, 20}, line, fonts, font_size, false, 0);
  // The second byte read as signed gives -128 to 127, so zero and negative limits must also yield
  // at least one line.
  if (break_lines_cjk(text, font_size, static_cast<std::int8_t>(data[1]), rtl, config).empty()) {
    __builtin_trap();
  }
  // Ranges between character boundaries, every eighth pair at most.
  std::vector<std::size_t> cuts;
  // The step is the number of bytes decoded, so the loop relies on decode_utf8 consuming at least
  // one byte of malformed text too.
  for (std::size_t i = 0; i < text.size(); i += mirn::base::decode_utf8(text.substr(i)).second) {
    cuts.push_back(i);
  }
  // Closes the last range. For an empty text it is the only cut, and the one pair measured is the
  // empty range.
  cuts.push_back(text.size());
  // Each pair costs a fresh shaping: 64 cuts with steps of 3 and 5 make 152 pairs. Texts with more
  // cuts skip the comparison.
  if (cuts.size() <= 64) {
    mirn::gfx::detail::ShapedRanges ranges(text, font_size, rtl, config);
    for (std::size_t b = 0; b < cuts.size(); b += 3) {
      for (std::size_t e = b; e < cuts.size(); e += 5) {
        const auto range = text.substr(cuts[b], cuts[e] - cuts[b]);
        if (ranges.width(cuts[b], cuts[e]) != measure_shaped_width(range, font_size, rtl, config)) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
