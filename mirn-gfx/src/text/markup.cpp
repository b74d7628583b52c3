/*
 * Recognises inline markup at the start of a string, either a colour escape or a \font(...) tag,
 * and removes it from whole texts. Both parsers report how many bytes the markup takes, so a
 * caller can step over it. strip_markup walks the text with those lengths, drops some malformed
 * escapes as well, and copies the rest one character at a time.
 */
#include "mirn/gfx/text/markup.hpp"

#include <array>

namespace mirn::gfx {

namespace {

// Length of a colour-escape introducer at the start of `rest`, or 0.
std::size_t introducer_length(std::string_view rest) {
  // The first form is the escape spelled out in five visible characters, the second is the real
  // ESC byte and a bracket.
  if (rest.size() >= 5 && (rest.starts_with("\\x1b[") || rest.starts_with("\\x1B["))) return 5;
  if (rest.size() >= 2 && rest[0] == '\x1b' && rest[1] == '[') return 2;
  return 0;
}

// Red sits in the lowest byte and the top byte is full, so rgb(255, 0, 0) is 0xFF0000FF.
std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return 0xFF000000u | (b << 16) | (g << 8) | r;
}

// A 5-bit value widened to 8 bits.
std::uint32_t widen5(std::uint32_t v) { return (v << 3) | (v >> 2); }

bool is_space(char c) { return c == ' '; }

}  // namespace

// An empty result means the text is not taken as an escape. NoEffect means it is one that changes
// no colour, and it still carries a length so that it can be skipped.
SgrMatch parse_ansi_sgr(std::string_view rest) {
  const std::size_t intro = introducer_length(rest);
  if (intro == 0) return {};
  const std::size_t m = rest.find('m', intro);
  if (m == std::string_view::npos) return {};
  const std::string_view params = rest.substr(intro, m - intro);
  if (params.size() > 32) return {};
  for (char c : params) {
    if (!((c >= '0' && c <= '9') || c == ';' || c == ' ')) return {};
  }
  // Counts the final 'm': ESC "[0m" is 2 + 1 + 1 = 4 bytes, and its spelled-out form 7.
  const std::size_t length = intro + params.size() + 1;
  if (params.find_first_not_of(' ') == std::string_view::npos) {
    return {SgrKind::Reset, 0, length};
  }
  std::array<std::int32_t, 8> fields{};
  std::size_t count = 0;
  std::size_t pos = 0;
  while (true) {
    if (count == 8) return {SgrKind::NoEffect, 0, length};  // a ninth field, whatever it holds
    const std::size_t semi = params.find(';', pos);
    std::string_view f =
        params.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    while (!f.empty() && is_space(f.front())) f.remove_prefix(1);
    while (!f.empty() && is_space(f.back())) f.remove_suffix(1);
    // One empty field rejects the whole escape, as in "31;".
    if (f.empty()) return {};
    std::int64_t v = 0;
    for (char c : f) {
      if (c < '0' || c > '9') return {};  // an inner space
      v = v * 10 + (c - '0');
      // Checked after each digit, so the 64-bit value cannot overflow however many digits follow.
      if (v > INT32_MAX) return {};
    }
    fields[count++] = static_cast<std::int32_t>(v);
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  // The number of fields decides their meaning: "31" alone has no effect, while "31;1" sets bright
  // red.
  switch (count) {
    case 1:
      if (fields[0] == 0 || fields[0] == 39) return {SgrKind::Reset, 0, length};
      return {SgrKind::NoEffect, 0, length};
    case 2: {
      const std::int32_t a = fields[0], b = fields[1];
      if (a == 39 && b == 0) return {SgrKind::Reset, 0, length};
      if (a >= 30 && a <= 37 && (b == 0 || b == 1)) {
        // Normal colours use the 5-bit level 15 (widened 123), white 24 (198); bright ones 31.
        const int i = a - 30;
        // The bits of i select the channels: 33 gives i = 3, red and green, which is yellow.
        const bool r = i & 1, g = i & 2, bl = i & 4;
        std::uint32_t on = b == 1 ? 255 : 123;
        if (i == 0) return {SgrKind::SetColour, b == 1 ? rgb(123, 123, 123) : rgb(0, 0, 0), length};
        if (i == 7 && b == 0) on = 198;
        return {SgrKind::SetColour, rgb(r ? on : 0, g ? on : 0, bl ? on : 0), length};
      }
      return {SgrKind::NoEffect, 0, length};
    }
    case 3: {
      // Three fields are direct red, green and blue levels, capped at 31: "40;0;15" gives 255, 0
      // and 123.
      auto c = [](std::int32_t v) { return widen5(static_cast<std::uint32_t>(v > 31 ? 31 : v)); };
      return {SgrKind::SetColour, rgb(c(fields[0]), c(fields[1]), c(fields[2])), length};
    }
    default:
      return {SgrKind::NoEffect, 0, length};
  }
}

// The word matches in either letter case. Seven bytes is the shortest form, "\font()".
std::optional<FontMarkup> parse_font_markup(std::string_view rest) {
  if (rest.size() < 7 || rest[0] != '\\' || rest[5] != '(') return std::nullopt;
  static constexpr char kWord[] = "font";
  for (int i = 0; i < 4; ++i) {
    char c = rest[1 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kWord[i]) return std::nullopt;
  }
  // The closer must lie within these 128 bytes, which limits the argument to 127 and bounds the
  // search.
  const std::string_view window = rest.substr(6, 128);
  const std::size_t close = window.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view arg = window.substr(0, close);
  if (arg.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  return FontMarkup{arg, arg.size() + 7};
}

// Escapes without effect count as markup too; 0 means that ordinary text starts here.
std::size_t markup_length_slow(std::string_view rest) {
  const SgrMatch sgr = parse_ansi_sgr(rest);
  if (sgr.kind != SgrKind::NotEscape) return sgr.length;
  if (auto font = parse_font_markup(rest)) return font->length;
  return 0;
}

std::string strip_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (const std::size_t n = markup_length(rest)) {
      i += n;
      continue;
    }
    if (const std::size_t intro = introducer_length(rest)) {
      // Escapes the recogniser rejects (empty fields, private parameters) are removed too.
      const std::size_t m = rest.find('m', intro);
      if (m != std::string_view::npos && m - intro <= 32) {
        bool plain = true;
        // Only bytes from 0x20 to 0x3F may stand before the 'm', so ESC "[?25m" is removed, but
        // ESC "[2J" followed by a later 'm' is kept as text.
        for (std::size_t k = intro; k < m; ++k) {
          const auto c = static_cast<unsigned char>(rest[k]);
          if (c < 0x20 || c > 0x3F) plain = false;
        }
        if (plain) {
          i += m + 1;
          continue;
        }
      }
    }
    // Copy one character (a whole UTF-8 sequence; stray bytes one at a time).
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >= 0xF0 ? 4 : (b >= 0xE0 ? 3 : (b >= 0xC0 ? 2 : 1)));
    if (i + len > text.size()) len = text.size() - i;
    // A broken sequence is cut before the first byte that does not continue it. For E3 81 41 the
    // length drops from 3 to 2, so the 'A', or markup in its place, is examined on the next round.
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        len = k;
        break;
      }
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

}  // namespace mirn::gfx
