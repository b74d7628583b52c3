/*
 * Checks how option texts written by a user become typed values. A typical test holds a table of
 * texts with the wanted result, passes each text to one parser and prints the text when a row
 * fails, so one bad row does not hide the others. An empty optional means the text is refused,
 * which differs from a number out of range that is pulled to the nearest limit. Case and outer
 * white space do not matter, and spaced() supplies the Unicode white space for that check.
 */
#include "mirn/plugin/value_words.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mirn::plugin {
namespace {

using nlohmann::json;

// U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE: Unicode white space beyond ASCII.
constexpr std::string_view kWideSpace = "\xe3\x80\x80";
constexpr std::string_view kNoBreakSpace = "\xc2\xa0";

// Puts a wide space and an ASCII space before the word, a tab and a no-break space after it. Two
// of the four are multi-byte in UTF-8, so trimming byte by byte with an ASCII test would leave
// them in place.
std::string spaced(std::string_view word) {
  return std::string(kWideSpace) + " " + std::string(word) + "\t" + std::string(kNoBreakSpace);
}

// There is no refused state here: empty and unknown texts read as false, just like "off". Words
// must match whole, so "y" and "truee" are false, and inner white space is kept, so "o n" is not
// "on".
TEST(ValueWords, BoolIsTrueOnlyForFourWords) {
  for (std::string_view text : {"1", "on", "yes", "true", "ON", "Yes", "TRUE"}) {
    EXPECT_TRUE(parse_bool_option(text)) << text;
    EXPECT_TRUE(parse_bool_option(spaced(text))) << text;
  }
  for (std::string_view text : {"", " ", "0", "off", "no", "false", "y", "2", "truee", "o n"}) {
    EXPECT_FALSE(parse_bool_option(text)) << text;
  }
}

TEST(ValueWords, LayoutWords) {
  // The automatic choice is carried by the flag, with the number left at 0; "-1" therefore gives
  // {true, 0}, not a layout of -1. Digits are matched as written: "1" is accepted but "+1" is
  // refused.
  const LayoutOption automatic{true, 0};
  const struct Case {
    std::string_view text;
    std::optional<LayoutOption> want;
  } cases[] = {
      {"-1", automatic},
      {"auto", automatic},
      {"Automatic", automatic},
      {"0", LayoutOption{false, 0}},
      {"stacked", LayoutOption{false, 0}},
      {"VERTICAL", LayoutOption{false, 0}},
      {"portrait", LayoutOption{false, 0}},
      {"1", LayoutOption{false, 1}},
      {"landscape", LayoutOption{false, 1}},
      {"sidebyside", LayoutOption{false, 1}},
      {"side_by_side", LayoutOption{false, 1}},
      {"  Side-By-Side  ", LayoutOption{false, 1}},
      {"horizontal", LayoutOption{false, 1}},
      {"2", LayoutOption{false, 2}},
      {"top", LayoutOption{false, 2}},
      {"toponly", LayoutOption{false, 2}},
      {"top_only", LayoutOption{false, 2}},
      {"Top-Only", LayoutOption{false, 2}},
      {"", std::nullopt},
      {"3", std::nullopt},
      {"+1", std::nullopt},
      {"side by side", std::nullopt},
      {"bottom", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_layout_option(c.text), c.want) << c.text;
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the comma inside the braces.
  EXPECT_EQ(parse_layout_option(spaced("top")), (LayoutOption{false, 2}));
}

// 0 stays 0 and means automatic, while other numbers are held within 6 to 24: 3 gives 6 and 100
// gives 24. The number must first fit 32 bits, so 2147483647 gives 24 but 2147483648 is refused.
TEST(ValueWords, FontSizeWordsAndNumbers) {
  const struct Case {
    std::string_view text;
    std::optional<std::int32_t> want;
  } cases[] = {
      {"0", 0},
      {"auto", 0},
      {" Automatic ", 0},
      {"3", 6},
      {"6", 6},
      {"12", 12},
      {"+12", 12},
      {"24", 24},
      {"100", 24},
      {"-5", 6},
      {"2147483647", 24},
      {"-2147483648", 6},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"x", std::nullopt},
      {"12.5", std::nullopt},
      {"1 2", std::nullopt},
      {"+-3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_font_size_option(c.text), c.want) << c.text;
}

// Three states, with -1 for automatic. The word list is narrower than for booleans: "yes" is
// refused, and so is "2" instead of being limited to 1.
TEST(ValueWords, WaitAnimWords) {
  const struct Case {
    std::string_view text;
    std::optional<std::int32_t> want;
  } cases[] = {
      {"1", 1},
      {"on", 1},
      {"TRUE", 1},
      {"pulsing", 1},
      {"0", 0},
      {"Off", 0},
      {"false", 0},
      {"static", 0},
      {"-1", -1},
      {"auto", -1},
      {"automatic", -1},
      {"", std::nullopt},
      {"yes", std::nullopt},
      {"2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_wait_anim_option(c.text), c.want) << c.text;
}

// Results lie in 0 to 127. A percentage is scaled by 127/100 and a fraction by 127, then rounded:
// "0.25" is 31.75 and gives 32, "0.0039" is about 0.495 and gives 0. Above 100 the number is
// already a raw volume, so "101" gives 101 while "100" gives 127.
TEST(ValueWords, VolumeTexts) {
  const struct Case {
    std::string_view text;
    std::optional<std::int32_t> want;
  } cases[] = {
      // Integers: a percentage up to 100, a raw volume above.
      {"50", 64},  // 63.5 rounds away from zero
      {"1", 1},
      {"100", 127},
      {"101", 101},
      {"127", 127},
      {"250", 127},
      {"0", 0},
      {"-3", 0},
      {"+50", 64},
      {" 50 ", 64},
      {"9223372036854775807", 127},
      {"-9223372036854775808", 0},
      // Beyond 64 bits they are read as numbers.
      {"9223372036854775808", 127},
      {"-9223372036854775809", 0},
      // Numbers: 0..1 written with a "." is a fraction.
      {"0.5", 64},
      {"1.0", 127},
      {"0.0", 0},
      {"0.25", 32},
      {"0.004", 1},
      {"0.0039", 0},
      {"+0.5", 64},
      {".5", 64},
      {"1.5", 2},
      {"50.5", 64},
      {"5.", 6},
      {"100.5", 101},
      {"150.4", 127},
      {"-0.5", 0},
      {"1e0", 1},  // no "." : a percentage
      {"1e2", 127},
      {"1e-400", 0},
      {"1e400", std::nullopt},  // infinite
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"nan", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"abc", std::nullopt},
      {"0x10", std::nullopt},
      {"50%", std::nullopt},
      {"5 0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_volume_option(c.text), c.want) << c.text;
}

// A parsed JSON number no longer has its spelling, so its type decides: 1 is one percent and gives
// 1, 1.0 is a full fraction and gives 127. A JSON string follows the text rules instead, and other
// JSON types give nothing.
TEST(ValueWords, VolumeFromJsonTellsIntegersFromNumbers) {
  const struct Case {
    std::string_view json_text;
    std::optional<std::int32_t> want;
  } cases[] = {
      {"50", 64},
      {"1", 1},
      {"1.0", 127},
      {"0.5", 64},
      {"0.0", 0},
      {"-0.5", 0},
      {"2.0", 3},
      {"100.0", 127},
      {"1e2", 127},
      {"1E0", 127},  // an exponent makes a number, and 0..1 is then a fraction
      {"-3", 0},
      {"250", 127},
      {"\"0.5\"", 64},
      {"\"250\"", 127},
      {"\"1\"", 1},
      {"\"1.0\"", 127},
      {"\"loud\"", std::nullopt},
      {"18446744073709551615", 127},
      {"1e30", 127},
      {"-1e30", 0},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[50]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volume_from_json(json::parse(c.json_text)), c.want) << c.json_text;
  }
  // JSON text cannot express NaN, so this value is built directly instead of parsed.
  EXPECT_EQ(volume_from_json(json(std::nan(""))), std::nullopt);
}

// Speeds run from 1 to 3, with -1 for instant and -2 for automatic. 0 also means instant, larger
// numbers become 3 and those below -2 become -2. The range read is 64 bits, wider than for font
// sizes.
TEST(ValueWords, TextSpeedWordsAndNumbers) {
  const struct Case {
    std::string_view text;
    std::optional<std::int32_t> want;
  } cases[] = {
      {"Instant", -1},
      {"auto", -2},
      {"AUTOMATIC", -2},
      {"slow", 1},
      {"normal", 2},
      {"Medium", 2},
      {" fast ", 3},
      {"7", 3},
      {"3", 3},
      {"1", 1},
      {"+2", 2},
      {"0", -1},
      {"-1", -1},
      {"-2", -2},
      {"-5", -2},
      {"9223372036854775807", 3},
      {"9223372036854775808", std::nullopt},
      {"2.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"quick", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_text_speed_option(c.text), c.want) << c.text;
}

// Both sides must be positive 32-bit integers, and a zero or negative side refuses the whole text
// instead of being limited.
TEST(ValueWords, SizeForms) {
  const ViewportSize want{800, 600};
  const struct Case {
    std::string_view text;
    std::optional<ViewportSize> want;
  } cases[] = {
      {"800 x 600", want},
      {"800X600", want},
      {"800,600", want},
      {" 800x600\t", want},
      {"+800x+600", want},
      {"1x1", ViewportSize{1, 1}},
      {"2147483647x2", ViewportSize{2147483647, 2}},
      {"800x", std::nullopt},
      {"x600", std::nullopt},
      {"0x600", std::nullopt},
      {"800x0", std::nullopt},
      {"-800x600", std::nullopt},
      {"800", std::nullopt},
      {"", std::nullopt},
      {"800x600x2", std::nullopt},
      {"8X6x2", std::nullopt},  // "x" is the separator when present
      {"800 600", std::nullopt},
      {"2147483648x1", std::nullopt},
      {"+x1", std::nullopt},
      {"8.5x6", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_size_option(c.text), c.want) << c.text;
  // White space next to the separator is dropped too, so each side is trimmed after the split.
  EXPECT_EQ(parse_size_option(spaced("800") + "," + spaced("600")), want);
}

TEST(ValueWords, OrientationWords) {
  // The result is a shape, not a size in pixels: 1 by 2 is taller than wide, 2 by 1 wider than
  // tall.
  const ViewportSize portrait{1, 2}, landscape{2, 1};
  EXPECT_EQ(parse_orientation_option("portrait"), portrait);
  EXPECT_EQ(parse_orientation_option(" Vertical "), portrait);
  EXPECT_EQ(parse_orientation_option("LANDSCAPE"), landscape);
  EXPECT_EQ(parse_orientation_option(spaced("horizontal")), landscape);
  // "auto", "0" and "1" are valid layout texts but are refused as orientations.
  for (std::string_view text : {"", "auto", "square", "0", "1", "port rait"}) {
    EXPECT_EQ(parse_orientation_option(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace mirn::plugin
