// Feeds arbitrary bytes to the font parser and queries what it accepts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mirn/gfx/text/font.hpp"

// Parses the input as a font face and, if that succeeds, looks up four characters and the first
// glyphs. No result is compared: only a crash or a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  (void)mirn::gfx::check_font_face({data, size}, 1);
  auto font = mirn::gfx::parse_font_face(std::vector<std::uint8_t>(data, data + size));
  if (!font) return 0;
  const mirn::gfx::Font& f = **font;
  (void)f.units_per_em();
  for (char32_t c : {U'A', U'g', U' ', U'\u4e00'}) {
    if (auto g = f.glyph_index(c)) {
      (void)f.glyph_advance(*g);
      (void)f.glyph_outline(*g);
    }
  }
  // By index as well, since the characters above may map to no glyph; glyph_count ends the loop
  // early in a font with fewer than four.
  for (std::uint32_t g = 0; g < 4 && g < f.glyph_count(); ++g) (void)f.glyph_outline(g);
  return 0;
}
