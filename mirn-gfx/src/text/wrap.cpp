/*
 * Wraps UTF-8 text that may hold markup into lines within a width limit, except where a single
 * character with its marks is itself wider. The text is cut at newlines into paragraphs, and each
 * paragraph is read as alternating separators and words. A word is joined to the current line,
 * moved whole to a new one, or broken by characters. The line being built, its width and the
 * colour escape in force live in one Breaker shared by all paragraphs. A run of separators shrinks
 * to at most one and is dropped at a line break.
 */
#include "mirn/gfx/text/wrap.hpp"

#include <algorithm>

#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/markup.hpp"
#include "shaped_lines.hpp"

namespace mirn::gfx {

namespace {

bool is_separator(char32_t c) {
  return c == '\t' || c == '\r' || c == ' ' || c == 0x200B || c == 0x3000;
}

bool is_cjk(char32_t c) {
  // Hangul syllables (U+AC00 onward) lie outside these ranges, so a Korean word is kept whole as
  // long as it fits on a line.
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// The marks that stay on the line of the character before them.
bool is_wrap_mark(char32_t c) {
  // The gaps between the Hebrew ranges, such as U+05BE and U+05C3, are punctuation, which may
  // start a line when a word is broken.
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0591 && c <= 0x05BD) || c == 0x05BF ||
         (c >= 0x05C1 && c <= 0x05C2) || (c >= 0x05C4 && c <= 0x05C5) || c == 0x05C7 ||
         (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == 0x0670 ||
         (c >= 0x06D6 && c <= 0x06ED) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

std::int64_t adv(FontSet& fonts, char32_t c, std::uint8_t size) {
  return glyph_for(fonts, c, size).advance;
}

// Holds the line under construction: start, then append, then finish. Code that appends to text
// directly must also update count, width and shaped, since finish stores what it finds.
struct Breaker {
  FontSet& fonts;
  std::uint8_t size;
  std::uint32_t colour;
  std::int64_t W;
  std::vector<WrappedLine> out;
  std::string carried;  // the escape in force, carried to new lines

  std::string text;
  // Counts decoded characters, separators included. Markup adds nothing, so a line holding just a
  // carried escape still counts as empty.
  std::uint64_t count = 0;
  std::int64_t width = 0;
  // The line holds a character of a shaped script: drawing shapes it as a whole, so its width
  // is measured whole instead of summed from advances.
  bool shaped = false;

  void start(bool with_carried) {
    text = with_carried ? carried : std::string();
    count = 0;
    width = 0;
    shaped = false;
  }
  void finish() {
    // Each line gets the caller's base colour; colour changes within it stay as escapes in the
    // text.
    out.push_back({text, count, colour,
                   static_cast<std::uint32_t>(std::clamp<std::int64_t>(width, 0, UINT32_MAX))});
  }
  // An escape goes into the line and updates the carried colour; font markup is dropped.
  void markup(std::string_view m) {
    const SgrMatch sgr = parse_ansi_sgr(m);
    if (sgr.kind == SgrKind::NotEscape) return;  // font markup
    text.append(m);
    // Escapes of other kinds stay in the text but leave carried as it is, so they are not repeated
    // on later lines.
    if (sgr.kind == SgrKind::Reset) carried.clear();
    if (sgr.kind == SgrKind::SetColour) carried.assign(m);
  }
  // Leaves width and shaped alone: the caller has measured the word as a whole and sets both.
  void append_word(std::string_view word) {
    std::size_t i = 0;
    while (i < word.size()) {
      const std::string_view rest = word.substr(i);
      if (const std::size_t m = markup_length(rest)) {
        markup(rest.substr(0, m));
        i += m;
        continue;
      }
      const auto [c, len] = base::decode_utf8(rest);
      text.append(rest.substr(0, len));
      ++count;
      i += len;
    }
  }
  std::int64_t char_width(char32_t c) {
    if (c == '\t') return 4 * adv(fonts, ' ', size);
    if (c == '\r' || c == '\n') return 0;
    return adv(fonts, c, size);
  }
  // The width of the line with `more` and `word` appended, measured whole.
  std::int64_t width_with(std::string_view more, std::string_view word = {}) {
    std::string line = text;
    line.append(more);
    line.append(word);
    return measure_text_width(fonts, line, size);
  }
};

std::string_view separator_text(char32_t sep) {
  if (sep == 0x3000) return "\xE3\x80\x80";
  if (sep == '\t') return "\t";
  if (sep == ' ') return " ";
  // Reached with sep 0, when two words meet directly or with just U+200B or a carriage return
  // between them: the line may break there, but nothing is written.
  return {};
}

}  // namespace

std::vector<WrappedLine> wrap_text(std::string_view text, std::int32_t max_width, FontSet& fonts,
                                   std::uint8_t size, std::uint32_t colour) {
  if (text.empty()) return {WrappedLine{{}, 0, colour, 0}};
  // Limits below 2, negative ones included, become 1.
  Breaker b{fonts, size, colour, max_width < 2 ? 1 : max_width, {}, {}, {}, 0, 0};
  const std::int64_t space_adv = adv(fonts, ' ', size);
  // A separator costs at least 1, even if the font's space has no advance.
  const std::int64_t space_w = std::max<std::int64_t>(space_adv, 1);
  std::int64_t ideo_w = space_w;
  // The glyph is looked up only if the text holds U+3000; otherwise ideo_w is never used.
  if (text.find("\xE3\x80\x80") != std::string_view::npos) {
    ideo_w = std::max(space_w, adv(fonts, 0x3000, size));
  }
  const std::int64_t tab_w = std::max(4 * space_adv, space_w);

  std::vector<std::string_view> paragraphs;
  for (std::size_t pos = 0;;) {
    const std::size_t lf = text.find('\n', pos);
    paragraphs.push_back(
        text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos));
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  // A final newline ends the last paragraph without opening another: "a\n" gives one line, "a\n\n"
  // gives two.
  if (paragraphs.size() > 1 && paragraphs.back().empty()) paragraphs.pop_back();

  for (std::string_view para : paragraphs) {
    // A colour still in force at the end of one paragraph also opens the next.
    b.start(true);
    bool has_word = false;
    std::size_t i = 0;
    while (true) {
      bool saw_tab = false, saw_space = false, saw_ideo = false;
      while (i < para.size()) {
        const auto [c, len] = base::decode_utf8(para.substr(i));
        if (!is_separator(c)) break;
        saw_tab |= c == '\t';
        saw_space |= c == ' ';
        saw_ideo |= c == 0x3000;
        i += len;
      }
      // Before the first word only a tab survives, once, and only if it fits; leading spaces
      // vanish.
      if (saw_tab && !has_word && b.width + tab_w <= b.W) {
        b.text.push_back('\t');
        ++b.count;
        b.width += tab_w;
      }
      if (i >= para.size()) break;

      // The word: up to a separator; a CJK character is a word of its own (with its marks).
      const std::size_t start = i;
      bool holds_char = false;
      bool cjk_word = false;
      bool word_shaped = false;
      while (i < para.size()) {
        const std::string_view rest = para.substr(i);
        // Markup is passed over whole, so a separator inside it cannot end the word.
        if (const std::size_t m = markup_length(rest)) {
          i += m;
          continue;
        }
        const auto [c, len] = base::decode_utf8(rest);
        if (is_separator(c)) break;
        if (cjk_word) {
          if (!is_wrap_mark(c)) break;
        } else if (is_cjk(c)) {
          // The ideograph is left unread and becomes the next word: "ab" followed by two
          // ideographs gives three words with no separator between them.
          if (holds_char) break;
          cjk_word = true;
        }
        holds_char = true;
        word_shaped |= detail::is_shaped_script(c);
        i += len;
      }
      const std::string_view word = para.substr(start, i - start);

      char32_t sep = 0;
      std::int64_t sep_w = 0;
      // In a mixed run a tab wins over U+3000, and U+3000 over a space.
      if (saw_tab || !has_word) {
        if (has_word) {
          sep = '\t';
          sep_w = tab_w;
        }
      } else if (saw_ideo) {
        sep = 0x3000;
        sep_w = ideo_w;
      } else if (saw_space) {
        sep = ' ';
        sep_w = space_w;
      }
      const std::int64_t ww = measure_text_width(fonts, word, size);
      const bool shaped = b.shaped || word_shaped;
      const std::int64_t joined_w =
          shaped ? b.width_with(separator_text(sep), word) : sep_w + b.width + ww;

      // If each character advances 10 and the limit is 50, "ab cd efg" puts "cd" at 20 + 10 + 20 =
      // 50, which fits, and "efg" at 50 + 10 + 30 = 90, which moves to a new line.
      if (joined_w <= b.W) {
        if (sep) {
          b.text += separator_text(sep);
          ++b.count;
        }
        b.append_word(word);
        b.width = joined_w;
        b.shaped = shaped;
        has_word = true;
      } else if (has_word && ww <= b.W) {
        b.finish();
        const SgrKind lead = parse_ansi_sgr(word).kind;
        // A word that opens with its own reset or colour would override the carried escape at
        // once, so the new line starts without it.
        const bool own_colour = lead == SgrKind::Reset || lead == SgrKind::SetColour;
        b.start(!own_colour && !b.carried.empty());
        b.append_word(word);
        b.width = ww;
        b.shaped = word_shaped;
      } else {
        // Broken by characters.
        if (sep) {
          std::int64_t fw = 0;
          std::string_view first;  // the word's first character outside markup
          bool first_shaped = false;
          for (std::size_t k = 0; k < word.size();) {
            const std::string_view rest = word.substr(k);
            if (const std::size_t m = markup_length(rest)) {
              k += m;
              continue;
            }
            const auto [c, len] = base::decode_utf8(rest);
            fw = b.char_width(c);
            first = rest.substr(0, len);
            first_shaped = detail::is_shaped_script(c);
            break;
          }
          const std::int64_t with_first = (b.shaped || first_shaped)
                                              ? b.width_with(separator_text(sep), first)
                                              : b.width + sep_w + fw;
          if (with_first > b.W) {
            b.finish();
            b.start(true);
          } else {
            // Measured before the separator is appended, because width_with adds it to the text
            // itself; the other order would count it twice.
            b.width = b.shaped ? b.width_with(separator_text(sep)) : b.width + sep_w;
            b.text += separator_text(sep);
            ++b.count;
          }
        }
        for (std::size_t k = 0; k < word.size();) {
          const std::string_view rest = word.substr(k);
          if (const std::size_t m = markup_length(rest)) {
            b.markup(rest.substr(0, m));
            k += m;
            continue;
          }
          const auto [c, len] = base::decode_utf8(rest);
          const std::string_view bytes = rest.substr(0, len);
          const bool c_shaped = detail::is_shaped_script(c);
          auto width_after = [&] {
            return (b.shaped || c_shaped) ? b.width_with(bytes) : b.width + b.char_width(c);
          };
          std::int64_t after = width_after();
          // An empty line takes its first character however wide, so the loop cannot emit empty
          // lines forever, and a mark stays with its base even past the limit. After a break the
          // width is taken again, as it depends on the new line's state.
          if (b.count > 0 && !is_wrap_mark(c) && after > b.W) {
            b.finish();
            b.start(true);
            after = width_after();
          }
          b.text.append(bytes);
          ++b.count;
          b.width = after;
          b.shaped |= c_shaped;
          k += len;
        }
        has_word = true;
      }
    }
    b.finish();
  }
  if (b.out.empty()) b.out.push_back({{}, 0, colour, 0});
  return b.out;
}

}  // namespace mirn::gfx
