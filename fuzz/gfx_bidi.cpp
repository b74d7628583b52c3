// Arbitrary bytes as text through the bidirectional and Arabic joining functions.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/bidi.hpp"

// Takes the direction from the low bit of the first byte and the text from the rest. It traps
// unless each code point gets one level and joining a joined text changes nothing; the other calls
// only have to return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool rtl = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  using namespace mirn::gfx;
  const std::string stripped = strip_format_controls(text);
  (void)is_rtl_paragraph(text);
  (void)needs_complex_shaping(text);
  (void)is_rtl_language(text);
  const auto runs = reorder_bidi_runs(stripped, rtl);
  std::vector<char32_t> cps;
  mirn::base::decode_utf8_all(stripped, cps);
  const auto levels = resolve_bidi_levels(cps, rtl);
  // Levels are counted per code point of the stripped text, not per byte: a three-byte character
  // needs one.
  if (levels.size() != cps.size()) __builtin_trap();
  const std::string joined = join_arabic(text);
  if (join_arabic(joined) != joined) __builtin_trap();  // joining is idempotent
  (void)layout_bidi_line(text, rtl);
  return 0;
}
