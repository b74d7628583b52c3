// Font runs as byte ranges of the text, for measuring many ranges of one text. Private to the
// library.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "mirn/gfx/text/fallback.hpp"

namespace mirn::gfx::detail {

struct FontRunSpan {
  LoadedFontRef font;
  std::size_t begin = 0;  // byte offsets into the text
  std::size_t end = 0;
};

struct FontRunSpans {
  std::vector<FontRunSpan> runs;
  // Every run's text as split_font_runs gives it is the text's bytes in [begin, end): false
  // when a malformed sequence became U+FFFD.
  bool slices = true;
};

// The runs of split_font_runs(text, config), as ranges of `text`.
FontRunSpans split_font_run_spans(std::string_view text, const FontFallbackConfig& config);

}  // namespace mirn::gfx::detail
