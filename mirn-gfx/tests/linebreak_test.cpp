#include "mirn/gfx/linebreak.hpp"

#include "mirn/gfx/shaping.hpp"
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
  for (const auto& [text, want] : cases) EXPECT_EQ(tokenize_for_breaking(text), want) << text;
}

TEST(BreakLinesShaped, MeasuresWithFonts) {
  if (!FontRoot::fonts_present()) GTEST_SKIP() << "Noto fonts missing";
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

}  // namespace
}  // namespace mirn::gfx
