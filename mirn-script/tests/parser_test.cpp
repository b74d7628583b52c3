/*
 * Compares the commands, warnings, label table, if/fi table and text count that the script parser
 * returns with hand-written expectations. Most tests call parse_script_text on decoded text, while
 * parse hands raw bytes to parse_script and so covers the decoding in front of it. The piecewise
 * test ties the two entry points together: decoding a large input whole and parsing the text must
 * give the same program as parse_script on its bytes.
 */
#include "mirn/script/parser.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mirn/script/text_decoding.hpp"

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

// Reports a wrong count without stopping, because a function that returns a value cannot use the
// fatal ASSERT macros. With no command it returns an Eof record instead of indexing an empty
// vector, so the caller's comparison fails as well.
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
  // A line feed ends a line and does not open another after it, so a\nb\n has two lines and not
  // three, while the empty line in a\n\nb counts. A lone CR ends nothing: a\rb\rc is one line.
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
  // Were the mark left in place, the first word would not be text and the line would become a Skip
  // with a warning.
  const ScriptProgram p = parse("\xEF\xBB\xBFtext hi\n");
  ASSERT_EQ(p.commands.size(), 1u);
  EXPECT_EQ(p.commands[0], ScriptCommand{text(K::Normal, "hi")});
  EXPECT_TRUE(p.warnings.empty());
}

TEST(ParseScript, IndexIsLineNumberAndSkips) {
  // Blank lines, comments and the ignored commands effect and stopskip keep a Skip in the list, so
  // command i is line i + 1. Dropping them would shift the indexes in the label and if/fi tables.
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
  // Command words match whole and with their case, so Text and textx are unknown. [Alice] Hi is no
  // dialogue because nothing quoted follows the bracket. #x is a comment and gives no warning, but
  // a # inside a word starts none. Warning lines count from 1.
  const std::vector<ScriptWarning> expected = {
      {"Unknown command: Text", 2},
      {"Unknown command: textx", 3},
      {"Unknown command: [Alice]", 4},
      {"Unknown command: x#y", 6},
  };
  EXPECT_EQ(p.warnings, expected);
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(kind_of(p.commands[i]), CommandKind::Skip);
}

// In bgload, setimg and img a number past the 16-bit range is clamped: 40000 becomes 32767 and
// -40000 becomes -32768. A time ending in s counts 60 units to the second, so delay 2s gives 120
// and bg with 1000s, which would be 60000, gives 32767. The plain 20 in bg bg.png 20 is no time
// and is ignored.
TEST(ParseScript, Commands) {
  using Op = SetvarOp;
  // setvar and if drop one blank after the operator and keep further ones in the value; var drops
  // them all and takes off one leading $, so $$x becomes $x. choice drops empty entries but keeps
  // the blanks around the others, while select trims its entries and removes their quotes and
  // tags.
  struct Case {
    std::string line;
    ScriptCommand command;
  };
  // bgload also accepts its number after the last comma, if a path stands before it and a usable
  // number after it: ,a,5 gives the path ,a and 5, while ,30 and a,b,-7 stay whole. a,99999 is
  // clamped to 32767, but a,99999999999 is no longer taken as a number and stays in the path. In
  // a, +5 the blank splits first, so the comma belongs to the path.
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
      {"if a >= 3", cmd::If{"a", ">=", "3"}},
      {"if a = 3", cmd::If{"a", "=", "3"}},
      {"if a", cmd::If{"a", "", ""}},
      {"if a ==  b c", cmd::If{"a", "==", " b c"}},
      {"if a <> b", cmd::If{"a", "<", "b"}},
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

// The records with several texts keep them in one string: each text comes back whole and apart.
TEST(CommandRecords, TextsStayApart) {
  const SetvarOp op{SetvarOp::kAdd};
  // Both pairs join to abc, so only the recorded boundary between name and value can tell them
  // apart.
  EXPECT_NE((cmd::Setvar{"ab", op, "c"}), (cmd::Setvar{"a", op, "bc"}));
  // The length is given because a C string would end at the NUL; that byte has to survive as part
  // of the name.
  const cmd::Setvar v{std::string_view("n\0x", 3), op, ""};
  EXPECT_EQ(v.name(), std::string_view("n\0x", 3));
  EXPECT_EQ(v.value(), "");
  EXPECT_EQ(v.op(), op);

  EXPECT_NE((cmd::Jump{"p", ""}), (cmd::Jump{"p", std::nullopt}));  // an empty label is a label
  EXPECT_EQ((cmd::Jump{"p", "l"}.label()), std::optional<std::string_view>("l"));

  // The operator is the whole word >=x, which op_text keeps, while op goes by its >= prefix. One
  // blank after it separates; the second belongs to the right side.
  const cmd::If i = std::get<cmd::If>(one("if a >=x  b"));
  EXPECT_EQ(i.left(), "a");
  EXPECT_EQ(i.op_text(), ">=x");
  EXPECT_EQ(i.op(), (CompareOp{CompareOp::Kind::Ge, {}}));
  EXPECT_EQ(i.right(), " b");
  EXPECT_EQ(i, (cmd::If{"a", ">=", " b"}));  // equal in meaning, however the operator is spelled
  EXPECT_NE(i, (cmd::If{"a", ">", " b"}));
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
  // A target holds the index of the label command and the number of texts before it: a is at index
  // 1 after one text, b at index 6 after four. The second label a keeps its Label command but does
  // not replace the first target.
  EXPECT_EQ(p.labels.at("a"), (LabelTarget{1, 1}));
  EXPECT_EQ(p.labels.at("b"), (LabelTarget{6, 4}));
  EXPECT_EQ(kind_of(p.commands[5]), CommandKind::Label);
  EXPECT_EQ(p.text_count, 5u);
  EXPECT_EQ(p.labels.count("A"), 0u);  // exact, case-sensitive names
}

TEST(ParseScript, IfFiTable) {
  const ScriptProgram p = parse_script_text("if a == 1\nif b == 2\nfi\nfi\nfi\n");
  // A fi closes the nearest open if: the one at index 2 closes index 1, the next closes index 0.
  // The table counts from 0, unlike warnings.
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
  // No value means the line is not dialogue; an empty string means dialogue without words, as from
  // two quotes. Without a name the closing quote is required and must match the opening one, but
  // after a name in brackets it may be missing. The name ends at the first ], so in [A]]"x" no
  // quote follows it and the line is refused.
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
  // The two-character forms must win: were > tried before >=, the latter would become Gt. What
  // follows a known operator is dropped, so ==x equals == and <> is Lt. An unknown operator keeps
  // its text, which makes = and ! different values.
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
  // The five named operators have codes from 0x110000, one past the last Unicode code point, so no
  // character can collide with them. Other characters are their own code: * stays *, and NUL gives
  // 0, whose UTF-8 form is one byte and not an empty string.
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

// A legacy-encoded file is decoded one piece at a time: its program must be the one the whole
// decoded text gives, wherever the pieces end, malformed sequences and long lines included.
TEST(ParseScript, PiecewiseDecodingGivesTheProgramOfTheWholeText) {
  struct Case {
    const char* name;
    std::string head;  // decides the encoding (the detection sample is its first 32768 bytes)
    TextEncoding encoding;
    bool utf16 = false;
  };
  // Appends whole copies, so no character is cut. With 40000 bytes the head fills the 32768-byte
  // sample, and the random tail cannot change the detected encoding.
  const auto repeat = [](const std::string& s, std::size_t at_least) {
    std::string out;
    while (out.size() < at_least) out += s;
    return out;
  };
  const std::vector<Case> cases = {
      {"ShiftJis", repeat("text \x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\n", 40000),
       TextEncoding::shift_jis},
      {"EucKr", repeat("text \xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4 \n", 40000),
       TextEncoding::euc_kr},
      {"Windows1251", repeat("text \xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0\n", 40000),
       TextEncoding::windows_1251},
      {"Gb18030", repeat("text \x93\xFA\x96\x7B\x8C\xEA\x81\x30\x84\x38\n", 40000),
       TextEncoding::gb18030},
      {"LossyUtf8", "text \xFF\n", TextEncoding::utf8},
      {"Utf16Le", std::string("\xFF\xFE", 2), TextEncoding::utf16le, true},
      {"Utf16Be", std::string("\xFE\xFF", 2), TextEncoding::utf16be, true},
  };
  const std::vector<std::string> words = {
      "text ",   "label a",      "if x == 1",  "fi", "\"q <b>x</b>\"",
      "[A] 'b'", "setvar x + 1", "choice a|b", "\r", " "};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      std::string bytes = c.head;
      const std::size_t target = c.head.size() + 300000;
      while (bytes.size() < target) {
        const unsigned pick = rng() % 100;
        if (c.utf16) {
          // Units: line feeds, CRs, ASCII, lone and paired surrogates, kana.
          static const char16_t kUnits[] = {0x000A, 0x000A, 0x000D, u't',   u'x',  u' ',
                                            0xD83D, 0xDE00, 0xDC00, 0x3042, 0x000A};
          const char16_t u = kUnits[rng() % std::size(kUnits)];
          const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
          bytes += c.encoding == TextEncoding::utf16le ? std::string{lo, hi} : std::string{hi, lo};
        } else if (pick < 8) {
          bytes += '\n';
        } else if (pick < 40) {
          bytes += words[rng() % words.size()];
        } else if (pick < 41) {
          bytes += std::string(70000 + rng() % 1000, 'w');  // a line longer than a piece
        } else {
          bytes += static_cast<char>(rng() % 256);  // lead bytes, trail bytes, anything
        }
      }
      if (round == 1)
        bytes += '\x82';  // a cut multi-byte character (or odd UTF-16 byte) at the end
      if (round == 2) bytes += '\n';
      const auto span =
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      const DecodedScript whole = decode_script_text(span);
      ASSERT_EQ(whole.encoding, c.encoding) << c.name;
      ScriptProgram want = parse_script_text(whole.text);
      if (whole.warning) want.warnings.insert(want.warnings.begin(), {*whole.warning, 1});
      const ScriptProgram got = parse_script(span);
      ASSERT_EQ(got.commands.size(), want.commands.size()) << c.name << " round " << round;
      EXPECT_TRUE(got.commands == want.commands) << c.name << " round " << round;
      EXPECT_EQ(got.warnings, want.warnings) << c.name << " round " << round;
      EXPECT_EQ(got.labels, want.labels) << c.name;
      EXPECT_EQ(got.if_to_fi, want.if_to_fi) << c.name;
      EXPECT_EQ(got.text_count, want.text_count) << c.name;
      // The command list is sized once, from the line feeds of the encoded file.
      EXPECT_EQ(got.commands.capacity(), got.commands.size()) << c.name << " round " << round;
    }
  }
}

TEST(ParseScript, InvalidBytesNeverBreakTheParse) {
  // Stray bytes are handled by the decoding stage; the parser itself must cope with any text.
  const char raw[] = "setvar \xFF\xFE \xC3 \x80\n[\xE2\x80]\"\xF4\x90\"\nif\0x";
  // sizeof keeps the NUL inside the last line, where strlen would stop; the 1 taken off is the
  // terminator.
  const std::string junk(raw, sizeof(raw) - 1);
  const ScriptProgram p = parse_script_text(junk);
  EXPECT_EQ(p.commands.size(), 3u);
}

}  // namespace
}  // namespace mirn::script
