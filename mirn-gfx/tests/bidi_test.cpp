/*
 * Checks the bidirectional text functions and Arabic joining in two ways. Tables of hand-written
 * cases fix character classes, paragraph direction, levels, runs, joined forms and finished lines.
 * Two oracle tests then compare the engine with Unicode's data files: one maps class sequences to
 * sample characters and checks levels and visual order, the other works out the joining rule on
 * random strings and checks the presentation forms. The oracles need those files on the machine
 * and hand their absence to MIRN_REQUIRE.
 */
#include "mirn/gfx/text/bidi.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "mirn/base/utf8.hpp"
#include "text_fonts.hpp"

namespace mirn::gfx {
namespace {

using testing::u8;

std::u32string u32(std::string_view s) {
  std::u32string out;
  base::decode_utf8_all(s, out);
  return out;
}

TEST(Bidi, CharacterClasses) {
  EXPECT_TRUE(is_strong_ltr(0x0915));   // Devanagari KA
  EXPECT_FALSE(is_strong_ltr(0x093F));  // a vowel sign is a mark
  EXPECT_FALSE(is_strong_rtl(0x0661));  // Arabic-Indic digit one
  // The Arabic number sign and the Arabic comma sit among the letters' code points but have weak
  // classes, so a range test on the block alone would fail here.
  EXPECT_FALSE(is_strong_rtl(0x0600));
  EXPECT_FALSE(is_strong_rtl(0x060C));
  EXPECT_TRUE(is_strong_rtl(0x05D0));
  // A letter placed directly after the extended Arabic-Indic digits U+06F0 to U+06F9, which
  // catches a digit range that is one too long.
  EXPECT_TRUE(is_strong_rtl(0x06FA));
  EXPECT_FALSE(is_strong_rtl(0x05B0));   // SHEVA is a mark
  EXPECT_FALSE(is_strong_rtl(0x10900));  // beyond the BMP: no class
  EXPECT_TRUE(is_mark(0x0301));
  EXPECT_FALSE(is_mark(0x1D167));
}

TEST(Bidi, ParagraphDirectionAndLanguage) {
  EXPECT_FALSE(is_rtl_paragraph(""));
  EXPECT_FALSE(is_rtl_paragraph("abc"));
  EXPECT_TRUE(is_rtl_paragraph(u8(U"123 \u05D0\u05D1")));
  EXPECT_TRUE(is_rtl_paragraph(u8(U"\u65E5\u672C \u05D0")));  // ideographs are passed over
  EXPECT_FALSE(is_rtl_paragraph(u8(U"abc \u05D0")));
  struct Case {
    std::optional<std::string_view> code;
    bool rtl;
  };
  // Outer spaces and case are ignored, and either '-' or '_' ends the language part. That part
  // must match as a whole, so "heb" fails although it starts with "he", and "-he" fails because
  // its language part is empty.
  const Case cases[] = {{" he-IL ", true}, {"HE_il", true}, {"heb", false},  {std::nullopt, false},
                        {"ar", true},      {"fa-IR", true}, {"en", false},   {"", false},
                        {"iw", true},      {"yi", true},    {"ur_PK", true}, {"-he", false}};
  for (const Case& c : cases) EXPECT_EQ(is_rtl_language(c.code), c.rtl) << c.code.value_or("none");
}

TEST(Bidi, ComplexShapingAndStripping) {
  EXPECT_FALSE(needs_complex_shaping(""));
  EXPECT_FALSE(needs_complex_shaping("plain"));
  EXPECT_TRUE(needs_complex_shaping(u8(U"Vi\u1EC7t")));
  EXPECT_TRUE(needs_complex_shaping(u8(U"\u0E01")));
  // U+200C and U+200D must survive, since they steer Arabic joining; the zero-width space, the
  // direction isolate, U+FEFF and the soft hyphen go.
  EXPECT_EQ(strip_format_controls(u8(U"a\u200Bb\u2067c\uFEFFd\u200Ce\u200Df\u00AD")),
            u8(U"abcd\u200Ce\u200Df"));
}

TEST(Bidi, Levels) {
  struct Case {
    std::u32string text;
    bool rtl;
    std::vector<std::uint8_t> levels;
  };
  // One level per character: even reads left to right, odd right to left. In a right-to-left
  // paragraph Latin letters and digits rise to 2, while in a left-to-right one digits stay at 0,
  // even between Hebrew letters. In "a(b)" the closing bracket has no strong character after it
  // and takes the paragraph's level 1.
  const Case cases[] = {
      {U"\u0301a", false, {0, 0}},  // a mark at the start is a neutral
      {U"\u05D0\u05B0b", false, {1, 1, 0}},
      {U"\u0661\u0662", false, {0, 0}},
      {U"\u0661\u0662", true, {2, 2}},
      {U"abc", true, {2, 2, 2}},
      {U"\u05D0 123 \u05D1", false, {1, 0, 0, 0, 0, 0, 1}},
      {U"a(b)", true, {2, 2, 2, 1}},
      {U"", true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_bidi_levels(std::vector<char32_t>(c.text.begin(), c.text.end()), c.rtl),
              c.levels)
        << u8(c.text);
  }
}

TEST(Bidi, Runs) {
  // Runs are expected in visual order from left to right, each with its text still in logical
  // order and a flag for its direction.
  const std::string heb = u8(U"\u05D0\u05D1");
  EXPECT_EQ(reorder_bidi_runs("abc " + heb + " def", false),
            (std::vector<BidiRun>{{"abc ", false}, {heb, true}, {" def", false}}));
  EXPECT_EQ(reorder_bidi_runs("abc " + heb + " def", true),
            (std::vector<BidiRun>{{"def", false}, {" " + heb + " ", true}, {"abc", false}}));
  EXPECT_EQ(reorder_bidi_runs("latin", true), (std::vector<BidiRun>{{"latin", false}}));
  // The levels 2, 2, 2, 1 make two runs, and the right-to-left base puts the later one, the
  // closing bracket, on the left.
  EXPECT_EQ(reorder_bidi_runs("a(b)", true), (std::vector<BidiRun>{{")", true}, {"a(b", false}}));
  EXPECT_TRUE(reorder_bidi_runs("", true).empty());
  // Numbers between Hebrew words stay between them in a left-to-right paragraph.
  EXPECT_EQ(reorder_bidi_runs(heb + " 123 " + u8(U"\u05D2"), false),
            (std::vector<BidiRun>{{heb, true}, {" 123 ", false}, {u8(U"\u05D2"), true}}));
}

TEST(ArabicJoining, Forms) {
  struct Case {
    std::u32string in;
    std::u32string out;
  };
  // Three BEHs show the initial, medial and final forms in turn. LAM with ALEF becomes one
  // ligature, and a mark between them moves behind it. U+200D between them prevents the ligature
  // but keeps the letters joined, U+200C also parts them, and both joiners vanish from the output.
  // A letter without an entry in the table, such as U+063B, passes unchanged.
  const Case cases[] = {
      {U"\u0628\u0628\u0628", U"\uFE91\uFE92\uFE90"},
      {U"\u0628", U"\uFE8F"},
      {U"\u0628 \u0628", U"\uFE8F \uFE8F"},
      {U"\u0628\u0627", U"\uFE91\uFE8E"},
      {U"\u0627\u062F\u0628", U"\uFE8D\uFEA9\uFE8F"},
      {U"\u0644\u0627", U"\uFEFB"},
      {U"\u0628\u0644\u0627", U"\uFE91\uFEFC"},
      {U"\u0644\u064E\u0627", U"\uFEFB\u064E"},
      {U"\u0644\u200D\u0627", U"\uFEDF\uFE8E"},
      {U"\u0644\u200C\u0627", U"\uFEDD\uFE8D"},
      {U"\u0644\u0671", U"\uFEDD\u0671"},
      {U"\u0644\u064E", U"\uFEDD\u064E"},
      {U"\u0628\u0621\u0628", U"\uFE91\uFE80\uFE8F"},
      {U"\u200D\u0628", U"\uFE90"},
      {U"\u0628\u200D", U"\uFE91"},
      {U"\u0628\u064E\u0628", U"\uFE91\u064E\uFE90"},
      {U"\u067E\u0686\u0698\u06A9\u06AF\u06CC", U"\uFB58\uFB7D\uFB8B\uFB90\uFB95\uFBFD"},
      {U"\u0640\u0640", U"\u0640\u0640"},
      {U"\u063B", U"\u063B"},
  };
  for (const Case& c : cases) {
    const std::string once = join_arabic(u8(c.in));
    EXPECT_EQ(u32(once), c.out) << once;
    EXPECT_EQ(join_arabic(once), once);  // idempotent
  }
  // HAMZA has a final form but no initial one, so it never joins onward; this is why the BEH after
  // it in the table above stands isolated.
  ASSERT_TRUE(lookup_arabic_forms(0x0621));
  EXPECT_EQ(lookup_arabic_forms(0x0621)->final_form, 0xFE80u);
  EXPECT_FALSE(lookup_arabic_forms(0x0621)->initial);
  // Presentation forms are not keys of the table, in keeping with the check above that joining
  // twice changes nothing.
  EXPECT_FALSE(lookup_arabic_forms(0xFE8F));
}

TEST(ArabicJoining, LayoutLine) {
  // The result is in visual order, ready to be drawn from left to right. Brackets in right-to-left
  // text are also mirrored, so the Hebrew word below still reads as enclosed.
  EXPECT_EQ(layout_bidi_line(u8(U"\u05D0\u05D1\u05D2"), false), u8(U"\u05D2\u05D1\u05D0"));
  EXPECT_EQ(layout_bidi_line(u8(U"plain\u200B text"), false), "plain text");
  // Latin, space, parenthesised Hebrew word, right-to-left base.
  EXPECT_EQ(layout_bidi_line(u8(U"abc (\u05D0\u05D1)"), true), u8(U"(\u05D1\u05D0) abc"));
  // The mark follows its base letter after the reversal; reversing character by character would
  // attach it to the wrong letter.
  EXPECT_EQ(layout_bidi_line(u8(U"\u05D0\u05B0\u05D1"), false), u8(U"\u05D1\u05D0\u05B0"));
  EXPECT_EQ(layout_bidi_line("", true), "");
  // Arabic is joined first, then reversed: initial and final forms swap places.
  EXPECT_EQ(layout_bidi_line(u8(U"\u0628\u0628"), false), u8(U"\uFE90\uFE91"));
}

// ---- Oracles from Unicode's own data ------------------------------------------------------

std::string unicode_file(const char* name) {
  // A file that cannot be opened gives an empty string, which the callers test for.
  std::ifstream in(std::string("/usr/share/unicode/") + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One sample character per class and position, classed by this engine as the class says.
char32_t sample(const std::string& cls, std::size_t pos) {
  // The position varies the character, so that a wrong order shows up when strings are compared.
  const auto k = static_cast<char32_t>(pos);
  if (cls == "L") return U'a' + k % 26;
  if (cls == "R") return 0x05D0 + k % 27;
  if (cls == "AL") return 0x0628 + k % 19;
  if (cls == "WS") return 0x2000 + k % 11;
  // No brackets are among these samples, so bracket pairing and mirroring cannot affect the
  // result.
  if (cls == "ON") return std::u32string_view(U"!\"&'*;?@\\^_`|~")[k % 14];
  if (cls == "NSM") return 0x0300 + k % 0x70;
  if (cls == "ET") return std::u32string_view(U"#$%")[k % 3];
  if (cls == "ES") return std::u32string_view(U"+-")[k % 2];
  if (cls == "CS") return std::u32string_view(U",.:/")[k % 4];
  // Zero marks a class without a sample, such as EN or AN; the test then skips the whole line.
  return 0;
}

TEST(BidiOracle, UnicodeBidiTestSubset) {
  const std::string data = unicode_file("BidiTest.txt");
  MIRN_REQUIRE(!data.empty(), "unicode-data");
  std::istringstream in(data);
  std::string line;
  std::vector<std::string> levels_want, reorder_want;
  std::size_t checked = 0;
  while (std::getline(in, line)) {
    // The expected levels and order apply to all data lines that follow, until the next such
    // header replaces them.
    if (line.starts_with("@Levels:")) {
      std::istringstream ls(line.substr(8));
      levels_want.clear();
      for (std::string t; ls >> t;) levels_want.push_back(t);
      continue;
    }
    if (line.starts_with("@Reorder:")) {
      std::istringstream ls(line.substr(9));
      reorder_want.clear();
      for (std::string t; ls >> t;) reorder_want.push_back(t);
      continue;
    }
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    const auto semi = line.find(';');
    std::istringstream cs(line.substr(0, semi));
    std::vector<std::string> classes;
    bool usable = true;
    for (std::string c; cs >> c;) {
      classes.push_back(c);
      if (sample(c, 0) == 0) usable = false;
    }
    if (!usable || classes.empty()) continue;
    const int bits = std::stoi(line.substr(semi + 1));
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < classes.size(); ++i) cps.push_back(sample(classes[i], i));
    for (const bool rtl : {false, true}) {
      // Bit 2 stands for a left-to-right paragraph and bit 4 for a right-to-left one; the bit for
      // automatic direction is not used.
      if (!(bits & (rtl ? 4 : 2))) continue;
      const auto levels = resolve_bidi_levels(cps, rtl);
      ASSERT_EQ(levels.size(), levels_want.size()) << line;
      for (std::size_t i = 0; i < levels.size(); ++i) {
        ASSERT_EQ(std::to_string(levels[i]), levels_want[i]) << line << " rtl=" << rtl;
      }
      // Visual order: runs left to right, the characters of a right-to-left run reversed.
      std::u32string visual;
      for (const BidiRun& run : reorder_bidi_runs(u8({cps.data(), cps.size()}), rtl)) {
        std::u32string t = u32(run.text);
        if (run.rtl) std::reverse(t.begin(), t.end());
        visual += t;
      }
      std::u32string want;
      // The header lists logical indices in visual order. For classes "L R" in a right-to-left
      // paragraph it is "1 0", so the wanted string is the Hebrew sample followed by 'a'.
      for (const std::string& idx : reorder_want) want += cps[std::stoul(idx)];
      ASSERT_EQ(visual, want) << line << " rtl=" << rtl;
      ++checked;
    }
  }
  // Guards against passing on nothing, should the parsing or the class filter drop nearly every
  // line.
  EXPECT_GT(checked, 1000u);
}

TEST(JoiningOracle, RandomStringsAgainstUnicodeData) {
  const std::string shaping = unicode_file("ArabicShaping.txt");
  const std::string names = unicode_file("UnicodeData.txt");
  MIRN_REQUIRE(!shaping.empty() && !names.empty(), "unicode-data");
  // Joining types of the letters.
  std::map<char32_t, char> jtype;
  {
    std::istringstream in(shaping);
    for (std::string l; std::getline(in, l);) {
      if (l.empty() || l[0] == '#') continue;
      std::istringstream f(l);
      std::string cp, name, type;
      std::getline(f, cp, ';');
      std::getline(f, name, ';');
      std::getline(f, type, ';');
      // The field starts with the blank after its semicolon, so the type letter is at index 1: "
      // D" gives 'D'.
      jtype[static_cast<char32_t>(std::stoul(cp, nullptr, 16))] = type.at(1);
    }
  }
  // Presentation forms from the <isolated>, <final>, <initial>, <medial> decompositions.
  std::map<std::pair<char32_t, std::string>, char32_t> forms;
  {
    std::istringstream in(names);
    for (std::string l; std::getline(in, l);) {
      std::vector<std::string> f;
      std::istringstream fs(l);
      for (std::string x; std::getline(fs, x, ';');) f.push_back(x);
      // Field 5 is the decomposition; only those with a tag such as <initial> matter here.
      if (f.size() < 6 || f[5].empty() || f[5][0] != '<') continue;
      std::istringstream ds(f[5]);
      std::string tag, base, extra;
      ds >> tag >> base;
      if (ds >> extra) continue;  // ligatures
      // The entry for U+FE91, with "<initial> 0628", is stored as (0x0628, "<initial>") giving
      // 0xFE91.
      forms[{static_cast<char32_t>(std::stoul(base, nullptr, 16)), tag}] =
          static_cast<char32_t>(std::stoul(f[0], nullptr, 16));
    }
  }
  // The letters where the engine's table and Unicode agree: all but HAMZA, TATWEEL and
  // ALEF MAKSURA, which the engine treats on purpose as right-joining or self-mapping.
  std::vector<char32_t> letters;
  for (char32_t c = 0x0600; c < 0x0700; ++c) {
    if (lookup_arabic_forms(c) && c != 0x0621 && c != 0x0640 && c != 0x0649) letters.push_back(c);
  }
  // Pins the size of the engine's table: adding or removing a letter there means changing this
  // number too.
  ASSERT_EQ(letters.size(), 40u);
  // Three marks, both joiners and two spaces; the second space doubles the chance of a word gap.
  const std::u32string extras = U"\u064E\u0650\u0652\u200D\u200C  ";
  // The fixed seed repeats the same strings on each run, so a failure can be reproduced.
  std::mt19937 rng(99);
  auto is_alef = [](char32_t c) {
    return c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0627;
  };
  for (int round = 0; round < 3000; ++round) {
    std::u32string s;
    const int len = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int i = 0; i < len; ++i) {
      if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
        s += extras[std::uniform_int_distribution<std::size_t>(0, extras.size() - 1)(rng)];
      } else {
        s += letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(rng)];
      }
    }
    // Lam-alef ligatures are not part of the per-letter rule.
    bool lig = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] != 0x0644) continue;
      std::size_t k = i + 1;
      while (k < s.size() && is_mark(s[k])) ++k;
      // Marks between the two letters do not prevent the ligature, hence the scan past them.
      if (k < s.size() && is_alef(s[k])) lig = true;
    }
    if (lig) continue;
    // Unicode's joining rule.
    auto type = [&](char32_t c) -> char {
      if (c == 0x200D) return 'C';
      if (is_mark(c)) return 'T';
      auto it = jtype.find(c);
      return it == jtype.end() ? 'U' : it->second;
    };
    std::u32string want;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char t = type(s[i]);
      if (s[i] == 0x200C || s[i] == 0x200D) continue;
      if (t != 'D' && t != 'R') {
        want += s[i];
        continue;
      }
      // 'U', non-joining, also stands for the ends of the string. Both scans pass over transparent
      // marks to reach the real neighbour.
      char prev = 'U', next = 'U';
      for (std::size_t k = i; k-- > 0;) {
        if (type(s[k]) != 'T') {
          prev = type(s[k]);
          break;
        }
      }
      for (std::size_t k = i + 1; k < s.size(); ++k) {
        if (type(s[k]) != 'T') {
          next = type(s[k]);
          break;
        }
      }
      // A right-joining letter before this one does not connect to it; only a dual-joining one or
      // U+200D does. To connect onward, the letter itself must be dual-joining. In BEH, FATHA,
      // ALEF the BEH sees 'R' next and is initial, and the ALEF sees 'D' before it and is final.
      const bool right = prev == 'D' || prev == 'C';
      const bool left = t == 'D' && (next == 'D' || next == 'R' || next == 'C');
      const char* tag =
          right ? (left ? "<medial>" : "<final>") : (left ? "<initial>" : "<isolated>");
      // Throws if Unicode has no such form, so a gap in the parsed data cannot pass unnoticed.
      want += forms.at({s[i], tag});
    }
    ASSERT_EQ(u32(join_arabic(u8(s))), want) << u8(s);
  }
}

}  // namespace
}  // namespace mirn::gfx
