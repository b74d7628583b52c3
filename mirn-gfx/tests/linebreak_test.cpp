#include "mirn/gfx/text/linebreak.hpp"

#include <random>

#include "../src/text/linebreak_tokens.hpp"
#include "../src/text/shaped_ranges.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/bidi.hpp"
#include "mirn/gfx/text/shaping.hpp"
#include "text_fonts.hpp"

namespace mirn::gfx {
namespace {

using namespace mirn::gfx::testing;
using Lines = std::vector<std::string>;

// Without any font every width is the estimate: at size 10 a Latin letter 5.8, white space 3.5,
// kana and ideographs 10, combining marks 0 (the sum rounded up).
class BreakLines : public ::testing::Test {
 protected:
  FontRoot root_{false};
  Lines brk(std::string_view text, std::uint32_t size, std::int32_t width) {
    return break_lines_cjk(text, size, width, false, {});
  }
};

TEST_F(BreakLines, Table) {
  struct Case {
    std::string text;
    std::uint32_t size;
    std::int32_t width;
    Lines want;
  };
  const Case cases[] = {
      {"", 10, 100, {""}},
      {u8(U"\u200B"), 10, 100, {""}},
      {"a\n" + u8(U"\u200B\u200B") + "\nb", 10, 100, {"a", "b"}},
      {"a\n\nb", 10, 100, {"a", "", "b"}},
      {"a\n", 10, 100, {"a", ""}},
      {"a\r\nb\r\n", 10, 100, {"a", "b", ""}},
      {"  \t\n a b  ", 10, 100, {"", "a b"}},
      // The effective width: at size 10 a width of 5, 11 or 0 is 12 ("ab" fits, "abc" not).
      {"ab ab", 10, 5, {"ab", "ab"}},
      {"ab ab", 10, 11, {"ab", "ab"}},
      {"ab ab", 10, 0, {"ab", "ab"}},
      {"ab ab", 10, -7, {"ab", "ab"}},
      {"abc", 10, 0, {"ab", "c"}},
      // At size 30 a width of 25 is 30: one ideograph per line.
      {u8(U"\u6F22\u5B57"), 30, 25, {u8(U"\u6F22"), u8(U"\u5B57")}},
      // 9.86 pixels a letter at size 17, width 40: the rest of an over-long word stays the
      // current line, and the next space and word are tried after it.
      {"hello world", 17, 40, {"hell", "o", "worl", "d"}},
      // Four ideographs a line: the full stop and small kana never start one.
      {u8(U"\u4ECA\u65E5\u306F\u6674\u308C\u3002\u660E\u65E5\u3082"),
       10,
       40,
       {u8(U"\u4ECA\u65E5\u306F\u6674"), u8(U"\u308C\u3002\u660E\u65E5"), u8(U"\u3082")}},
      {u8(U"\u304C\u304C\u304C\u304C\u3063\u3053\u3046"),
       10,
       40,
       {u8(U"\u304C\u304C\u304C"), u8(U"\u304C\u3063\u3053\u3046")}},
      // An opening corner bracket may end a line; the closing one stays with its character.
      {u8(U"\u3042\u3042\u3042\u300C\u306F\u3044\u300D"),
       10,
       40,
       {u8(U"\u3042\u3042\u3042\u300C"), u8(U"\u306F\u3044\u300D")}},
      // A Thai run cut character by character, its vowel signs and tone marks kept.
      {u8(U"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A"),
       10,
       12,
       {u8(U"\u0E2A\u0E27\u0E31"), u8(U"\u0E2A\u0E14\u0E35"), u8(U"\u0E04\u0E23\u0E31"),
        u8(U"\u0E1A")}},
      // Breaks after a hyphen and a slash.
      {"aaa-bb/cc", 10, 30, {"aaa-", "bb/cc"}},
      // Pieces of an over-long bracket group keep their white space at both ends.
      {"(a b c)", 10, 14, {"(a", " b ", "c)"}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(brk(k.text, k.size, k.width), k.want) << k.text << " @" << k.size << "/" << k.width;
  }
}

TEST(BreakTokens, Table) {
  const std::string a26(26, 'a'), a27(27, 'a');
  const std::pair<std::string, Lines> cases[] = {
      {"ab-cd/ef" + u8(U"\u2014") + "gh", {"ab-", "cd/", "ef" + u8(U"\u2014"), "gh"}},
      {"ab" + u8(U"\u6F22\u5B57") + "cd", {"ab", u8(U"\u6F22"), u8(U"\u5B57"), "cd"}},
      {"x  y\t", {"x", "  ", "y", "\t"}},
      {"a\r b" + u8(U"\u200B") + "c", {"a", " ", "b", "c"}},
      // Bracket groups of up to 26 characters inside, with the punctuation after them.
      {"(" + a26.substr(0, 12) + " " + a26.substr(0, 13) + ")!?x",
       {"(" + a26.substr(0, 12) + " " + a26.substr(0, 13) + ")!?", "x"}},
      {"(" + a26.substr(0, 12) + " " + a26.substr(0, 14) + ")",
       {"(" + a26.substr(0, 12), " ", a26.substr(0, 14) + ")"}},
      {"[" + a26 + "]", {"[" + a26 + "]"}},
      {u8(U"\uFF08\u6F22\uFF09\u3002"), {u8(U"\uFF08\u6F22\uFF09\u3002")}},
      {"(ab", {"(ab"}},
      // Kana with following small kana, prolonged sound marks and combining marks.
      {u8(U"\u30C1\u30E3\u30FC\u30C8\u0301"), {u8(U"\u30C1\u30E3\u30FC"), u8(U"\u30C8\u0301")}},
      // A Thai run is one token; a word does not stop at Thai letters or digits.
      {u8(U"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35 a1\u0E01"),
       {u8(U"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35"), " ", u8(U"a1\u0E01")}},
      {u8(U"\u300C\u306F\u300D"), {u8(U"\u300C"), u8(U"\u306F\u300D")}},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(detail::tokenize_for_breaking(text), want) << text;
}

TEST(BreakLinesShaped, MeasuresWithFonts) {
  MIRN_REQUIRE(FontRoot::fonts_present(), "Noto fonts");
  FontRoot root(true);
  const std::string text =
      u8(U"\u543E\u8F29\u306F\u732B\u3067\u3042\u308B\u3002\u540D\u524D\u306F\u307E\u3060\u7121"
         U"\u3044\u3002");
  const Lines lines = break_lines_cjk(text, 12, 60, false, {});
  ASSERT_GT(lines.size(), 1u);
  std::string joined;
  for (const std::string& l : lines) {
    EXPECT_LE(measure_shaped_width(l, 12, false, {}), 60u) << l;
    EXPECT_FALSE(l.starts_with(u8(U"\u3002"))) << l;
    joined += l;
  }
  EXPECT_EQ(joined, text);
}

// Texts for the shaped-width tests: kerned Latin, Japanese with its punctuation, Chinese,
// Devanagari, Thai, and a mix with brackets and a zero-width space.
std::vector<std::string> measured_texts() {
  return {
      "AVATAR Type WAVE, To: 12.30 fi ff",
      u8(U"\u543E\u8F29\u306F\u732B\u3067\u3042\u308B\u3002\u540D\u524D\u306F\u307E\u3060\u7121"
         U"\u3044\u3002\u300C\u30C3\u30FC\u300D"),
      u8(U"\u4ECA\u5929\u5929\u6C14\u5F88\u597D\uFF0C\u6211\u4EEC\u53BB\u516C\u56ED\u5427\u3002"),
      u8(U"\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E \u0915\u094D"
         U"\u0937\u0924\u094D\u0930\u093F\u092F"),
      u8(U"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A \u0E20\u0E32\u0E29\u0E32"
         U"\u0E44\u0E17\u0E22"),
      u8(U"Hi (\u732B) \u0928\u092E\u0938\u094D\u0924\u0947 \u0E44\u0E17\u0E22-x/\u2014y \u3042"
         U"\u200Bz"),
  };
}

// Each range measures exactly as the range alone.
TEST(ShapedRanges, EveryRangeMeasuresAsAlone) {
  MIRN_REQUIRE(FontRoot::fonts_present(), "Noto fonts");
  FontRoot root(true);
  FontFallbackConfig cjk;
  cjk.custom_font = kNotoCjk;
  for (const FontFallbackConfig& config : {FontFallbackConfig{}, cjk}) {
    for (const std::string& text : measured_texts()) {
      std::vector<std::size_t> cuts;  // character boundaries
      for (std::size_t i = 0; i < text.size(); i += base::decode_utf8(text.substr(i)).second) {
        cuts.push_back(i);
      }
      cuts.push_back(text.size());
      for (const std::uint32_t size : {0u, 12u, 17u}) {
        detail::ShapedRanges ranges(text, size, false, config);
        for (std::size_t b = 0; b < cuts.size(); ++b) {
          for (std::size_t e = b; e < cuts.size(); ++e) {
            const std::string_view range =
                std::string_view(text).substr(cuts[b], cuts[e] - cuts[b]);
            ASSERT_EQ(ranges.width(cuts[b], cuts[e]),
                      measure_shaped_width(range, size, false, config))
                << range << " size " << size;
          }
        }
      }
    }
  }
}

// The greedy filling of the lines, written plainly: every candidate measured afresh.
Lines plain_break(std::string_view paragraph, std::uint32_t size, std::int32_t width,
                  const FontFallbackConfig& config) {
  width = std::max(width, static_cast<std::int32_t>(std::max<std::uint32_t>(size, 12)));
  auto white = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  auto blank = [&](std::string_view t) {
    std::u32string cps;
    base::decode_utf8_all(t, cps);
    return std::all_of(cps.begin(), cps.end(), white);
  };
  auto trimmed = [&](std::string t) {
    while (!t.empty()) {
      const auto [c, len] = base::decode_utf8_back(t);
      if (!white(c)) break;
      t.resize(t.size() - len);
    }
    return t;
  };
  auto fits = [&](const std::string& t) {
    return static_cast<std::int32_t>(measure_shaped_width(t, size, false, config)) <= width;
  };
  Lines lines;
  std::string current;
  for (const std::string& token : detail::tokenize_for_breaking(paragraph)) {
    std::u32string cps;
    base::decode_utf8_all(token, cps);
    const bool space = white(cps.front());
    if (space && current.empty()) continue;
    if (fits(trimmed(current + token))) {
      current += token;
      continue;
    }
    if (!blank(current)) lines.push_back(trimmed(current));
    current.clear();
    if (space) continue;
    if (fits(token)) {
      current = token;
      continue;
    }
    std::string acc;
    for (std::size_t k = 0; k < cps.size();) {
      std::string piece;
      base::append_utf8(piece, cps[k++]);
      while (k < cps.size() && (cps[k] == 0x200C || cps[k] == 0x200D || is_mark(cps[k]))) {
        base::append_utf8(piece, cps[k++]);
      }
      if (acc.empty()) {
        acc = piece;
      } else if (fits(acc + piece)) {
        acc += piece;
      } else {
        lines.push_back(acc);
        acc = piece;
      }
    }
    current = acc;
  }
  if (!current.empty() && !blank(current)) lines.push_back(trimmed(current));
  return lines;
}

TEST(BreakLinesShaped, AgreesWithMeasuringEveryCandidateAfresh) {
  MIRN_REQUIRE(FontRoot::fonts_present(), "Noto fonts");
  FontRoot root(true);
  FontFallbackConfig cjk;
  cjk.custom_font = kNotoCjk;
  const std::vector<std::string> words = [] {
    std::vector<std::string> w = measured_texts();
    for (const char32_t* s : {U"\u3002", U"\u3001", U" ", U"  ", U"(ab)", U"\uFF08\u732B\uFF09",
                              U"\u0E01\u0E34\u0E19", U"Supercalifragilistic", U"\u0915\u094D"}) {
      w.push_back(u8(s));
    }
    return w;
  }();
  std::mt19937 rng(17);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += words[rng() % words.size()];
    const std::uint32_t size = 10 + rng() % 12;
    const std::int32_t width = static_cast<std::int32_t>(rng() % 400);
    const FontFallbackConfig& config = (round % 2) ? cjk : FontFallbackConfig{};
    Lines want = plain_break(text, size, width, config);
    if (want.empty()) want.emplace_back();
    EXPECT_EQ(break_lines_cjk(text, size, width, false, config), want)
        << text << " size " << size << " width " << width;
  }
}

}  // namespace
}  // namespace mirn::gfx
