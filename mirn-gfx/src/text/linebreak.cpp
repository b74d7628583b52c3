/*
 * Wraps text greedily into lines of a maximum width. break_lines_cjk cuts the text at newlines and
 * passes each paragraph that is not blank to one Filler, which asks tokenize for the units that
 * should stay together. The Filler joins tokens while they fit, and splits a token by characters
 * only when it is wider than a line by itself. Widths come from one shaping of the paragraph's
 * text, so token positions are first turned into byte offsets in that text.
 */
#include "mirn/gfx/text/linebreak.hpp"

#include <algorithm>

#include "code_points.hpp"
#include "linebreak_tokens.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/bidi.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/gfx/text/shaping.hpp"
#include "shaped_ranges.hpp"

namespace mirn::gfx {

namespace {

using Text = std::vector<char32_t>;

// A token: the code points [begin, end) of its paragraph.
struct Token {
  std::size_t begin = 0;
  std::size_t end = 0;
};

using detail::is_white_space;

// Both characters end a word but neither can start a token, so U+200B offers a break and then
// vanishes. Inside a bracket group they are kept.
bool is_dropped(char32_t c) { return c == 0x0D || c == 0x200B; }

// Hangul lies outside these ranges, so it is split like other words, at spaces.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F);
}

// kSet must stay in ascending order, because binary_search relies on it.
bool is_no_line_start(char32_t c) {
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

// Thai, Lao, Myanmar and Khmer put no spaces between words, so a run of them becomes one token and
// is split only when wider than a line.
bool is_unspaced(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) ||
         (c >= 0x1780 && c <= 0x17FF) || (c >= 0x19E0 && c <= 0x19FF) ||
         (c >= 0xA9E0 && c <= 0xA9FF) || (c >= 0xAA60 && c <= 0xAA7F);
}

// Each opener known to closer_of has to be listed here too, or a word would swallow the group
// after it: "see(a b)" gives "see" and "(a b)".
bool is_word_stopper(char32_t c) {
  return is_white_space(c) || c == 0x0D || c == 0x200B || is_cjk(c) || c == U'(' || c == U'[' ||
         c == 0xFF08;
}

bool breaks_after(char32_t c) { return c == U'-' || c == U'/' || c == 0x2014; }

// Bracket groups hold at most this many characters between the brackets.
constexpr std::size_t kMaxGroupInside = 26;

// Tokens are never empty, keep the text's order and do not overlap; only dropped characters lie
// between them. A bracket whose closer is absent or too far away falls through to the word branch,
// so "(abc" is one token.
std::vector<Token> tokenize(const Text& p) {
  std::vector<Token> tokens;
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
                 // The first closer wins, as nesting is not counted: "(a(b)c)" becomes "(a(b)" and
                 // "c)". j moves only on success, so the later branches still start from i + 1.
                 const auto at =
                     std::find(p.begin() + static_cast<std::ptrdiff_t>(i) + 1, p.end(), close) -
                     p.begin();
                 const auto inside = static_cast<std::size_t>(at) - i - 1;
                 if (static_cast<std::size_t>(at) == n || inside > kMaxGroupInside) return false;
                 j = static_cast<std::size_t>(at) + 1;
                 return true;
               }()) {
      while (j < n && stays_after_group(p[j])) ++j;
    } else if (is_cjk(c)) {
      while (j < n && (is_mark(p[j]) || is_no_line_start(p[j]))) ++j;
    } else if (is_unspaced(c)) {
      while (j < n && (is_unspaced(p[j]) || is_mark(p[j]))) ++j;
    } else if (!breaks_after(c)) {
      // A breaking character ends the word it follows, so "and/or" gives "and/" and "or"; one at
      // the start is a token by itself.
      while (j < n && !is_word_stopper(p[j])) {
        ++j;
        if (breaks_after(p[j - 1])) break;
      }
    }
    tokens.push_back({i, j});
    i = j;
  }
  return tokens;
}

bool blank(const Text& t) { return std::all_of(t.begin(), t.end(), is_white_space); }

// Fills the lines of one paragraph. Candidates are ranges of the paragraph's tokens written back
// to back (the characters dropped between tokens left out), so that they can all be measured
// from one shaping of that text.
class Filler {
 public:
  Filler(std::uint32_t size, std::int32_t width, bool rtl, const FontFallbackConfig& config,
         std::vector<std::string>& lines)
      : size_(size), width_(width), rtl_(rtl), config_(config), lines_(lines) {}

  void paragraph(const Text& p) {
    const std::vector<Token> tokens = tokenize(p);
    // The tokens' text and the byte offset there of each of their code points (and ends).
    text_.clear();
    // Entries for characters dropped between tokens stay 0 and are never read.
    std::vector<std::size_t> at(p.size() + 1, 0);
    for (const Token& t : tokens) {
      for (std::size_t i = t.begin; i < t.end; ++i) {
        at[i] = text_.size();
        base::append_utf8(text_, p[i]);
      }
      // When a dropped character follows, no later token writes this entry, so the end is stored
      // here.
      at[t.end] = text_.size();
    }
    detail::ShapedRanges ranges(text_, size_, rtl_, config_);
    ranges_ = &ranges;

    bool has_current = false;
    std::size_t cur_b = 0, cur_e = 0;
    for (const Token& t : tokens) {
      const std::size_t tb = at[t.begin], te = at[t.end];
      const bool space = is_white_space(p[t.begin]);
      // A white-space token never opens a line, which also removes a paragraph's indent.
      if (space && !has_current) continue;
      const std::size_t cand_b = has_current ? cur_b : tb;
      // Only the trimmed width has to fit, while cur_e keeps the trailing white space. It may hang
      // past the edge, yet still separates the next word if that one fits.
      if (fits(cand_b, trimmed_end(cand_b, te))) {
        cur_b = cand_b;
        cur_e = te;
        has_current = true;
        continue;
      }
      if (has_current && !blank(cur_b, cur_e)) emit(cur_b, trimmed_end(cur_b, cur_e));
      has_current = false;
      if (space) continue;
      if (fits(tb, te)) {
        cur_b = tb;
        cur_e = te;
        has_current = true;
        continue;
      }
      // Over long: one character at a time, joiners and marks kept with the one before.
      bool has_acc = false;
      std::size_t acc_b = 0, acc_e = 0;
      for (std::size_t k = t.begin; k < t.end;) {
        std::size_t e = k + 1;
        while (e < t.end && (p[e] == 0x200C || p[e] == 0x200D || is_mark(p[e]))) ++e;
        const std::size_t pb = at[k], pe = at[e];
        k = e;
        // The first character is taken unmeasured, so one wider than the line still gets a line
        // and the loop moves on.
        if (!has_acc) {
          acc_b = pb;
          acc_e = pe;
          has_acc = true;
        } else if (fits(acc_b, pe)) {
          acc_e = pe;
        } else {
          emit(acc_b, acc_e);  // untrimmed
          acc_b = pb;
          acc_e = pe;
        }
      }
      // The last piece stays open instead of being emitted, so the tokens after it can share its
      // line.
      cur_b = acc_b;
      cur_e = acc_e;
      has_current = has_acc;
    }
    if (has_current && !blank(cur_b, cur_e)) emit(cur_b, trimmed_end(cur_b, cur_e));
    ranges_ = nullptr;
  }

 private:
  // Works only while paragraph() has ranges_ set; b and e are byte offsets into text_.
  bool fits(std::size_t b, std::size_t e) {
    return static_cast<std::int32_t>(ranges_->width(b, e)) <= width_;
  }

  // The end of [b, e) without its trailing white space.
  std::size_t trimmed_end(std::size_t b, std::size_t e) const {
    // Decoding backwards removes whole characters, so a multi-byte space is never cut in half. An
    // all-white range ends at b.
    while (e > b) {
      const auto [c, len] = base::decode_utf8_back(std::string_view(text_).substr(b, e - b));
      if (!is_white_space(c)) break;
      e -= len;
    }
    return e;
  }

  bool blank(std::size_t b, std::size_t e) const {
    for (std::size_t i = b; i < e;) {
      const auto [c, len] = base::decode_utf8(std::string_view(text_).substr(i, e - i));
      if (!is_white_space(c)) return false;
      i += len;
    }
    return true;
  }

  // Copies the bytes, since text_ is cleared for the next paragraph.
  void emit(std::size_t b, std::size_t e) { lines_.emplace_back(text_.substr(b, e - b)); }

  std::uint32_t size_;
  std::int32_t width_;
  bool rtl_;
  const FontFallbackConfig& config_;
  std::vector<std::string>& lines_;
  std::string text_;
  detail::ShapedRanges* ranges_ = nullptr;
};

}  // namespace

// Runs the same tokenize as the Filler. White-space tokens are included.
std::vector<std::string> detail::tokenize_for_breaking(std::string_view paragraph) {
  const Text cps = detail::code_points(paragraph);
  std::vector<std::string> out;
  for (const Token& t : tokenize(cps)) {
    std::string token;
    for (std::size_t i = t.begin; i < t.end; ++i) base::append_utf8(token, cps[i]);
    out.push_back(std::move(token));
  }
  return out;
}

// Blank paragraphs keep their place as empty lines: "a\n\nb" gives "a", "" and "b", and a newline
// at the end adds a last empty line.
std::vector<std::string> break_lines_cjk(std::string_view text, std::uint32_t size,
                                         std::int32_t max_width, bool base_rtl,
                                         const FontFallbackConfig& config) {
  // Compared as signed numbers, so a negative or tiny width becomes the floor.
  const auto floor = static_cast<std::int32_t>(std::max<std::uint32_t>(size, 12));
  std::vector<std::string> lines;
  // With size 10 and max_width -5 the lines fill to 12; with size 20 and max_width 15 they fill to
  // 20.
  Filler filler{size, std::max(max_width, floor), base_rtl, config, lines};
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view para =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    while (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    const Text p = detail::code_points(para);
    if (blank(p)) {
      lines.emplace_back();
    } else {
      filler.paragraph(p);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // A paragraph holding only dropped characters can emit nothing, so this keeps the result from
  // being empty.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace mirn::gfx
