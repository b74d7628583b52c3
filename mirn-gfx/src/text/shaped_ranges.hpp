// Shaped widths of many ranges of one text, each exactly measure_shaped_width of that range,
// for the line breaker, which measures every candidate line. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "mirn/gfx/text/fallback.hpp"

namespace mirn::gfx::detail {

struct WholeShaping;

// Shaping every candidate line afresh costs time in the square of the line's length. Instead,
// the whole text is shaped once per font and set of segment properties, and a range's run
// advances are summed from that shaping where HarfBuzz vouches that cutting the text at both
// ends of the run changes nothing (no glyph there is flagged unsafe to break). Any range this
// cannot answer is measured afresh. Texts with right-to-left parts, format controls or
// malformed sequences, and right-to-left paragraphs, are always measured afresh.
class ShapedRanges {
 public:
  // `text` and `config` must outlive the object.
  ShapedRanges(std::string_view text, std::uint32_t size, bool base_rtl,
               const FontFallbackConfig& config);
  ~ShapedRanges();
  ShapedRanges(const ShapedRanges&) = delete;
  ShapedRanges& operator=(const ShapedRanges&) = delete;

  // measure_shaped_width of the text's bytes [begin, end), which must start and end on
  // character boundaries.
  std::uint32_t width(std::size_t begin, std::size_t end);

 private:
  std::string_view text_;
  std::uint32_t size_;
  bool base_rtl_;
  const FontFallbackConfig& config_;
  bool reuse_ = false;
  std::vector<std::unique_ptr<WholeShaping>> shapings_;
};

}  // namespace mirn::gfx::detail
