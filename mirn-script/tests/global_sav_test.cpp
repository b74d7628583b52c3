/*
 * Checks that writing a variable bank and reading it back agree, and pins the exact output and
 * error texts. Reading is covered in two stages: a strict pass over the whole input, and a lenient
 * one that accepts looser markup when the strict pass fails. The cases show which variables each
 * pass keeps and whose message is reported when neither succeeds.
 */
#include "mirn/script/global_sav.hpp"

#include <gtest/gtest.h>

#include "save_test_util.hpp"

namespace mirn::script {
namespace {

using testing_util::int_var;
using testing_util::str_var;

// The bank is filled out of order to show that the output is sorted by name, and the unset entry
// must not be written.
TEST(GlobalSav, WorkedExampleIsByteExact) {
  VariableBank bank;
  bank["seen"] = int_var(3);
  bank["hero"] = str_var("Kai");
  bank["gone"] = VarValue{};
  EXPECT_EQ(write_global_sav(bank),
            "<global>\n"
            "  <var name=\"hero\" type=\"str\" value=\"Kai\"/>\n"
            "  <var name=\"seen\" type=\"int\" value=\"3\"/>\n"
            "</global>\n");
  // The unset entry was not written, so it has to go before the bank can equal what is read back.
  bank.erase("gone");
  auto back = read_global_sav(write_global_sav(bank));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, bank);
}

TEST(GlobalSav, EmptyBank) {
  EXPECT_EQ(write_global_sav({}), "<global>\n</global>\n");
  auto back = read_global_sav("<global>\n</global>\n");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->empty());
  // A root that closes itself arrives as a different event from a start and end pair, and must
  // give the same empty bank.
  back = read_global_sav("<global/>");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->empty());
}

TEST(GlobalSav, AwkwardTextsRoundTrip) {
  VariableBank bank;
  // The text holds control characters, both quotes, a multibyte character and a literal "&amp;",
  // which must come back as those five characters and not as '&'.
  bank["a\nb"] = str_var(" \r\n\t\"'&<>&amp;\xE2\x82\xAC ");
  // Written as a subtraction because 2147483648 does not fit an int before the minus sign applies.
  bank["min"] = int_var(-2147483647 - 1);
  bank["max"] = int_var(2147483647);
  bank[""] = str_var("");
  auto back = read_global_sav(write_global_sav(bank));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, bank);
}

TEST(GlobalSav, StrictReading) {
  // Texts, unknown entities, nested vars and a second root do not disturb the strict pass; the
  // lenient pass would have stopped at the first root's end.
  auto bank = read_global_sav(
      "<?xml version=\"1.0\"?>\n<global>stray &nbsp; words\n"
      "  <var name=\"a\" type=\"int\" value=\"007\"/>\n"
      "  <group><var name=\"nested\" type=\"int\" value=\"1\"/></group>\n"
      "  <var name=\"a\" type=\"str\" value=\"later\"/>\n"
      "  <var name=\"odd\" type=\"Int\" value=\"1\"/>\n"
      "</global>\n<global><var name=\"b\" type=\"int\" value=\"007\"/></global>");
  ASSERT_TRUE(bank.has_value()) << bank.error().message();
  VariableBank expected;
  // The later var replaces both value and type of the first a. The nested var and the one typed
  // "Int" with a capital leave no entry.
  expected["a"] = str_var("later");
  expected["b"] = value_from_typed_text(VarKind::Int, "007");
  EXPECT_EQ(*bank, expected);
  EXPECT_EQ(bank->at("b").text, "007");
  EXPECT_EQ(bank->at("b").int_value, 7);
}

// The repeated value attribute makes the strict pass fail. The lenient pass takes the first value,
// accepts unquoted attributes, turns the backslash and t into a tab, and returns at the root's
// end, before "<oops".
TEST(GlobalSav, LenientFallback) {
  auto bank = read_global_sav(
      "<global><var name=\"a\" type=\"int\" value=\"1\" value=\"2\"/>"
      "<var name=b type=str value='x\\ty'/></global><oops");
  ASSERT_TRUE(bank.has_value()) << bank.error().message();
  ASSERT_EQ(bank->size(), 2u);
  EXPECT_EQ(bank->at("a").int_value, 1);
  EXPECT_EQ(bank->at("b").text, "x\ty");
}

TEST(GlobalSav, Failures) {
  struct Case {
    const char* input;
    const char* message;
  };
  // In the last case the message is the strict pass's: the lenient reader tolerates the duplicate,
  // but here the root also has no end tag, so the fallback does not succeed.
  const Case cases[] = {
      {"<save><variables/></save>",
       "Invalid save file: Expected <global> root element, found <save>"},
      {"<!-- c -->", "Invalid save file: Missing <global> root element"},
      {"", "Invalid save file: Missing <global> root element"},
      {"<global>\n  <var name=\"a\" type=\"int\" value=\"1\"/>\n",
       "XML parse error: element <global> is not closed"},
      {"<global><var name=\"a\" value=\"1\" value=\"2\"/>",
       "XML parse error: duplicate attribute 'value'"},
  };
  for (const Case& c : cases) {
    auto result = read_global_sav(c.input);
    ASSERT_FALSE(result.has_value()) << c.input;
    EXPECT_EQ(result.error().message(), c.message) << c.input;
  }
}

}  // namespace
}  // namespace mirn::script
