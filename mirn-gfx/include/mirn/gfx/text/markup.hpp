// Inline markup in novel texts: ANSI colour escapes (with a real escape character or spelled
// out as "\x1b[") and "\font(...)" markup, which is recognised only so it is never shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirn::gfx {

enum class SgrKind : std::uint8_t { NotEscape, Reset, SetColour, NoEffect };

struct SgrMatch {
  SgrKind kind = SgrKind::NotEscape;
  std::uint32_t colour = 0;  // 0xAABBGGRR, for SetColour
  std::size_t length = 0;    // bytes of the escape, for every kind but NotEscape
  bool operator==(const SgrMatch&) const = default;
};

struct FontMarkup {
  std::string_view argument;
  std::size_t length = 0;  // argument length + 7
};

// Recognises a colour escape at the start of `rest`.
SgrMatch parse_ansi_sgr(std::string_view rest);

// Recognises "\font(arg)" at the start of `rest`.
std::optional<FontMarkup> parse_font_markup(std::string_view rest);

std::size_t markup_length_slow(std::string_view rest);

// Bytes of any markup at the start of `rest` that measuring and drawing skip (recognised
// escapes of every kind and font markup), or 0. Inline: it runs before every character.
inline std::size_t markup_length(std::string_view rest) {
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '\x1b')) return 0;
  return markup_length_slow(rest);
}

// The text without colour escapes (also those the recogniser rejects) and font markup.
std::string strip_markup(std::string_view text);

}  // namespace mirn::gfx
