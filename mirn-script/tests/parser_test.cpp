#include "mirn/script/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// g++ 12 at -O3 reports the strings of the large case tables below as maybe uninitialized
// (a known false positive with aggregates of std::string inside std::variant).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace mirn::script {
namespace {

using K = TextMode::Kind;

ScriptProgram parse(std::string_view text) {
  return parse_script(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

ScriptCommand one(std::string_view line) {
  ScriptProgram p = parse_script_text(line);
  EXPECT_EQ(p.commands.size(), 1u) << line;
  return p.commands.empty() ? ScriptCommand{cmd::Eof{}} : p.commands[0];
}

cmd::Text text(K kind, std::string t = {}) { return cmd::Text{TextMode{kind, std::move(t)}}; }

TEST(ParseScript, EmptyInputGivesEmptyProgram) {
  const ScriptProgram p = parse("");
  EXPECT_TRUE(p.commands.empty());
  EXPECT_TRUE(p.warnings.empty());
  EXPECT_TRUE(p.labels.empty());
  EXPECT_TRUE(p.if_to_fi.empty());
  EXPECT_EQ(p.text_count, 0u);
}

TEST(ParseScript, LineSplitting) {
  struct Case {
    std::string in;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"a\nb\n", 2}, {"a\n\nb", 3}, {"x\r\ny", 2}, {"a\rb\rc", 1},
      {"\n", 1},     {"\n\n", 2},   {"a", 1},      {"\r\n\r\n", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_script_text(c.in).commands.size(), c.lines) << c.in;
  // The CR before LF goes with it; a lone CR stays in the line.
  const ScriptProgram p = parse_script_text("text x\r\ntext a\rb");
  ASSERT_EQ(p.commands.size(), 2u);
  EXPECT_EQ(p.commands[0], ScriptCommand{text(K::Normal, "x")});
  EXPECT_EQ(p.commands[1], ScriptCommand{text(K::Normal, "a\rb")});
}

TEST(ParseScript, ByteOrderMarkIsNotPartOfTheFirstLine) {
  const ScriptProgram p = parse("\xEF\xBB\xBFtext hi\n");
  ASSERT_EQ(p.commands.size(), 1u);
  EXPECT_EQ(p.commands[0], ScriptCommand{text(K::Normal, "hi")});
  EXPECT_TRUE(p.warnings.empty());
}

TEST(ParseScript, IndexIsLineNumberAndSkips) {
  const ScriptProgram p =
      parse_script_text("   \t\n# comment\n; comment\nfi\neffect x\nstopskip\n");
  ASSERT_EQ(p.commands.size(), 6u);
  for (std::size_t i : {0u, 1u, 2u, 4u, 5u}) {
    EXPECT_EQ(kind_of(p.commands[i]), CommandKind::Skip) << i;
  }
  EXPECT_EQ(kind_of(p.commands[3]), CommandKind::Fi);
  EXPECT_TRUE(p.warnings.empty());
}

TEST(ParseScript, UnknownCommands) {
  const ScriptProgram p = parse_script_text("text a\nText hello\ntextx\n[Alice] Hi\n#x\nx#y\n");
  ASSERT_EQ(p.commands.size(), 6u);
  const std::vector<ScriptWarning> expected = {
      {"Unknown command: Text", 2},
      {"Unknown command: textx", 3},
      {"Unknown command: [Alice]", 4},
      {"Unknown command: x#y", 6},
  };
  EXPECT_EQ(p.warnings, expected);
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(kind_of(p.commands[i]), CommandKind::Skip);
}

TEST(ParseScript, Commands) {
  using Op = SetvarOp;
  using C = CompareOp::Kind;
  struct Case {
    std::string line;
    ScriptCommand command;
  };
  const std::vector<Case> cases = {
      // dialogue shorthand
      {"[Alice] \"Hi <b>there</b>\"", text(K::Normal, "Alice: Hi there")},
      {"[$who] 'Hi'", text(K::Normal, "{$who}: Hi")},
      {"[] \"Hi\"", text(K::Normal, "Hi")},
      {"\"Hello\"", text(K::Normal, "Hello")},
      {"'Hello'", text(K::Normal, "Hello")},
      {"  [ \xE3\x80\x80"
       "Bob ] \"x\"  ",
       text(K::Normal, "Bob: x")},
      // text
      {"text ~", text(K::Blank)},
      {"text ~ more", text(K::Blank)},
      {"text !go", text(K::Wait)},
      {"text @auto line", text(K::Auto, "auto line")},
      {"text   plain", text(K::Normal, "plain")},
      {"text", text(K::Normal)},
      {"text \"q\" <b>x</b>", text(K::Normal, "\"q\" <b>x</b>")},
      // note
      {"note \"Hi <i>you</i>\"", text(K::Normal, "Hi you")},
      {"note [A] 'yo'", text(K::Normal, "A: yo")},
      {"note plain<br>line", text(K::Normal, "plain line")},
      // bgload / bg
      {"bgload bg.png 30", cmd::Bgload{"bg.png", 30}},
      {"bgload bg.png,30", cmd::Bgload{"bg.png", 30}},
      {"bgload bg.png,x", cmd::Bgload{"bg.png,x", std::nullopt}},
      {"bgload ,30", cmd::Bgload{",30", std::nullopt}},
      {"bgload a,b,-7", cmd::Bgload{"a,b,-7", std::nullopt}},
      {"bgload ,a,5", cmd::Bgload{",a", 5}},
      {"bgload a, +5 ", cmd::Bgload{"a,", 5}},
      {"bgload a,\xC2\xA0+5", cmd::Bgload{"a", 5}},
      {"bgload a,99999", cmd::Bgload{"a", 32767}},
      {"bgload a,99999999999", cmd::Bgload{"a,99999999999", std::nullopt}},
      {"bgload bg.png 99999", cmd::Bgload{"bg.png", 32767}},
      {"bgload bg.png -99999", cmd::Bgload{"bg.png", -32768}},
      {"bgload bg.png abc", cmd::Bgload{"bg.png", 0}},
      {"bgload", cmd::Bgload{"", std::nullopt}},
      {"bg \"my bg.png\" 0.5s 1s", cmd::Bgload{"my bg.png", 60}},
      {"bg bg.png 20", cmd::Bgload{"bg.png", std::nullopt}},
      {"bg bg.png 1000s", cmd::Bgload{"bg.png", 32767}},
      {"bg bg.png 1s x", cmd::Bgload{"bg.png", 60}},
      // setimg / img
      {"img @ sprite.png 10 20", cmd::Setimg{"sprite.png", 10, 20}},
      {"img s.png 1s 40000 -3", cmd::Setimg{"s.png", 32767, -3}},
      {"img @", cmd::Setimg{"@", 0, 0}},
      {"img \"a b.png\" x 5 '' 6 7", cmd::Setimg{"a b.png", 5, 6}},
      {"setimg s.png 12abc", cmd::Setimg{"s.png", 12, 0}},
      {"setimg s.png 1 -40000", cmd::Setimg{"s.png", 1, -32768}},
      {"setimg", cmd::Setimg{"", 0, 0}},
      // sound / music
      {"sound hit.wav", cmd::Sound{"hit.wav", 1}},
      {"sound hit.wav 0", cmd::Sound{"hit.wav", 1}},
      {"sound hit.wav -1", cmd::Sound{"hit.wav", -1}},
      {"sound \"a b.wav\" 3", cmd::Sound{"a b.wav", 3}},
      {"sound ~", cmd::Sound{"~", 1}},
      {"music \"my song.ogg\" x", cmd::Music{"my song.ogg"}},
      {"music a b", cmd::Music{"a"}},
      {"music", cmd::Music{""}},
      // choice / select
      {"choice", cmd::Choice{}},
      {"choice Yes|No", cmd::Choice{{"Yes", "No"}}},
      {"choice Yes | No", cmd::Choice{{"Yes ", " No"}}},
      {"choice |a||b|", cmd::Choice{{"a", "b"}}},
      {"select \"Yes\"|<i>No</i>", cmd::Choice{{"Yes", "No"}}},
      {"select  'a b' | c ", cmd::Choice{{"a b", "c"}}},
      // setvar / gsetvar / var / reset
      {"setvar x = 5", cmd::Setvar{"x", Op{Op::kAssign}, "5"}},
      {"setvar x += 5", cmd::Setvar{"x", Op{Op::kAdd}, "5"}},
      {"setvar x =  5", cmd::Setvar{"x", Op{Op::kAssign}, " 5"}},
      {"setvar x", cmd::Setvar{"x", Op{0}, ""}},
      {"setvar $x - 1", cmd::Setvar{"$x", Op{Op::kSub}, "1"}},
      {"setvar x . \"a b\"", cmd::Setvar{"x", Op{Op::kConcat}, "\"a b\""}},
      {"setvar x \xE2\x82\xAC 1", cmd::Setvar{"x", Op{0x20AC}, "1"}},
      {"setvar x * 1", cmd::Setvar{"x", Op{'*'}, "1"}},
      {"setvar x ~", cmd::Setvar{"x", Op{Op::kClear}, ""}},
      {"gsetvar g = 1", cmd::Gsetvar{"g", Op{Op::kAssign}, "1"}},
      {"var $x = 5", cmd::Setvar{"x", Op{Op::kAssign}, "5"}},
      {"var $$x =   5", cmd::Setvar{"$x", Op{Op::kAssign}, "5"}},
      {"reset", cmd::Setvar{"~", Op{Op::kClear}, "~"}},
      {"reset a = 1", cmd::Setvar{"~", Op{Op::kClear}, "~"}},
      // if
      {"if a >= 3", cmd::If{"a", {C::Ge, ""}, "3"}},
      {"if a = 3", cmd::If{"a", {C::Unknown, "="}, "3"}},
      {"if a", cmd::If{"a", {C::Unknown, ""}, ""}},
      {"if a ==  b c", cmd::If{"a", {C::Eq, ""}, " b c"}},
      {"if a <> b", cmd::If{"a", {C::Lt, ""}, "b"}},
      // jump
      {"jump s.scr", cmd::Jump{"s.scr", std::nullopt}},
      {"jump s.scr start", cmd::Jump{"s.scr", "start"}},
      {"jump \"my s.scr\" 'the start'", cmd::Jump{"my s.scr", "the start"}},
      {"jump", cmd::Jump{"", std::nullopt}},
      // delay / random
      {"delay 2s", cmd::Delay{120}},
      {"delay -5", cmd::Delay{0}},
      {"delay x", cmd::Delay{0}},
      {"delay 30", cmd::Delay{30}},
      {"delay", cmd::Delay{0}},
      {"random r 1 6", cmd::Random{"r", 1, 6}},
      {"random r x", cmd::Random{"r", 0, 0}},
      {"random", cmd::Random{"", 0, 0}},
      // label / goto
      {"label start", cmd::Label{"start"}},
      {"goto start extra", cmd::Goto{"start"}},
      {"goto", cmd::Goto{""}},
      // cleartext
      {"cleartext !", cmd::Cleartext{true}},
      {"cleartext !x", cmd::Cleartext{true}},
      {"cleartext", cmd::Cleartext{false}},
      {"cleartext x", cmd::Cleartext{false}},
      {"cls", cmd::Cleartext{true}},
      {"clearscreen", cmd::Cleartext{true}},
      {"endscript", cmd::Endscript{}},
      {"fi trailing", cmd::Fi{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one(c.line), c.command) << c.line;
  }
}

TEST(ParseScript, ArgumentsQuotedAfterUnicodeSpace) {
  // A no-break space before the quote makes the arguments quoted, but the argument reader skips
  // only tab, CR and space, so the no-break space begins the path.
  EXPECT_EQ(one("sound \xC2\xA0\"a b.wav\" 2"), (ScriptCommand{cmd::Sound{"\xC2\xA0\"a", 1}}));
}

TEST(ParseScript, Labels) {
  const ScriptProgram p =
      parse_script_text("text a\nlabel a\ntext b\ntext c\ntext d\nlabel a\nlabel b\n\"x\"\n");
  ASSERT_EQ(p.labels.size(), 2u);
  EXPECT_EQ(p.labels.at("a"), (LabelTarget{1, 1}));
  EXPECT_EQ(p.labels.at("b"), (LabelTarget{6, 4}));
  EXPECT_EQ(kind_of(p.commands[5]), CommandKind::Label);
  EXPECT_EQ(p.text_count, 5u);
  EXPECT_EQ(p.labels.count("A"), 0u);  // exact, case-sensitive names
}

TEST(ParseScript, IfFiTable) {
  const ScriptProgram p = parse_script_text("if a == 1\nif b == 2\nfi\nfi\nfi\n");
  const std::map<std::size_t, std::size_t> expected = {{0, 3}, {1, 2}};
  EXPECT_EQ(p.if_to_fi, expected);
  EXPECT_TRUE(p.warnings.empty());  // the unmatched fi is kept silently
  EXPECT_EQ(kind_of(p.commands[4]), CommandKind::Fi);
}

TEST(ParseScript, UnclosedIfs) {
  const ScriptProgram p = parse_script_text("if a == 1\nxx\nif b == 1\nif c == 1\nfi\n");
  const std::string msg =
      "Invalid nesting of if's. Reached the end of the file before encountering the required "
      "number of fi's";
  const std::vector<ScriptWarning> expected = {{"Unknown command: xx", 2}, {msg, 1}, {msg, 3}};
  EXPECT_EQ(p.warnings, expected);
  EXPECT_EQ(p.if_to_fi, (std::map<std::size_t, std::size_t>{{3, 4}}));
}

TEST(ParseDialogueLine, Cases) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[Alice] Hi", std::nullopt},
      {"[Alice]", std::nullopt},
      {"[Alice \"Hi\"", std::nullopt},
      {"[A]\"Hi", "A: \"Hi"},  // an unclosed quote stays
      {"[A]]\"x\"", std::nullopt},
      {"\"", std::nullopt},
      {"\"'", std::nullopt},
      {"\"\"", ""},
      {"'a<br>b'", "a b"},
      {"[$] 'x'", "{$}: x"},
      {"text \"a\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dialogue_line(c.in), c.out) << c.in;
}

TEST(ParseCompareOp, Cases) {
  using C = CompareOp::Kind;
  struct Case {
    std::string in;
    CompareOp out;
  };
  const std::vector<Case> cases = {
      {"==", {C::Eq, ""}},        {"!=", {C::Ne, ""}},      {">=", {C::Ge, ""}},
      {"<=", {C::Le, ""}},        {"<", {C::Lt, ""}},       {">", {C::Gt, ""}},
      {"==x", {C::Eq, ""}},       {"<>", {C::Lt, ""}},      {">x", {C::Gt, ""}},
      {"", {C::Unknown, ""}},     {"=", {C::Unknown, "="}}, {"!", {C::Unknown, "!"}},
      {"=<", {C::Unknown, "=<"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_compare_op(c.in), c.out) << c.in;
}

TEST(SetvarOpCodes, CharacterRoundTrip) {
  struct Case {
    char32_t ch;
    std::uint32_t code;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {U'=', 0x110000, "="},
      {U'+', 0x110001, "+"},
      {U'.', 0x110002, "."},
      {U'-', 0x110003, "-"},
      {U'~', 0x110004, "~"},
      {U'*', '*', "*"},
      {U'\0', 0, std::string(1, '\0')},
      {U'\u20AC', 0x20AC, "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    const SetvarOp op = SetvarOp::from_char(c.ch);
    EXPECT_EQ(op.code, c.code);
    EXPECT_EQ(op.to_char(), c.ch);
    EXPECT_EQ(op.to_utf8(), c.utf8);
  }
}

TEST(ParseScript, InvalidBytesNeverBreakTheParse) {
  // Stray bytes are handled by the decoding stage; the parser itself must cope with any text.
  const char raw[] = "setvar \xFF\xFE \xC3 \x80\n[\xE2\x80]\"\xF4\x90\"\nif\0x";
  const std::string junk(raw, sizeof(raw) - 1);
  const ScriptProgram p = parse_script_text(junk);
  EXPECT_EQ(p.commands.size(), 3u);
}

}  // namespace
}  // namespace mirn::script
