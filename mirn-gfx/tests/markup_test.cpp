/*
 * Checks the recognisers for ANSI colour escapes and \font(...) markup, and the function that
 * removes both from a text. The recognisers look only at the start of their input and report how
 * many bytes the match takes, while strip_markup works through a whole string. The two sides
 * differ on purpose in the tables: an escape can be rejected as a colour and still be stripped.
 */
#include "mirn/gfx/text/markup.hpp"

#include <gtest/gtest.h>

namespace mirn::gfx {
namespace {

// Packs an opaque colour with red in the lowest byte, so rgb(255, 0, 0) is 0xFF0000FF.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return 0xFF000000u | b << 16 | g << 8 | r;
}

TEST(Markup, ColourEscapes) {
  struct Case {
    std::string text;
    SgrMatch want;
  };
  // The last number of a match is its length in bytes. An escape may start with the real ESC byte
  // or with the four characters \x1b, so the same colour takes 7 bytes in the first row and 10 in
  // the second. An empty {} stands for text that is not recognised.
  const Case cases[] = {
      {"\x1b[31;1mX", {SgrKind::SetColour, rgb(255, 0, 0), 7}},
      {"\\x1b[31;1mX", {SgrKind::SetColour, rgb(255, 0, 0), 10}},
      {"\\x1B[37;0m", {SgrKind::SetColour, rgb(198, 198, 198), 10}},
      {"\x1b[30;1m", {SgrKind::SetColour, rgb(123, 123, 123), 7}},
      {"\x1b[33;0m", {SgrKind::SetColour, rgb(123, 123, 0), 7}},
      {"\x1b[36;1m", {SgrKind::SetColour, rgb(0, 255, 255), 7}},
      {"\x1b[0m", {SgrKind::Reset, 0, 4}},
      {"\x1b[m", {SgrKind::Reset, 0, 3}},
      {"\x1b[  m", {SgrKind::Reset, 0, 5}},
      {"\x1b[39;0m", {SgrKind::Reset, 0, 7}},
      {"\x1b[39;1m", {SgrKind::NoEffect, 0, 7}},
      {"\x1b[31m", {SgrKind::NoEffect, 0, 5}},
      {"\x1b[31;2m", {SgrKind::NoEffect, 0, 7}},
      {"\x1b[;m", {}},
      {"\x1b[1;1;1;1;1;1;1;1;1m", {SgrKind::NoEffect, 0, 20}},
      {"\x1b[1;;1;1;1;1;1;1;1m", {}},
      {"\x1b[31;0;0m", {SgrKind::SetColour, rgb(255, 0, 0), 9}},
      {"\x1b[15;15;15m", {SgrKind::SetColour, rgb(123, 123, 123), 11}},
      {"\x1b[99;99;99m", {SgrKind::SetColour, rgb(255, 255, 255), 11}},
      {"\x1b[ 31 ; 1 m", {SgrKind::SetColour, rgb(255, 0, 0), 11}},
      {"\x1b[3 1;1m", {}},
      {"\x1b[99999999999m", {}},
      {"\x1b[?25m", {}},
      {"\x1b[31;1", {}},
      {"\x1b[" + std::string(33, '1') + "m", {}},
      {"x\x1b[0m", {}},
      {"\x1b", {}},
  };
  // substr(1) keeps the leading ESC or backslash out of the failure message; it needs a text of at
  // least one byte, which each row has.
  for (const Case& c : cases) EXPECT_EQ(parse_ansi_sgr(c.text), c.want) << c.text.substr(1);
}

TEST(Markup, FontMarkup) {
  auto m = parse_font_markup("\\FoNt(serif) rest");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->argument, "serif");
  // One backslash, four letters, two brackets and the five letters of the argument: 12 bytes,
  // without the text that follows.
  EXPECT_EQ(m->length, 12u);
  EXPECT_FALSE(parse_font_markup("\\font(se\nrif)"));
  EXPECT_FALSE(parse_font_markup("\\font(serif"));
  EXPECT_FALSE(parse_font_markup("\\fonts(x)"));
  EXPECT_FALSE(parse_font_markup("\\font("));
  EXPECT_TRUE(parse_font_markup("\\font()"));
  EXPECT_TRUE(parse_font_markup("\\font(" + std::string(127, 'a') + ")"));   // 128th byte
  EXPECT_FALSE(parse_font_markup("\\font(" + std::string(128, 'a') + ")"));  // 129th byte
}

TEST(Markup, Strip) {
  // Unfinished markup, such as an escape without its final letter or a \font( without its closing
  // bracket, stays in the text as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\x1b[31;1mb\\x1b[0mc", "abc"},
      {"x\x1b[;my", "xy"},  // rejected by the recogniser, still removed
      {"x\x1b[?25my", "xy"},
      {"x\\font(serif)y", "xy"},
      {"a \\ b (c] \\font(", "a \\ b (c] \\font("},
      {"\x1b[31", "\x1b[31"},
      {"日本\x1b[0m語", "日本語"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_markup(in), out);
}

}  // namespace
}  // namespace mirn::gfx
