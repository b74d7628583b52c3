#include "mirn/gfx/text/wrap.hpp"

#include <gtest/gtest.h>

namespace mirn::gfx {
namespace {

// With no fonts every printable character advances 8 at size 10, a space 6.
std::vector<std::string> texts(const std::vector<WrappedLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

using V = std::vector<std::string>;

TEST(Wrap, Table) {
  struct Case {
    std::string text;
    std::int32_t width;
    V lines;
  };
  const Case cases[] = {
      {"", 100, {""}},
      {"a\n", 100, {"a"}},
      {"\n", 100, {""}},
      {"\n\n", 100, {"", ""}},
      {"ab cd", 100, {"ab cd"}},
      {"abc def", 40, {"abc", "def"}},             // the space is on neither line
      {"abcdefgh", 20, {"ab", "cd", "ef", "gh"}},  // broken by characters
      {"abcdefgh", 0, {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"a\u0301bc", 16, {"a\u0301", "bc"}},  // without fonts a mark is a box 8 wide
      {"ab\u0301\u0301", 8, {"a", "b\u0301\u0301"}},
      {"日本語です", 24, {"日本語", "です"}},
      {"abc日本", 32, {"abc日", "本"}},
      {"abc日本", 30, {"abc", "日本"}},
      {"\tab cd", 200, {"\tab cd"}},
      {"ab\tcd", 200, {"ab\tcd"}},
      {"ab\u200Bcd", 200, {"abcd"}},
      {"ab\u200Bcd", 20, {"ab", "cd"}},
      {"ab\rcd", 200, {"abcd"}},
      {"ab    cd   ", 200, {"ab cd"}},
      {"   ab", 200, {"ab"}},
      {"a\\font(serif)b", 200, {"ab"}},
      {"ab\u3000cd", 200, {"ab\u3000cd"}},
  };
  for (const Case& c : cases) {
    FontSet set;
    EXPECT_EQ(texts(wrap_text(c.text, c.width, set, 10, 0xFFFFFFFF)), c.lines) << c.text;
  }
}

TEST(Wrap, CountsWidthsAndColour) {
  FontSet set;
  const auto lines = wrap_text("\tab cd", 200, set, 0, 0xFF00FF00);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].char_count, 6u);
  EXPECT_EQ(lines[0].width, 24u + 16 + 6 + 16);
  EXPECT_EQ(lines[0].colour, 0xFF00FF00u);
}

TEST(Wrap, ColourEscapesAreCarried) {
  FontSet set;
  const std::string red = "\x1b[31;1m";
  // The escape in force starts every following line until a reset.
  EXPECT_EQ(texts(wrap_text(red + "aaa bbb ccc\x1b[0m ddd", 30, set, 10, 0xFFFFFFFF)),
            (V{red + "aaa", red + "bbb", red + "ccc\x1b[0m", "ddd"}));
  // A word that brings its own colour does not repeat the carried one.
  const std::string green = "\x1b[32;1m";
  EXPECT_EQ(texts(wrap_text(red + "aaa " + green + "bbb", 30, set, 10, 0xFFFFFFFF)),
            (V{red + "aaa", green + "bbb"}));
  // Carried across paragraphs; escapes are not counted.
  const auto lines = wrap_text(red + "a\nb", 100, set, 10, 0xFFFFFFFF);
  EXPECT_EQ(texts(lines), (V{red + "a", red + "b"}));
  EXPECT_EQ(lines[1].char_count, 1u);
  // An escape inside a word broken by characters goes with it.
  EXPECT_EQ(texts(wrap_text("ab" + red + "cd", 16, set, 10, 0xFFFFFFFF)),
            (V{"ab" + red, red + "cd"}));
}

}  // namespace
}  // namespace mirn::gfx
