/*
 * Checks the way of a setting file from raw bytes to usable values: bytes are decoded to UTF-8
 * text, the text is parsed into ordered key and value entries, and the entries are looked up,
 * replaced or read as integers. Most tests are tables over input held in memory, with the trimming
 * and escaping steps tested alone and again through parse_ini, where their order matters. The
 * read_text_file tests run the whole chain on fixtures or on files in a temporary folder of their
 * own.
 */
#include "mirn/vfs/ini.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vfs_test_util.hpp"

namespace mirn::vfs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Takes ints so that the UTF-16 tables can list zero bytes and bytes above 0x7F as plain numbers.
std::string decode(std::initializer_list<int> bytes) {
  std::vector<std::uint8_t> v;
  for (int b : bytes) v.push_back(static_cast<std::uint8_t>(b));
  return decode_text_bytes(v);
}

std::string decode(std::string_view bytes) {
  return decode_text_bytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(DecodeTextBytes, Utf16WithMarks) {
  struct Case {
    std::initializer_list<int> bytes;
    std::string text;
  };
  // The two-byte mark picks the byte order and is dropped; a second FF FE later on is text,
  // U+FEFF. An unpaired surrogate costs one U+FFFD and the unit after it is still read: D800 D800
  // DC00 gives U+FFFD, then U+10000. For the pair D83D DE00, 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600.
  const Case cases[] = {
      {{0xFF, 0xFE, 0x61, 0x00, 0x3D, 0x00, 0x31, 0x00}, "a=1"},
      {{0xFE, 0xFF, 0x00, 0x61, 0x00, 0x3D, 0x00, 0x31}, "a=1"},
      {{0xFF, 0xFE, 0x61, 0x00, 0x3D, 0x00, 0x31, 0x00, 0x42}, "a=1"},  // odd final byte
      {{0xFE, 0xFF, 0x00, 0x61, 0x00, 0x3D, 0x00, 0x31, 0x42}, "a=1"},
      {{0xFF, 0xFE}, ""},
      {{0xFF, 0xFE, 0x41}, ""},
      {{0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}, "\uFFFDA"},     // high, then not a low
      {{0xFF, 0xFE, 0x00, 0xDC}, "\uFFFD"},                  // lone low
      {{0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "\U0001F600"},  // pair
      {{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\U0001F600"},  // pair, big-endian
      {{0xFF, 0xFE, 0x41, 0x00, 0x3D, 0xD8}, "A\uFFFD"},     // high at the end
      {{0xFF, 0xFE, 0x00, 0xD8, 0x00, 0xD8, 0x00, 0xDC}, "\uFFFD\U00010000"},
      {{0xFF, 0xFE, 0xE9, 0x00, 0xAC, 0x20, 0xFF, 0xFE}, "\u00E9\u20AC\uFEFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes), c.text) << c.text;
  }
}

TEST(DecodeTextBytes, Utf8WithReplacement) {
  struct Case {
    std::string_view bytes;
    std::string text;
  };
  // Literals are split where a hex escape meets a letter such as "a", which would otherwise be
  // read as part of the escape. The long mixed case divides as E1 80, E2, F0 91 92, F1 BF and 41:
  // four truncated sequences, then "A". The last case passes its length, since a view made from
  // the bare literal would stop at the NUL.
  const Case cases[] = {
      {"", ""},
      {"a", "a"},
      {"\xFF", "\uFFFD"},  // one byte: UTF-8
      {"\xFE", "\uFFFD"},
      {"\xFE\x61",
       "\uFFFD"
       "a"},  // FE without FF is no mark
      {"caf\xC3\xA9", "caf\u00E9"},
      {"\xEF\xBB\xBF"
       "a=1",
       "\xEF\xBB\xBF"
       "a=1"},  // the mark stays here
      {"\xF0\x9F\x98\x80", "\U0001F600"},
      // Maximal subparts: a truncated sequence is one replacement.
      {"\xE2\x82"
       "a",
       "\uFFFD"
       "a"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xF0\x9F"
       "\xF0\x9F\x98\x80",
       "\uFFFD\U0001F600"},
      // Bytes that can never start or continue here: one replacement each.
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF5\x80", "\uFFFD\uFFFD"},
      {"\x80\xBF", "\uFFFD\uFFFD"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41",
       "\uFFFD\uFFFD\uFFFD\uFFFD"
       "A"},
      {std::string_view("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes), c.text);
  }
}

TEST(DecodeTextBytes, FilesMadeByIconv) {
  // The emoji lies above U+FFFF, so the UTF-16 files must hold it as a surrogate pair.
  const IniFile want{{{"skin", "Caf\u00E9 \U0001F3AE"}, {"fontsize", "14"}, {"textspeed", "0"}}};
  for (const char* name :
       {"ini_utf16le_bom.ini", "ini_utf16be_bom.ini", "ini_utf16be_odd.ini", "ini_utf8_bom.ini"}) {
    auto ini = read_text_file(fs::path(MIRN_FIXTURES) / name);
    ASSERT_TRUE(ini) << name << ": " << ini.error().message();
    EXPECT_EQ(*ini, want) << name;
  }
}

TEST(ParseIni, LinesCommentsAndRepeatedKeys) {
  // CR LF, LF and a lone CR all end lines; blank lines, lines without '=' and comments go.
  const IniFile ini = parse_ini("a=1\r\na=2\nb\r#c=3\n  d = x=y  \n\n\r\n");
  // The repeated "a" keeps its first place but takes the last value, and "d" is split at its first
  // '='. "#c=3" is dropped as a comment only because the lone CR ends the line of "b"; otherwise
  // "b\r#c" would become a key.
  const IniFile want{{{"a", "2"}, {"d", "x=y"}}};
  EXPECT_EQ(ini, want);
}

TEST(ParseIni, Table) {
  struct Case {
    std::string_view text;
    IniFile ini;
  };
  // The comment test comes before the key is trimmed, which is why "\v#a=1" yields the key "#a". A
  // '#' after a value belongs to the value, and ';' starts no comment. Values are unescaped after
  // trimming, so a tab written as \t survives at either end; "C:\\new" turns into "C:", a line
  // feed and "ew", while \d is no known escape and stays.
  const Case cases[] = {
      {"\xEF\xBB\xBFkey=v", {{{"key", "v"}}}},
      {"\xEF\xBB\xBF#key=v\nk=1", {{{"k", "1"}}}},
      {" \t  # text=1", {}},
      {"key=1 # note", {{{"key", "1 # note"}}}},
      {";key=1", {{{";key", "1"}}}},
      {"=v", {{{"", "v"}}}},
      {"k=", {{{"k", ""}}}},
      {"Key=1\nkey=2", {{{"Key", "1"}, {"key", "2"}}}},
      {"a=1\nb=2\na=3", {{{"a", "3"}, {"b", "2"}}}},
      {"\va=1", {{{"a", "1"}}}},  // only spaces and tabs lead to a comment test
      {"\v#a=1", {{{"#a", "1"}}}},
      {"a\\n=1", {{{"a\\n", "1"}}}},  // keys are not unescaped
      {"path=C:\\new", {{{"path", "C:\new"}}}},
      {"path=C:\\data", {{{"path", "C:\\data"}}}},
      {"a=x\\t", {{{"a", "x\t"}}}},  // trimmed, then unescaped
      {"a= \\t x \\t ", {{{"a", "\t x \t"}}}},
      {"a=\xC2\xA0x\xC2\xA0", {{{"a", "\xC2\xA0x\xC2\xA0"}}}},  // no-break space stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_ini(c.text), c.ini) << c.text;
  }
}

TEST(IniUnescape, Table) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Escapes are consumed from left to right in one pass: two backslashes and an "n" give a
  // backslash and an "n", not a line feed. Unknown escapes and a backslash at the very end are
  // kept, so three backslashes become two.
  const Case cases[] = {
      {"\\\\", "\\"},      {"\\n\\r\\t\\f", "\n\r\t\f"}, {"\\\"\\'", "\"'"},
      {"\\q", "\\q"},      {"end\\", "end\\"},           {"\\\\n", "\\n"},
      {"\\x\\n", "\\x\n"}, {"\\\\\\", "\\\\"},           {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini_unescape(c.text), c.want) << c.text;
  }
}

TEST(IniEscape, InvertsUnescape) {
  const std::string_view values[] = {
      "plain value", "C:\\new\\data", "a\nb=c",    "\tlead", "trail\f",        "cr\rlf\n",
      "end\\",       "\\n",           "\"quoted'", "",       "\xFF\xC3 bytes", "x\\ty",
  };
  // Only this direction holds for all text: "\\q" unescapes to itself, yet escaping it doubles the
  // backslash. Escaped text must hold no CR or LF, because parse_ini would end the line there and
  // lose the rest of the value.
  for (std::string_view v : values) {
    EXPECT_EQ(ini_unescape(ini_escape(v)), v) << v;
    EXPECT_EQ(ini_escape(v).find_first_of("\r\n"), std::string::npos) << v;
  }
  // Quotes are written as they are, although ini_unescape also accepts them with a backslash.
  EXPECT_EQ(ini_escape("plain value \"q\""), "plain value \"q\"");
  EXPECT_EQ(ini_escape("a\\b\nc\rd\te\ff"), "a\\\\b\\nc\\rd\\te\\ff");
}

TEST(IniInt, Table) {
  struct Case {
    std::string_view text;
    std::int32_t want;
  };
  // Reading stops at the first character that is no digit, so "0x10" gives 0 and "1.5" gives 1.
  // Text without leading digits also gives 0, which a caller can't tell from a real zero. Values
  // out of range clamp to the nearest 32-bit limit; 9223372036854775808 is one more than a signed
  // 64-bit integer holds, so clamping only after a 64-bit sum would be too late.
  const Case cases[] = {
      {"12px", 12},
      {" \t-7 \r\n", -7},
      {"1.5", 1},
      {"0x10", 0},
      {"abc", 0},
      {"+", 0},
      {"-", 0},
      {"", 0},
      {"+42", 42},
      {"- 5", 0},
      {"99999999999", 2147483647},
      {"-99999999999999999999", -2147483648},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648},
      {"2147483648", 2147483647},
      {"9223372036854775808", 2147483647},
      {"00012", 12},
      {"\xC2\xA0"
       "5",
       0},  // non-ASCII space is not trimmed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini_int(c.text), c.want) << c.text;
  }
}

TEST(IniTrim, OnlyAsciiBlanks) {
  EXPECT_EQ(ini_trim("\t\n\v\f\r x y \r\n"), "x y");
  // The bytes are a no-break space before the "x" and an ideographic space after it; both are
  // blank in Unicode but stay.
  EXPECT_EQ(ini_trim("\xC2\xA0x\xE3\x80\x80"), "\xC2\xA0x\xE3\x80\x80");
  EXPECT_EQ(ini_trim("   "), "");
}

TEST(IniLookups, ExactAndIgnoringCase) {
  const IniFile ini = parse_ini("Key=1\nkey=2\nother=3");
  EXPECT_EQ(ini_get(ini, "Key"), "1");
  EXPECT_EQ(ini_get(ini, "key"), "2");
  EXPECT_EQ(ini_get(ini, "KEY"), std::nullopt);
  // With several keys equal but for case, the last one wins, even over an earlier exact match:
  // "Key" finds 2 here, not 1.
  EXPECT_EQ(ini_get_ignore_case(ini, "Key"), "2");
  EXPECT_EQ(ini_get_ignore_case(ini, "KEY"), "2");
  EXPECT_EQ(ini_get_ignore_case(ini, "missing"), std::nullopt);
  // Non-ASCII letters must match exactly.
  const IniFile accented = parse_ini("\xC3\x89t\xC3\xA9=1");
  // Only the ASCII "t" may change case; in the next line the first letter is a small e acute
  // instead of the capital one, and the lookup fails.
  EXPECT_EQ(ini_get_ignore_case(accented, "\xC3\x89T\xC3\xA9"), "1");
  EXPECT_EQ(ini_get_ignore_case(accented, "\xC3\xA9t\xC3\xA9"), std::nullopt);
}

TEST(IniSet, ReplacesInPlaceOrAppends) {
  IniFile ini = parse_ini("a=1\nb=2");
  ini_set(ini, "a", "9");
  // Keys are matched exactly, so "B" leaves "b" alone and goes to the end.
  ini_set(ini, "B", "3");
  const IniFile want{{{"a", "9"}, {"b", "2"}, {"B", "3"}}};
  EXPECT_EQ(ini, want);
}

TEST(ParseIni, ManyDistinctKeysStayLinear) {
  std::string text;
  // Nothing is timed: a parser that scanned all earlier entries for each key would need about five
  // billion comparisons here and show up as a very slow test.
  for (int i = 0; i < 100000; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  text += "k7=last\n";
  const IniFile ini = parse_ini(text);
  ASSERT_EQ(ini.entries.size(), 100000u);
  // The late "k7" must update entry 7 in place, so the count stays at 100000 and "k99999" stays
  // last.
  EXPECT_EQ(ini.entries[7].value, "last");
  EXPECT_EQ(ini.entries.back().key, "k99999");
}

TEST(ReadTextFile, Failures) {
  TempDir dir;
  const fs::path missing = dir.path() / "missing.ini";
  auto r = read_text_file(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VfsErrorKind::Io);
  EXPECT_EQ(r.error().path, missing);
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);

  // Only the kind and the path are checked for a folder, not the error code.
  auto folder = read_text_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, VfsErrorKind::Io);
  EXPECT_EQ(folder.error().path, dir.path());
}

TEST(ReadTextFile, RefusesFifoWithoutBlocking) {
  TempDir dir;
  const fs::path fifo = dir.path() / "config.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = read_text_file(fifo);  // a blocking open would never return: no writer exists
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VfsErrorKind::Io);
  EXPECT_EQ(r.error().path, fifo);
  EXPECT_NE(r.error().message().find("not a regular file"), std::string::npos);

  // A device that never reports an end of file: reading until the end would not finish.
  auto dev = read_text_file("/dev/zero");
  ASSERT_FALSE(dev);
  EXPECT_EQ(dev.error().kind, VfsErrorKind::Io);
}

TEST(ReadTextFile, BoundedSize) {
  TempDir dir;
  const fs::path at_limit = dir.path() / "at_limit.ini";
  std::string text = "a=1\n";
  // The padding follows the line feed and forms one long comment line, so the file has exactly the
  // allowed size and still parses to the single entry "a".
  text.resize(kMaxSettingFileBytes, '#');
  write_file(at_limit, text);
  auto ok = read_text_file(at_limit);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ini_get(*ok, "a"), "1");

  const fs::path over = dir.path() / "over.ini";
  // The limit is inclusive: one byte more must fail as a whole rather than be cut to the part that
  // fits.
  text.push_back('#');
  write_file(over, text);
  auto big = read_text_file(over);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, VfsErrorKind::Io);
  EXPECT_EQ(big.error().code, std::errc::file_too_large);
  EXPECT_EQ(big.error().path, over);
}

}  // namespace
}  // namespace mirn::vfs
