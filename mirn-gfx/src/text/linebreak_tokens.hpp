// The tokenizer under break_lines_cjk, kept out of the public header: its tests check the break
// units directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirn::gfx::detail {

// The break units of one paragraph (no "\n"), in order.
std::vector<std::string> tokenize_for_breaking(std::string_view paragraph);

}  // namespace mirn::gfx::detail
