// Reading a NUL-terminated text from the host without trusting its length: the read stops at
// the NUL or after a limit, so a missing terminator or a huge text costs at most the limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace mirn::plugin {

// An option key longer than this is refused; one byte more is read to tell.
inline constexpr std::size_t kOptionKeyReadLimit = 25;
// Soft-keyboard text longer than 4096 bytes is ignored; one byte more is read to tell.
inline constexpr std::size_t kTextInputReadLimit = 4097;

// The first bytes of `text` up to its NUL, at most `limit` of them; none for a null pointer.
// A view of exactly `limit` bytes may be cut: no byte beyond it has been read.
inline std::optional<std::string_view> read_host_text(const char* text, std::size_t limit) {
  if (text == nullptr) return std::nullopt;
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return std::string_view(text, n);
}

}  // namespace mirn::plugin
