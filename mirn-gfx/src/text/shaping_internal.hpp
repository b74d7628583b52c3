// Pieces of the shaped-width path for measuring many ranges of one text. Private to the
// library.
#pragma once

#include <hb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mirn/gfx/text/fallback.hpp"

namespace mirn::gfx::detail {

// The sum, in glyph order from 0, of the x advances [begin, end) times `factor`: the one
// summation every shaped width goes through, so that a width summed from a longer text's
// shaping agrees with shaping the range alone to the last bit.
float sum_x_advances(const hb_glyph_position_t* pos, std::size_t begin, std::size_t end,
                     float factor);

// The total advance of `text` shaped with `font` in one direction at `size` pixels per em;
// nothing when HarfBuzz cannot shape it.
std::optional<float> shaped_run_advance(const LoadedFont& font, std::string_view text, float size,
                                        bool rtl);

// A line's width from its summed run advances: the ceiling, within 0..INT32_MAX.
std::uint32_t shaped_width_of(float sum);

// The segment properties shaping gives `text` (its direction set, script and language
// guessed).
hb_segment_properties_t guessed_properties(std::string_view text, bool rtl);

}  // namespace mirn::gfx::detail
