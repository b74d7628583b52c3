// Breaking a text into lines for a pixel width, keeping the colour escapes each line needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/gfx/glyph.hpp"

namespace mirn::gfx {

struct WrappedLine {
  std::string text;           // with the colour escapes it needs; no font markup, LF or CR
  std::uint64_t char_count = 0;  // characters appended (escapes not counted)
  std::uint32_t colour = 0;   // 0xAABBGGRR the line starts with: the caller's colour
  std::uint32_t width = 0;    // pixels, as measured while breaking
  bool operator==(const WrappedLine&) const = default;
};

// Never empty. A maximum width below 2 acts as 1; size 0 means 10.
std::vector<WrappedLine> wrap_text(std::string_view text, std::int32_t max_width, FontSet& fonts,
                                   std::uint8_t size, std::uint32_t colour);

}  // namespace mirn::gfx
