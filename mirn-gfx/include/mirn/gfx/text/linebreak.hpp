// Breaking text of any script into display lines by shaped widths: Japanese and Chinese
// line-start rules, short bracketed groups kept together, unspaced scripts (Thai, Lao, Khmer,
// Myanmar) unbroken where possible. It serves text the session draws shaped with
// render_shaped_line; lines drawn with draw_text_line are broken by wrap_text (wrap.hpp, which
// says which breaker serves whom).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/gfx/text/fallback.hpp"

namespace mirn::gfx {

// The display lines of `text` (never empty). Every candidate line is measured with
// `measure_shaped_width(candidate, size, base_rtl, config)`; a line fits within
// max(max_width, max(size, 12)) pixels.
std::vector<std::string> break_lines_cjk(std::string_view text, std::uint32_t size,
                                         std::int32_t max_width, bool base_rtl,
                                         const FontFallbackConfig& config);

}  // namespace mirn::gfx
