// Arbitrary bytes as a font: glyphs and metrics at every size must stay bounded and safe.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mirn/gfx/text/glyph.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirn::gfx;
  FontSet set;
  if (!add_font_bytes(set, std::span(data, size))) return 0;
  for (int s = 1; s <= 255; s += 9) {
    const auto sz = static_cast<std::uint8_t>(s);
    for (char32_t c : {U'A', U'g', U' ', U'\u00E9', U'\u6F22', char32_t{0}}) {
      const GlyphRef g = get_glyph(set, c, sz);
      if (g->width > kMaxGlyphSide || g->height > kMaxGlyphSide) __builtin_trap();
      if (g->coverage.size() != std::size_t{g->width} * g->height && !g->coverage.empty())
        __builtin_trap();
    }
    (void)measure_line_height(set, sz);
    (void)measure_ascent(set, sz);
  }
  return 0;
}
