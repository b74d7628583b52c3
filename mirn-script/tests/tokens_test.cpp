/*
 * Checks the text helpers of the script layer: trimming, splitting off tokens and arguments,
 * saturating integer parsing, seconds values and the removal of inline markup. The splitting
 * functions take a cursor by reference and move it past what they consumed, so their tests check
 * the cursor as well as the returned piece, and nullopt marks the end of the text. Markup removal
 * is tested against a fixed table and against a slow, plain second implementation kept here, which
 * is fed awkward shapes and random texts.
 */
#include "mirn/script/tokens.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mirn/base/utf8.hpp"

namespace mirn::script {
namespace {

TEST(TrimAscii, Cases) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"\v\f x \t", "x"},
      {"   ", ""},
      {"", ""},
      {"\r\na b\n", "a b"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ascii(c.in), c.out) << c.in;
}

// Runs split_token until it gives nothing, recording each token and the cursor after it.
std::vector<std::string> split_all(std::string_view cursor, std::string_view set) {
  std::vector<std::string> out;
  while (auto t = split_token(cursor, set)) out.emplace_back(*t);
  // nullopt has to mean that the cursor is used up; a splitter that gave up early would be caught
  // here.
  EXPECT_TRUE(cursor.empty());
  return out;
}

TEST(SplitToken, ConsumesOneDelimiter) {
  std::string_view cursor = "a  b";
  EXPECT_EQ(split_token(cursor, kTokenSet), "a");
  // One of the two blanks went with the token. The other is now a leading delimiter, which the
  // next call skips before it reads "b".
  EXPECT_EQ(cursor, " b");
  EXPECT_EQ(split_token(cursor, kTokenSet), "b");
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(split_token(cursor, kTokenSet), std::nullopt);
}

// Empty fields vanish, as delimiters in front of a token are skipped: "|a||b|" gives two tokens,
// not five. Tokens are not trimmed, so "Yes | No" split by kOptionSet keeps its blanks.
TEST(SplitToken, Sets) {
  struct Case {
    std::string in;
    std::string_view set;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"|a||b|", kOptionSet, {"a", "b"}},
      {" b", kLineSet, {" b"}},
      {"", kLineSet, {}},
      {"\t\r ", kTokenSet, {}},
      {"a\tb\rc d", kTokenSet, {"a", "b", "c", "d"}},
      {"a\vb", kTokenSet, {"a\vb"}},  // vertical tab is no token delimiter
      {"Yes | No", kOptionSet, {"Yes ", " No"}},
      {"a b", "", {"a b"}},  // no delimiters: the whole rest
  };
  for (const auto& c : cases) EXPECT_EQ(split_all(c.in, c.set), c.tokens) << c.in;
}

// An empty pair of quotes is a real argument with no text, so an empty result differs from
// nullopt. A quote without a partner is an ordinary character, which makes "'open ended" two
// arguments. A closing quote ends the argument at once, so "'it''s'" needs no blank to give two.
TEST(NextArgument, Cases) {
  struct Case {
    std::string in;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"\"two words\" next", {"two words", "next"}},
      {"\"\"", {""}},
      {"'open ended", {"'open", "ended"}},
      {"\t  \t", {}},
      {"'it''s'", {"it", "s"}},
      {"a\"b c\"", {"a\"b", "c\""}},  // a quote opens an argument only at its start
      {"\vx y", {"\vx", "y"}},        // only tab, CR and space are skipped
  };
  for (const auto& c : cases) {
    std::string_view cursor = c.in;
    std::vector<std::string> got;
    while (auto a = next_argument(cursor)) got.push_back(*a);
    EXPECT_EQ(got, c.args) << c.in;
    EXPECT_TRUE(cursor.empty());
  }
}

TEST(NextArgument, LeavesDelimiterInCursor) {
  std::string_view with_lf = "a\nb";  // LF ends an argument but is not skipped
  EXPECT_EQ(next_argument(with_lf), "a");
  EXPECT_EQ(with_lf, "\nb");
  // On LF the call returns an empty argument and does not move, so a loop that runs until nullopt
  // needs text without line feeds.
  EXPECT_EQ(next_argument(with_lf), "");
  EXPECT_EQ(with_lf, "\nb");
  std::string_view cursor = "ab  cd";
  EXPECT_EQ(next_argument(cursor), "ab");
  EXPECT_EQ(cursor, "  cd");
  cursor = "\"q\"rest";
  EXPECT_EQ(next_argument(cursor), "q");
  EXPECT_EQ(cursor, "rest");
}

// Reads white space, at most one sign, then digits up to the first other character. A digit must
// follow the sign directly, hence 0 for "- 5" and "+-5". Results are clamped to 32 bits; the
// 32-digit inputs would overflow 64 bits as well, so clamping a finished 64-bit sum would not be
// enough.
TEST(ParseIntSaturating, Cases) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::string in;
    std::int32_t out;
  };
  const std::vector<Case> cases = {
      {"  -12abc", -12},
      {"+7", 7},
      {"+", 0},
      {"-", 0},
      {"abc", 0},
      {"", 0},
      {"99999999999", kMax},
      {"-99999999999", kMin},
      {"1 2", 1},
      {"\v\f\r\n\t 5", 5},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483648", kMax},
      {"99999999999999999999999999999999", kMax},
      {"-99999999999999999999999999999999", kMin},
      {"--5", 0},
      {"+-5", 0},
      {"- 5", 0},
      {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int_saturating(c.in), c.out) << c.in;
}

// A token that is no number is still consumed and counts as 0; nullopt is kept for the case that
// no token is left.
TEST(NextIntToken, Cases) {
  std::string_view cursor = "x5 -3";
  EXPECT_EQ(next_int_token(cursor), 0);
  EXPECT_EQ(next_int_token(cursor), -3);
  EXPECT_EQ(next_int_token(cursor), std::nullopt);
  std::string_view empty;
  EXPECT_EQ(next_int_token(empty), std::nullopt);
}

// The result is a frame count at 60 frames per second: "1.5s" gives 90. It is rounded to the
// nearest frame and clamped to the unsigned 32-bit range, so negative times give 0.
TEST(IsSecondsValue, Cases) {
  struct Case {
    std::string in;
    std::optional<std::uint32_t> frames;
  };
  // 71582788 * 60 = 4294967280 still fits; a further quarter second adds 15 and lands exactly on
  // the maximum. Exponents outside a double's range clamp too, to the maximum or to 0. Spellings
  // that strtod would take, such as "inf", "nan" and hexadecimal, are refused.
  const std::vector<Case> cases = {
      {"1.5s", 90},
      {"0.01S", 1},
      {"-2s", 0},
      {"2 s", 120},
      {"s", std::nullopt},
      {"abcs", std::nullopt},
      {"infs", std::nullopt},
      {"nans", std::nullopt},
      {"infinitys", std::nullopt},
      {"5", std::nullopt},
      {"1e10s", 4294967295u},
      {"5.s", 300},
      {".5s", 30},
      {"+1s", 60},
      {" \t1s\n", 60},
      {"\xE3\x80\x80"
       "1\xC2\xA0s",
       60},  // ideographic and no-break spaces around the number
      {"1e-1s", 6},
      {"1E+1s", 600},
      {"1es", std::nullopt},
      {"1e+s", std::nullopt},
      {".s", std::nullopt},
      {"1.2.3s", std::nullopt},
      {"0x10s", std::nullopt},
      {"1 5s", std::nullopt},
      {"0.00833333s", 0},  // 0.4999998 frames
      {"0.0083334s", 1},   // just over half a frame
      {"0.025s", 2},       // 1.5 frames rounds away from zero
      {"1e400s", 4294967295u},
      {"1e-400s", 0},
      {"-1e400s", 0},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000001s",
       0},
      {"71582788.25s", 4294967295u},
      {"71582788s", 4294967280u},
  };
  for (const auto& c : cases) EXPECT_EQ(is_seconds_value(c.in), c.frames) << c.in;
}

TEST(CleanTextMarkup, Cases) {
  struct Case {
    std::string in, out;
  };
  // "<br />" is kept because of the blank before its slash, and "<a>" because a blank and more
  // text must follow the letter; a tab does not replace that blank. "font" is matched as a prefix,
  // so "<FONTsize=3>" goes.
  const std::vector<Case> cases = {
      {"Hello<br>World", "Hello World"},
      {"Hello <br>World", "Hello World"},
      {"<BR>x", "x"},
      {"<b>bold</B> <I>x</i>", "bold x"},
      {"<font color=red>red</font>", "red"},
      {"<a href=p>link</a>", "link"},
      {"<br />", "<br />"},
      {"<a>", "<a>"},
      {"3 < 4", "3 < 4"},
      {"x<y", "x<y"},
      {"<>", "<>"},
      {"<<b>>", "<>"},
      {"a<br/>b<br/>", "a b "},
      {"< b >x< /b >", "x"},  // the body is trimmed
      {"</ b>x", "</ b>x"},
      {"<\xE3\x80\x80u\xE3\x80\x80>x", "x"},
      {"<FONTsize=3>x", "x"},
      {"<a\thref>x", "<a\thref>x"},
      {"<i", "<i"},
      {"a<b<i>c", "a<bc"},
      {"<unknown>t</unknown>", "<unknown>t</unknown>"},
      {"<<<<<", "<<<<<"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text_markup(c.in), c.out) << c.in;
}

// The markup rule written plainly, one '<' at a time, trimming every tag body afresh.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string plain_clean_text_markup(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) return out.append(text.substr(i));
    out.append(text.substr(i, lt - i));
    const std::size_t gt = text.find('>', lt + 1);
    // Without a '>' behind this '<', no later '<' can have one either, so the whole rest is plain
    // text.
    if (gt == std::string_view::npos) return out.append(text.substr(lt));
    std::string_view body = text.substr(lt + 1, gt - lt - 1);
    while (!body.empty() && is_white_space(base::decode_utf8(body).first)) {
      body.remove_prefix(base::decode_utf8(body).second);
    }
    while (!body.empty() && is_white_space(base::decode_utf8_back(body).first)) {
      body.remove_suffix(base::decode_utf8_back(body).second);
    }
    std::string lower(body);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    const bool is_break = lower == "br" || lower == "br/";
    const bool known = is_break || lower == "b" || lower == "i" || lower == "u" || lower == "/a" ||
                       lower == "/b" || lower == "/i" || lower == "/u" || lower == "/font" ||
                       lower.starts_with("font") || (lower.size() >= 3 && lower.starts_with("a "));
    if (!known) {
      // Gives up just the '<' and goes on one byte later, which lets a tag inside the rejected
      // body be found: "a<b<i>c" keeps "<b" and then drops "<i>".
      out.push_back('<');
      i = lt + 1;
      continue;
    }
    // A break at the start of the output or after a blank adds nothing, so "Hello <br>World" has
    // one blank.
    if (is_break && !out.empty() && out.back() != ' ') out.push_back(' ');
    i = gt + 1;
  }
}

// Shapes where many '<' share one far '>' or bodies are long runs of white space: the cost must
// stay linear (these took minutes when every '<' trimmed its body again), the output unchanged.
TEST(CleanTextMarkup, HostileShapesMatchThePlainRule) {
  const std::string ideographic_space = "\xE3\x80\x80";
  std::vector<std::string> small;
  small.push_back(std::string(300, '<') + std::string(300, ' ') + ">");
  small.push_back(std::string(300, '<') + std::string(300, ' ') + "b>");
  std::string spaced;
  for (int k = 0; k < 200; ++k) spaced += "<" + std::string(50, ' ');
  small.push_back(spaced + ">");
  std::string wide;
  for (int k = 0; k < 200; ++k) wide += "<" + ideographic_space + ideographic_space;
  small.push_back(wide + "br" + ideographic_space + ">x");
  small.push_back(std::string(300, '<') + "br" + std::string(300, '\t') + ">");
  for (const std::string& s : small) EXPECT_EQ(clean_text_markup(s), plain_clean_text_markup(s));

  const std::string huge = std::string(1 << 19, '<') + std::string(1 << 19, ' ') + ">";
  // EXPECT_TRUE on ==, because a failing EXPECT_EQ would print both huge strings.
  EXPECT_TRUE(clean_text_markup(huge) == huge);  // no body is a tag: all kept
  const std::string last_is_break =
      std::string(1 << 19, '<') + " br" + std::string(1 << 19, ' ') + ">";
  // Of the 524288 '<' only the last starts the tag; it turns into the blank, as the output ends in
  // '<' by then.
  EXPECT_TRUE(clean_text_markup(last_is_break) == std::string((1 << 19) - 1, '<') + " ");
}

// Random texts over the characters that matter: '<', '>', tag letters, ASCII and Unicode white
// space, and bytes that are no valid UTF-8.
TEST(CleanTextMarkup, RandomTextsMatchThePlainRule) {
  // Repeated entries make '<', '>' and blanks more frequent, so that tags form often. "\xE3\x80"
  // is U+3000 without its last byte, and when "\x80" happens to follow, the two join into a whole
  // one.
  const std::vector<std::string> pieces = {"<",
                                           "<",
                                           "<",
                                           ">",
                                           ">",
                                           " ",
                                           " ",
                                           "\t",
                                           "b",
                                           "r",
                                           "/",
                                           "a",
                                           "i",
                                           "u",
                                           "font",
                                           "B",
                                           "R",
                                           "x",
                                           "\xE3\x80\x80",
                                           "\xC2\x85",
                                           "\xC2\xA0",
                                           "\xE3\x80",
                                           "\x80",
                                           "\xFF",
                                           "\xE3\x81\x82"};
  // The fixed seed, and % in place of a library distribution, give the same texts on every run and
  // platform.
  std::mt19937 rng(7);
  for (int round = 0; round < 100000; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    ASSERT_EQ(clean_text_markup(s), plain_clean_text_markup(s)) << s;
  }
}

}  // namespace
}  // namespace mirn::script
