/*
 * Wraps UTF-8 text into lines that fit a given width, with break rules for CJK, bracketed groups
 * and scripts written without spaces. Each paragraph, ended by a newline, is turned into code
 * points, cut by `tokenize` into pieces that should stay whole, and packed greedily by `Filler`.
 * The shaped width of the whole candidate line is measured, instead of adding up token widths. A
 * token too wide for a line of its own is split between characters, and a blank paragraph gives
 * one empty line.
 */
#include "mirn/gfx/linebreak.hpp"

#include <algorithm>

#include "mirn/gfx/bidi.hpp"
#include "mirn/gfx/glyph.hpp"
#include "mirn/gfx/shaping.hpp"

namespace mirn::gfx {

namespace {

using Text = std::u32string;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_dropped(char32_t c) { return c == 0x0D || c == 0x200B; }

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F);
}

bool is_no_line_start(char32_t c) {
  // The table must stay in ascending order, because the binary search relies on it.
  static constexpr char32_t kSet[] = {
      0x3001, 0x3002, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3041, 0x3043,
      0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x30A1, 0x30A3,
      0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30FB, 0x30FC,
      0xFF01, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D};
  return std::binary_search(std::begin(kSet), std::end(kSet), c);
}

char32_t closer_of(char32_t c) {
  switch (c) {
    case U'(':
      return U')';
    case U'[':
      return U']';
    case 0xFF08:
      return 0xFF09;
    default:
      return 0;
  }
}

bool stays_after_group(char32_t c) {
  switch (c) {
    case U'!':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case 0x060C:
    case 0x061B:
    case 0x061F:
    case 0x3001:
    case 0x3002:
      return true;
    default:
      return false;
  }
}

bool is_unspaced(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) ||
         (c >= 0x1780 && c <= 0x17FF) || (c >= 0x19E0 && c <= 0x19FF) ||
         (c >= 0xA9E0 && c <= 0xA9FF) || (c >= 0xAA60 && c <= 0xAA7F);
}

bool is_word_stopper(char32_t c) {
  return is_white_space(c) || c == 0x0D || c == 0x200B || is_cjk(c) || c == U'(' || c == U'[' ||
         c == 0xFF08;
}

bool breaks_after(char32_t c) { return c == U'-' || c == U'/' || c == 0x2014; }

// Bracket groups hold at most this many characters between the brackets.
constexpr std::size_t kMaxGroupInside = 26;

// Cuts the text from left to right, with the first character of a token choosing its rule.
// "well-known (a b), ok" gives "well-", "known", " ", "(a b),", " " and "ok".
std::vector<Text> tokenize(const Text& p) {
  std::vector<Text> tokens;
  std::size_t i = 0;
  const std::size_t n = p.size();
  while (i < n) {
    const char32_t c = p[i];
    if (is_dropped(c)) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    if (is_white_space(c)) {
      while (j < n && is_white_space(p[j]) && p[j] != 0x0D) ++j;
    } else if (const char32_t close = closer_of(c); close != 0 && [&] {
                 // At most 26 characters may lie between the brackets: "(" at 0 and ")" at 27 make
                 // a group, ")" at 28 does not. `j` moves only on success, so a failed group falls
                 // through to the later rules with `j` still at `i + 1`.
                 const auto at = p.find(close, i + 1);
                 if (at == Text::npos || at - i - 1 > kMaxGroupInside) return false;
                 j = at + 1;
                 return true;
               }()) {
      while (j < n && stays_after_group(p[j])) ++j;
    } else if (is_cjk(c)) {
      while (j < n && (is_mark(p[j]) || is_no_line_start(p[j]))) ++j;
    } else if (is_unspaced(c)) {
      while (j < n && (is_unspaced(p[j]) || is_mark(p[j]))) ++j;
    } else if (!breaks_after(c)) {
      while (j < n && !is_word_stopper(p[j])) {
        ++j;
        if (breaks_after(p[j - 1])) break;
      }
    }
    tokens.emplace_back(p, i, j - i);
    i = j;
  }
  return tokens;
}

std::string to_utf8(const Text& t) {
  std::string out;
  out.reserve(t.size());
  for (char32_t c : t) append_utf8(out, c);
  return out;
}

// The start of the last character of a non-empty UTF-8 text.
std::size_t last_char_start(std::string_view t) {
  std::size_t i = t.size() - 1;
  for (int k = 0; k < 3 && i > 0 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80; ++k) --i;
  return i;
}

std::string_view trimmed(std::string_view t) {
  while (!t.empty()) {
    const std::size_t i = last_char_start(t);
    const auto [c, len] = decode_utf8_char(t.substr(i));
    // The length check ends the trimming at a tail that does not decode to exactly the remaining
    // bytes.
    if (i + len != t.size() || !is_white_space(c)) break;
    t = t.substr(0, i);
  }
  return t;
}

bool blank(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    const auto [c, len] = decode_utf8_char(t.substr(i));
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

bool blank(const Text& t) { return std::all_of(t.begin(), t.end(), is_white_space); }

// Borrows the config and the output vector by reference, so it must not outlive them.
struct Filler {
  std::uint32_t size;
  std::int32_t width;
  bool rtl;
  const FontFallbackConfig& config;
  std::vector<std::string>& lines;

  bool fits(std::string_view t) const {
    const std::uint32_t w = measure_shaped_width(t, size, rtl, config);
    return static_cast<std::int32_t>(w) <= width;
  }

  void paragraph(const Text& p) {
    std::string current, candidate, acc;
    for (const Text& token32 : tokenize(p)) {
      const bool space = is_white_space(token32.front());
      // White space is skipped while the line is empty, so indentation is not kept.
      if (space && current.empty()) continue;
      const std::string token = to_utf8(token32);
      candidate = current;
      candidate += token;
      // Trailing white space is not measured, so a space may hang past the edge. With room for
      // five equal characters, "aa bb cc" grows to "aa bb ", then "aa bb cc" fails, "aa bb" is
      // emitted and "cc" starts the next line.
      if (fits(trimmed(candidate))) {
        current.swap(candidate);
        continue;
      }
      if (!blank(current)) lines.emplace_back(trimmed(current));
      current.clear();
      if (space) continue;
      if (fits(token)) {
        current = token;
        continue;
      }
      // Over long: one character at a time, joiners and marks kept with the one before.
      acc.clear();
      std::size_t k = 0;
      while (k < token32.size()) {
        std::size_t e = k + 1;
        while (e < token32.size() &&
               (token32[e] == 0x200C || token32[e] == 0x200D || is_mark(token32[e]))) {
          ++e;
        }
        const std::string piece = to_utf8(token32.substr(k, e - k));
        k = e;
        // The first piece is taken unmeasured; otherwise a character wider than the line would
        // first emit an empty line. With room for three equal characters, "abcdefg" emits "abc"
        // and "def" and leaves "g".
        if (acc.empty()) {
          acc = piece;
          continue;
        }
        candidate = acc;
        candidate += piece;
        if (fits(candidate)) {
          acc.swap(candidate);
        } else {
          lines.push_back(acc);
          acc = piece;
        }
      }
      // The remainder stays open, so the next token can still join that line.
      current = acc;
    }
    if (!current.empty() && !blank(current)) lines.emplace_back(trimmed(current));
  }
};

}  // namespace

// Newlines do not end a paragraph here; they count as white space inside the tokens.
std::vector<std::string> tokenize_for_breaking(std::string_view paragraph) {
  const auto cps = utf8_to_code_points(paragraph);
  std::vector<std::string> out;
  for (const Text& t : tokenize(Text(cps.begin(), cps.end()))) out.push_back(to_utf8(t));
  return out;
}

std::vector<std::string> break_lines_cjk(std::string_view text, std::uint32_t size,
                                         std::int32_t max_width, bool base_rtl,
                                         const FontFallbackConfig& config) {
  // Compared as signed numbers, so a negative or tiny width becomes the floor.
  const auto floor = static_cast<std::int32_t>(std::max<std::uint32_t>(size, 12));
  std::vector<std::string> lines;
  // With size 16 a width of -5 becomes 16; with size 8 a width of 3 becomes 12.
  Filler filler{size, std::max(max_width, floor), base_rtl, config, lines};
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view para =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    while (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    const auto cps = utf8_to_code_points(para);
    const Text p(cps.begin(), cps.end());
    if (blank(p)) {
      lines.emplace_back();
    } else {
      filler.paragraph(p);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Still empty when the text holds nothing but dropped characters such as U+200B, which are not
  // white space and yield no tokens.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace mirn::gfx
