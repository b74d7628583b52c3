// Arbitrary bytes as text through markup stripping, measuring and wrapping (built-in font).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mirn/gfx/text/markup.hpp"
#include "mirn/gfx/text/wrap.hpp"

// Reads a width and a font size from two bytes, then strips, measures and wraps the rest. It traps
// when wrapping gives no line or leaves a newline inside one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Gives -512 to 508 in steps of 4, so zero and negative widths are covered: 0xFF becomes -4.
  const std::int32_t width = static_cast<std::int8_t>(data[0]) * 4;
  const std::uint8_t font_size = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  using namespace mirn::gfx;
  (void)strip_markup(text);
  FontSet set;
  (void)measure_text_width(set, text, font_size);
  const auto lines = wrap_text(text, width, set, font_size, 0xFFFFFFFF);
  // Holds for an empty text too, which a two-byte input gives.
  if (lines.empty()) __builtin_trap();
  for (const auto& l : lines) {
    if (l.text.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
