/*
 * Checks script variables: values made of a text, an integer and a kind, held in a local and a
 * global bank. The first tests turn text into values and resolve names or literals as operands;
 * the later ones use those rules in text interpolation, comparisons and setvar. Lookup order
 * depends on the use: operands try the local bank first, interpolated names the global one. Errors
 * come back as strings, and a failing setvar leaves its bank as it was. Both ways of growing a
 * text are bounded, interpolation by cutting and setvar by refusing.
 */
#include "mirn/script/vars.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirn/script/parser.hpp"

namespace mirn::script {
namespace {

// The text is the plain decimal form of n, so comparing with int_v(7) also proves that "007" was
// normalised to "7".
VarValue int_v(std::int32_t n) { return VarValue{std::to_string(n), n, VarKind::Int}; }
// A Str carries a number too, 0 unless given: text that begins with digits can have another one,
// as in "12ab" with 12.
VarValue str_v(std::string s, std::int32_t n = 0) {
  return VarValue{std::move(s), n, VarKind::Str};
}

const SetvarOp kEq{SetvarOp::kAssign};
const SetvarOp kPlus{SetvarOp::kAdd};
const SetvarOp kDot{SetvarOp::kConcat};
const SetvarOp kMinus{SetvarOp::kSub};
const SetvarOp kTilde{SetvarOp::kClear};

// Stricter than parse_int_saturating: a number must begin with a digit or '-', so "+5" and " 5"
// read as 0. Only a pair of double quotes makes a Str, and its number stays 0 even for "\"12\"".
// Empty input gives Unset, while other unreadable input gives the Int 0.
TEST(ParseValueLiteral, Cases) {
  struct Case {
    std::string in;
    VarValue out;
  };
  const std::vector<Case> cases = {
      {"", VarValue{}},
      {"\"abc\"", str_v("abc")},
      {"\"\"", str_v("")},
      {"\"12\"", str_v("12", 0)},
      {"'abc'", int_v(0)},
      {"\"", int_v(0)},
      {"007", int_v(7)},
      {"-", int_v(0)},
      {"12abc", int_v(12)},
      {"-5", int_v(-5)},
      {"99999999999", int_v(2147483647)},
      {"+5", int_v(0)},
      {" 5", int_v(0)},
      {"abc", int_v(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_value_literal(c.in), c.out) << c.in;
}

// Unlike a quoted literal, a Str made here takes its number from the text. For Unset the text is
// ignored.
TEST(ValueFromTypedText, KeepsTextParsesNumber) {
  EXPECT_EQ(value_from_typed_text(VarKind::Int, "007"), (VarValue{"007", 7, VarKind::Int}));
  EXPECT_EQ(value_from_typed_text(VarKind::Str, "12ab"), (VarValue{"12ab", 12, VarKind::Str}));
  EXPECT_EQ(value_from_typed_text(VarKind::Str, ""), (VarValue{"", 0, VarKind::Str}));
  EXPECT_EQ(value_from_typed_text(VarKind::Unset, "5"), VarValue{});
}

TEST(ResolveOperand, Order) {
  ScriptVars v;
  v.local["a"] = int_v(1);
  v.global["a"] = str_v("g");
  v.global["b"] = int_v(2);
  // This name contains the dollar sign itself. Without it, "$c" would be stripped to "c" and give
  // the global 4 instead of 3.
  v.local["$c"] = int_v(3);
  v.global["c"] = int_v(4);
  v.global["$"] = int_v(5);
  struct Case {
    std::string in;
    VarValue out;
  };
  const std::vector<Case> cases = {
      {"a", int_v(1)},                            // local first
      {"b", int_v(2)},                            // then global
      {"$a", int_v(1)},                           // $name: local, then global
      {"$b", int_v(2)},        {"$c", int_v(3)},  // the exact name wins over the stripped one
      {"$$c", int_v(0)},                          // $$ does not strip
      {"$", int_v(5)},                            // exact name "$"
      {" a", int_v(0)},                           // nothing is trimmed
      {"zz", int_v(0)},                           // unknown names read as 0
      {"\"zz\"", str_v("zz")},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_operand(v, c.in), c.out) << c.in;
}

TEST(InterpolateVars, Cases) {
  ScriptVars v;
  v.local["a"] = int_v(1);
  v.global["a"] = str_v("g");  // global first when interpolating
  v.local["name"] = str_v("Ann");
  // A bare name runs up to the next blank or LF and takes punctuation with it, so "$name!" finds
  // this variable. Braces end the name earlier: "{$name}!" gives "Ann!".
  v.local["name!"] = str_v("Bob");
  v.local["n"] = int_v(-3);
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"$a", "g"},
      {"cost $$5", "cost $5"},
      {"Hi $name!", "Hi Bob"},
      {"Hi $name", "Hi Ann"},
      {"{$name}!", "Ann!"},
      {"{x} and {", "{x} and {"},
      {"end $", "end "},
      {"$ x", " x"},
      {"$n\nline", "-3\nline"},
      {"{$name\nx", "Ann\nx"},  // LF ends the name and stays
      {"{$name", "Ann"},        // the end of the text ends the name
      {"{$nobody}x", "x"},
      {"$nobody y", " y"},
      {"{$$}", "$"},  // "{$" opens the name "$"
      {"a$$$name", "a$Ann"},
      {"", ""},
  };
  v.local["$"] = str_v("$");
  for (const auto& c : cases) EXPECT_EQ(interpolate_vars(v, c.in), c.out) << c.in;
  ScriptVars empty_name;
  // A lone "$" looks up the empty name. It gave nothing in the table above only because no such
  // variable was set there.
  empty_name.global[""] = str_v("E");
  EXPECT_EQ(interpolate_vars(empty_name, "a$ b$"), "aE bE");
}

TEST(InterpolateVars, TextStopsGrowingAtTheBound) {
  ScriptVars v;
  v.local["big"] = str_v(std::string(1 << 20, 'x'));
  v.local["kana"] = str_v("\xE3\x81\x82");  // 3 bytes
  // Leaves room for exactly four bytes: one kana of three bytes fits, a second would need six. The
  // cut text therefore ends one byte below the bound instead of inside a character.
  v.local["fill"] = str_v(std::string(kMaxInterpolatedBytes - 4, 'f'));
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    bool cut;
  };
  const std::string at_bound(kMaxInterpolatedBytes, 'y');
  const std::vector<Case> cases = {
      // 300 references to a 1 MiB variable: the first one fills the text, the rest is dropped.
      {"many",
       [] {
         std::string line;
         for (int k = 0; k < 300; ++k) line += "$big ";
         return line;
       }(),
       std::string(kMaxInterpolatedBytes, 'x'), true},
      // The bound falls inside the second kana: the text ends before it.
      {"split", "{$fill}{$kana}{$kana}tail",
       std::string(kMaxInterpolatedBytes - 4, 'f') + "\xE3\x81\x82", true},
      // Exactly at the bound is not cut; one byte more is.
      {"exact", "{$fill}abcd", std::string(kMaxInterpolatedBytes - 4, 'f') + "abcd", false},
      {"over", "{$fill}abcde", std::string(kMaxInterpolatedBytes - 4, 'f') + "abcd", true},
      {"literal", at_bound, at_bound, false},
      {"literal_over", at_bound + "z", at_bound, true},
      {"dollar_over", at_bound + "$$", at_bound, true},
      {"small", "a $kana b", "a \xE3\x81\x82 b", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves the flag unset fails the
    // test.
    bool cut = !c.cut;
    const std::string got = interpolate_vars(v, c.in, cut);
    EXPECT_TRUE(got == c.out) << c.name << ": " << got.size() << " bytes";
    EXPECT_EQ(cut, c.cut) << c.name;
    // The overload without the flag must cut in the same place.
    EXPECT_TRUE(interpolate_vars(v, c.in) == c.out) << c.name;
  }
}

// Two Int operands compare as signed numbers. As soon as one is a Str, both compare as text: the
// Int 10 is less than the Str "9" because '1' sorts before '9'.
TEST(EvalIf, Cases) {
  using C = CompareOp::Kind;
  ScriptVars v;
  v.local["a"] = int_v(1);
  v.global["a"] = str_v("g");
  v.local["x"] = int_v(10);
  v.local["y"] = str_v("9");
  v.local["neg"] = int_v(-5);
  struct Case {
    std::string left;
    C op;
    std::string right;
    bool result;
  };
  const std::vector<Case> cases = {
      {"a", C::Eq, "1", true},  // operands look locally first
      {"u", C::Eq, "0", true},  // unset reads as 0
      {"u", C::Eq, "1", false},
      {"u", C::Eq, "\"\"", false},  // texts "0" and "" differ
      {"x", C::Lt, "y", true},      // text comparison "10" < "9"
      {"x", C::Gt, "9", true},      // numeric
      {"neg", C::Lt, "0", true},    // signed
      {"x", C::Ne, "10", false},
      {"x", C::Ge, "10", true},
      {"x", C::Le, "9", false},
      {"\"ab\"", C::Lt, "\"abc\"", true},      // a prefix sorts first
      {"\"\xC3\xA9\"", C::Gt, "\"z\"", true},  // bytes compare unsigned
      {"x", C::Eq, " 10", false},  // a right operand with a blank is no name and reads 0
  };
  for (const auto& c : cases) {
    const auto r = eval_if(v, c.left, CompareOp{c.op, ""}, c.right);
    ASSERT_TRUE(r.has_value()) << c.left;
    EXPECT_EQ(*r, c.result) << c.left << " " << static_cast<int>(c.op) << " " << c.right;
  }
  // An unknown operator is an error and not a plain false, so the caller can tell the two apart.
  const auto bad = eval_if(v, "a", CompareOp{C::Unknown, "=<"}, "1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Unknown operator in if expression: '=<'");
}

TEST(ApplySetvar, IntegerMode) {
  ScriptVars v;
  struct Step {
    SetvarOp op;
    std::string operand;
    VarValue after;
  };
  // The steps share one variable, so their order matters: 5 + 3 = 8, then 8 - 10 = -2. Arithmetic
  // wraps where literals clamp: 2147483647 + 1 gives -2147483648, and subtracting 1 wraps back.
  // That minimum is written as a difference because 2147483648 does not fit an int. Assigning an
  // empty operand stores the Int 0, not Unset.
  const std::vector<Step> steps = {
      {kEq, "5", int_v(5)},
      {kPlus, "3", int_v(8)},
      {kMinus, "10", int_v(-2)},
      {kEq, "2147483647", int_v(2147483647)},
      {kPlus, "1", int_v(-2147483647 - 1)},
      {kMinus, "1", int_v(2147483647)},
      {kEq, "", int_v(0)},
      {kEq, "abc", int_v(0)},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(apply_setvar(v, false, "x", s.op, s.operand).has_value()) << s.operand;
    EXPECT_EQ(v.local.at("x"), s.after) << s.operand;
  }
  EXPECT_TRUE(v.global.empty());
  ASSERT_TRUE(apply_setvar(v, false, "fresh", kMinus, "4").has_value());
  EXPECT_EQ(v.local.at("fresh"), int_v(-4));  // an absent name counts as 0
}

TEST(ApplySetvar, StringMode) {
  ScriptVars v;
  ASSERT_TRUE(apply_setvar(v, false, "s", kEq, "\"ab\"").has_value());
  EXPECT_EQ(v.local.at("s"), str_v("ab"));
  ASSERT_TRUE(apply_setvar(v, false, "s", kPlus, "1").has_value());
  EXPECT_EQ(v.local.at("s"), str_v("ab1"));
  // An absent target counts as empty text here, not as 0: the result is "5" and not "05".
  ASSERT_TRUE(apply_setvar(v, false, "n", kDot, "5").has_value());
  EXPECT_EQ(v.local.at("n"), str_v("5", 5));
  // "." on an Int appends to its decimal text.
  v.local["i"] = VarValue{"007", 7, VarKind::Int};
  ASSERT_TRUE(apply_setvar(v, false, "i", kDot, "\"x\"").has_value());
  // The number is read again from the joined text, so "7x" carries 7.
  EXPECT_EQ(v.local.at("i"), str_v("7x", 7));
  // An Int target with a Str operand switches to text.
  v.local["k"] = int_v(4);
  ASSERT_TRUE(apply_setvar(v, false, "k", kEq, "\"q\"").has_value());
  EXPECT_EQ(v.local.at("k"), str_v("q"));
}

TEST(ApplySetvar, OperandLookups) {
  ScriptVars v;
  v.local["yi"] = int_v(42);
  v.local["ys"] = str_v("hello");
  ASSERT_TRUE(apply_setvar(v, false, "a", kEq, "$yi").has_value());
  EXPECT_EQ(v.local.at("a"), int_v(42));
  ASSERT_TRUE(apply_setvar(v, false, "b", kEq, "$ys").has_value());
  EXPECT_EQ(v.local.at("b"), str_v("hello"));
  ASSERT_TRUE(apply_setvar(v, false, "c", kEq, "$$yi").has_value());
  EXPECT_EQ(v.local.at("c"), int_v(0));
  // gsetvar reads the local operand first, but writes the global bank.
  v.global["yi"] = int_v(1);
  ASSERT_TRUE(apply_setvar(v, true, "g", kEq, "yi").has_value());
  EXPECT_EQ(v.global.at("g"), int_v(42));
  EXPECT_EQ(v.local.count("g"), 0u);
}

TEST(ApplySetvar, SaveTextNormalisedByArithmetic) {
  ScriptVars v;
  v.local["x"] = value_from_typed_text(VarKind::Int, "007");
  EXPECT_EQ(v.local.at("x").text, "007");
  EXPECT_EQ(v.local.at("x").int_value, 7);
  // Adding 0 leaves the number alone but rewrites the text, so the typed form "007" lasts only
  // until the next arithmetic.
  ASSERT_TRUE(apply_setvar(v, false, "x", kPlus, "0").has_value());
  EXPECT_EQ(v.local.at("x"), int_v(7));
}

// The type in the message depends on the operand as well as the target: for an absent x, a quoted
// operand is reported as string and the operand 2 as int.
TEST(ApplySetvar, Errors) {
  struct Case {
    VarValue start;  // Unset: the name is absent
    SetvarOp op;
    std::string operand;
    std::string message;
  };
  // Built by count, because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {str_v("ab"), kMinus, "1", "setvar :: Unsupported operator '-' for target type string"},
      {str_v("ab"), SetvarOp{'*'}, "1",
       "setvar :: Unsupported operator '*' for target type string"},
      {VarValue{}, kMinus, "\"s\"", "setvar :: Unsupported operator '-' for target type string"},
      {int_v(1), SetvarOp{'*'}, "2", "setvar :: Unsupported operator '*' for target type int"},
      {VarValue{}, SetvarOp{0}, "2",
       "setvar :: Unsupported operator '" + nul + "' for target type int"},
      {int_v(1), SetvarOp{0x20AC}, "2",
       "setvar :: Unsupported operator '\xE2\x82\xAC' for target type int"},
  };
  for (const auto& c : cases) {
    ScriptVars v;
    if (c.start.kind != VarKind::Unset) v.local["x"] = c.start;
    // Also guards against a failing call that adds the name: where x was absent, it must still be
    // absent afterwards.
    const VariableBank before = v.local;
    const auto r = apply_setvar(v, false, "x", c.op, c.operand);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(v.local, before);  // a failing setvar changes nothing
  }
}

TEST(ApplySetvar, ClearEmptiesTheTargetBank) {
  ScriptVars v;
  v.local["a"] = int_v(1);
  v.local["b"] = int_v(2);
  v.global["g"] = int_v(3);
  // Neither the name nor the operand matters for a clear: x does not exist, and the whole local
  // bank goes.
  ASSERT_TRUE(apply_setvar(v, false, "x", kTilde, "whatever").has_value());
  EXPECT_TRUE(v.local.empty());
  EXPECT_EQ(v.global.size(), 1u);
  v.local["a"] = int_v(1);
  // reset as the parser produces it
  const ScriptProgram p = parse_script_text("reset");
  // std::get throws if the command is not a Setvar, which fails the test. The reference points
  // into p, which has to outlive it.
  const cmd::Setvar& r = std::get<cmd::Setvar>(p.commands.at(0));
  ASSERT_TRUE(apply_setvar(v, false, r.name(), r.op(), r.value()).has_value());
  EXPECT_TRUE(v.local.empty());
  ASSERT_TRUE(apply_setvar(v, true, "g", kTilde, "").has_value());
  EXPECT_TRUE(v.global.empty());
}

TEST(ApplySetvar, TextLengthIsBounded) {
  ScriptVars v;
  v.local["s"] = str_v(std::string(kMaxVarTextBytes - 1, 'a'));
  ASSERT_TRUE(apply_setvar(v, false, "s", kDot, "\"b\"").has_value());
  EXPECT_EQ(v.local.at("s").text.size(), kMaxVarTextBytes);  // exactly 1 MiB is allowed
  const VarValue full = v.local.at("s");
  // Too long a result is refused as a whole, not cut as in interpolation.
  const auto r = apply_setvar(v, false, "s", kPlus, "\"c\"");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "setvar :: value of 's' would exceed 1048576 bytes");
  EXPECT_EQ(v.local.at("s"), full);
  // The two-line doubling loop stops at the bound instead of exhausting memory.
  ScriptVars d;
  ASSERT_TRUE(apply_setvar(d, false, "d", kEq, "\"xxxxxxxx\"").has_value());
  // The loop ends only when a call is refused: the 18th doubling would need 2 MiB.
  int steps = 0;
  while (apply_setvar(d, false, "d", kDot, "d").has_value()) ++steps;
  EXPECT_EQ(steps, 17);  // 8 bytes doubled 17 times is exactly 1 MiB
  EXPECT_EQ(d.local.at("d").text.size(), kMaxVarTextBytes);
}

}  // namespace
}  // namespace mirn::script
