/*
 * Exercises the text decoders behind decode_text, decode_text_with_bom, decode_utf8_lossy,
 * valid_utf8_prefix_length and decode_script_text. Expected results come from three sources: fixed
 * byte tables, the reference files of an installed Debian package, and slow state machines that
 * read one byte at a time and are run beside the real decoders on seeded random input. Case tables
 * feed parameterized fixtures, which turn each input into bytes, decode it and mostly compare hex
 * dumps so that a failure can be read. The decode_script_text tests come last and lean on
 * decode_text, since they check which encoding was chosen by comparing with a direct decode in
 * that encoding.
 */
#include "mirn/script/text_decoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace mirn::script {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Writes three characters per byte, for example "E3 81 82 " for one kana. The trailing space is
// relied on by failure messages, which append the next word straight after the dump.
std::string hex_of(std::string_view s) {
  std::string out;
  // The loop variable has to be unsigned: 0xE3 shifted right by four gives index 14, the digit E,
  // while a signed char would give a negative index into the digit table.
  for (const unsigned char c : s) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  return out;
}

// Encodings are compared through these names in the script tests, so that a failure prints a word
// instead of a number. That only works while every enumerator has its own distinct text here; "?"
// is for values that match no case.
const char* name_of(TextEncoding e) {
  switch (e) {
    case TextEncoding::utf8:
      return "UTF-8";
    case TextEncoding::utf16le:
      return "UTF-16LE";
    case TextEncoding::utf16be:
      return "UTF-16BE";
    case TextEncoding::shift_jis:
      return "Shift_JIS";
    case TextEncoding::euc_kr:
      return "EUC-KR";
    case TextEncoding::windows_1251:
      return "windows-1251";
    case TextEncoding::gb18030:
      return "gb18030";
  }
  return "?";
}

// ---------------------------------------------------------------------------------------------
// WHATWG reference decodes shipped with Debian's librust-encoding-rs-dev.

std::optional<std::filesystem::path> reference_data_folder() {
  namespace fs = std::filesystem;
  const fs::path registry = "/usr/share/cargo/registry";
  std::error_code ec;
  std::vector<fs::path> hits;
  // With the error code passed in, a registry folder that cannot be opened gives an empty range
  // instead of an exception, so the function ends up returning nullopt and the calling test
  // reports the missing package.
  for (const auto& entry : fs::directory_iterator(registry, ec)) {
    const std::string name = entry.path().filename().string();
    // The name alone is not enough: a matching folder counts only if it also holds src/test_data.
    if (name.starts_with("encoding_rs-") && fs::is_directory(entry.path() / "src" / "test_data")) {
      hits.push_back(entry.path() / "src" / "test_data");
    }
  }
  if (hits.empty()) {
    return std::nullopt;
  }
  // Directory iteration has no specified order. Sorting makes the choice repeatable when several
  // folders match, and the last one in path order is used.
  std::ranges::sort(hits);
  return hits.back();
}

// A file that cannot be opened reads as an empty string, not as an error, which is why callers
// assert that the content is not empty. Binary mode keeps every byte as stored, which matters for
// input that is not text in the platform's own encoding.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ReferenceCase {
  // File name prefix: "euc_kr" leads to euc_kr_in.txt, euc_kr_in_ref.txt, euc_kr_out.txt and
  // euc_kr_out_ref.txt. It is also the suffix of the test name, so it may hold only letters,
  // digits and underscores.
  const char* stem;
  TextEncoding encoding;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so each overload must stay in the
// namespace of its case type. Without it a failing parameter is printed as raw object bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.stem; }

class ReferenceDecode : public testing::TestWithParam<ReferenceCase> {};

// Every lead/trail pair in the *_in files, decoded as the reference decoder does.
TEST_P(ReferenceDecode, AgreesWithEveryPairOfTheReferenceInput) {
  const auto folder = reference_data_folder();
  // Absent reference data fails the test instead of skipping it, so a machine without the package
  // cannot report success.
  ASSERT_TRUE(folder) << "librust-encoding-rs-dev is not installed (scripts/setup-deps)";
  const std::string stem = GetParam().stem;
  const std::string input = read_file(*folder / (stem + "_in.txt"));
  const std::string expected = read_file(*folder / (stem + "_in_ref.txt"));
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(expected.empty());

  const DecodedText got = decode_text(bytes_of(input), GetParam().encoding);
  // The texts are compared as a plain bool, because an equality assertion would print both whole
  // files on a mismatch. The loop below then finds the one line worth showing.
  if (got.text == expected) {
    return;
  }
  // Report the first differing line with its input bytes.
  std::size_t in_pos = 0;
  std::size_t got_pos = 0;
  std::size_t ref_pos = 0;
  // Input, result and reference advance by one line feed each per round. They stay in step because
  // 0x0A is not a valid trail byte in these three encodings: after a dangling lead it is read
  // again as itself, so each line feed in the input is expected to appear in the output.
  for (int line = 1;; ++line) {
    const std::size_t in_end = input.find('\n', in_pos);
    const std::size_t got_end = got.text.find('\n', got_pos);
    const std::size_t ref_end = expected.find('\n', ref_pos);
    // On the last line find returns npos, and taking the minimum with the size turns that into the
    // end of the text. The input side needs no such step, since substr cuts an oversized count by
    // itself.
    const std::string_view got_line(got.text.data() + got_pos,
                                    std::min(got_end, got.text.size()) - got_pos);
    const std::string_view ref_line(expected.data() + ref_pos,
                                    std::min(ref_end, expected.size()) - ref_pos);
    if (got_line != ref_line) {
      FAIL() << stem << " line " << line << " input "
             << hex_of(std::string_view(input).substr(in_pos, in_end - in_pos)) << "got "
             << hex_of(got_line) << "want " << hex_of(ref_line);
    }
    // Reached only when the lines so far agree although the whole texts differ, so one text has
    // run out before another. The check must come before the increments below: npos + 1 wraps to 0
    // and would start the comparison over from the beginning.
    if (in_end == std::string::npos || got_end == std::string::npos ||
        ref_end == std::string::npos) {
      FAIL() << stem << ": texts differ in length";
    }
    in_pos = in_end + 1;
    got_pos = got_end + 1;
    ref_pos = ref_end + 1;
  }
}

// The *_out_ref files are the reference encoder's output for *_out; decoding gives the text back.
TEST_P(ReferenceDecode, DecodesTheReferenceEncoderOutputBack) {
  const auto folder = reference_data_folder();
  ASSERT_TRUE(folder) << "librust-encoding-rs-dev is not installed (scripts/setup-deps)";
  const std::string stem = GetParam().stem;
  const std::string encoded = read_file(*folder / (stem + "_out_ref.txt"));
  const std::string text = read_file(*folder / (stem + "_out.txt"));
  ASSERT_FALSE(encoded.empty());
  const DecodedText got = decode_text(bytes_of(encoded), GetParam().encoding);
  // The encoder emits only sequences that have a mapping, so here even one replacement is a
  // decoder failure. The first test cannot ask for this, because its input runs through unmapped
  // pairs too.
  EXPECT_FALSE(got.had_errors);
  EXPECT_TRUE(got.text == text) << stem;
}

INSTANTIATE_TEST_SUITE_P(Whatwg, ReferenceDecode,
                         testing::Values(ReferenceCase{"shift_jis", TextEncoding::shift_jis},
                                         ReferenceCase{"euc_kr", TextEncoding::euc_kr},
                                         ReferenceCase{"gb18030", TextEncoding::gb18030}),
                         [](const auto& info) { return std::string(info.param.stem); });

// ---------------------------------------------------------------------------------------------
// Single decoders: the WHATWG rules around malformed input.

struct DecoderCase {
  TextEncoding encoding;
  std::string input;
  std::string expected;  // UTF-8
  // Checked separately from the text, because U+FFFD in the output does not prove an error: the
  // input may encode that character validly.
  bool had_errors;
};

void PrintTo(const DecoderCase& c, std::ostream* os) {
  *os << name_of(c.encoding) << " [" << hex_of(c.input) << "]";
}

class DecoderRules : public testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderRules, DecodesAsWhatwgSays) {
  const DecoderCase& c = GetParam();
  const DecodedText got = decode_text(bytes_of(c.input), c.encoding);
  EXPECT_EQ(hex_of(got.text), hex_of(c.expected));
  EXPECT_EQ(got.had_errors, c.had_errors);
}

// U+FFFD in UTF-8. Expected texts spell out one copy per error, so kFffd + kFffd asserts two
// separate replacements and not just that something went wrong.
const std::string kFffd = "\xEF\xBF\xBD";

// Some literals are split, as in "\x80" "A", because a hex escape swallows every hex digit that
// follows it and \x80A would be a single escape. As an example of counting, E0 wants A0 to BF
// next, so in E0 80 AF the lead fails alone and the two stray bytes fail one by one, giving three
// replacements.
INSTANTIATE_TEST_SUITE_P(
    Utf8, DecoderRules,
    testing::Values(
        DecoderCase{TextEncoding::utf8, "", "", false},
        DecoderCase{TextEncoding::utf8, "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80",
                    "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", false},
        // A truncated sequence is one maximal subpart.
        DecoderCase{TextEncoding::utf8, "\xE3\x81", kFffd, true},
        DecoderCase{TextEncoding::utf8,
                    "\xF0\x90\x80"
                    "A",
                    kFffd + "A", true},
        // Overlongs, surrogates and code points above U+10FFFF fail at their second byte.
        DecoderCase{TextEncoding::utf8, "\xC0\xAF", kFffd + kFffd, true},
        DecoderCase{TextEncoding::utf8, "\xE0\x80\xAF", kFffd + kFffd + kFffd, true},
        DecoderCase{TextEncoding::utf8, "\xED\xA0\x80", kFffd + kFffd + kFffd, true},
        DecoderCase{TextEncoding::utf8, "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, true},
        DecoderCase{TextEncoding::utf8, "\xF8\x88\x80\x80\x80",
                    kFffd + kFffd + kFffd + kFffd + kFffd, true},
        // The Unicode Standard's own example of maximal subparts (table 3-8).
        DecoderCase{TextEncoding::utf8,
                    "a\xF1\x80\x80\xE1\x80\xC2"
                    "b\x80"
                    "c\x80\xBF"
                    "d",
                    "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d", true}));

// Inputs holding a zero byte are built with an explicit length, since a string made from a bare
// literal stops at the first zero. The surrogate pair D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600, which is F0 9F 98 80 in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Utf16, DecoderRules,
    testing::Values(
        DecoderCase{TextEncoding::utf16le, std::string("A\0\x42\x30", 4), "A\xE3\x81\x82", false},
        DecoderCase{TextEncoding::utf16be, std::string("\0A\x30\x42", 4), "A\xE3\x81\x82", false},
        DecoderCase{TextEncoding::utf16le, std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80",
                    false},
        DecoderCase{TextEncoding::utf16be, std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80",
                    false},
        // An unpaired lead surrogate is an error and the unit after it is read afresh.
        DecoderCase{TextEncoding::utf16le, std::string("\x3D\xD8\x41\x00", 4), kFffd + "A", true},
        DecoderCase{TextEncoding::utf16le, std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6),
                    kFffd + "\xF0\x9F\x98\x80", true},
        DecoderCase{TextEncoding::utf16le, std::string("\x00\xDE", 2), kFffd, true},
        DecoderCase{TextEncoding::utf16le, "\x3D\xD8", kFffd, true},
        // An odd last byte, even after a pending lead surrogate, is one error.
        DecoderCase{TextEncoding::utf16le, std::string("A\0B", 3), "A" + kFffd, true},
        DecoderCase{TextEncoding::utf16be, "\xD8\x3D\x41", kFffd, true}));

// The user-defined rows start at F0 40, which maps to U+E000, and have 188 cells per lead byte. F9
// FC is the last cell of the tenth row, so it is number 10 * 188 - 1 = 1879 = 0x757 and gives
// U+E757. The final case has lead and trail in range but no character in the table, and its trail
// is ASCII, so @ survives.
INSTANTIATE_TEST_SUITE_P(
    ShiftJis, DecoderRules,
    testing::Values(
        DecoderCase{TextEncoding::shift_jis, "\x82\xA0\x93\xFA", "\xE3\x81\x82\xE6\x97\xA5", false},
        DecoderCase{TextEncoding::shift_jis, "\\~\x80", "\\~\xC2\x80", false},
        DecoderCase{TextEncoding::shift_jis, "\xB1\xDF", "\xEF\xBD\xB1\xEF\xBE\x9F", false},
        // User-defined rows map to the private use area.
        DecoderCase{TextEncoding::shift_jis, "\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9D\x97", false},
        DecoderCase{TextEncoding::shift_jis, "\x82", kFffd, true},
        // An ASCII trail byte is read again; any other bad trail byte is taken with its lead.
        DecoderCase{TextEncoding::shift_jis,
                    "\x82"
                    "A",
                    kFffd + "A", true},
        DecoderCase{TextEncoding::shift_jis,
                    "\x82\xFD"
                    "A",
                    kFffd + "A", true},
        DecoderCase{TextEncoding::shift_jis, "\xA0\xFD\xFE\xFF", kFffd + kFffd + kFffd + kFffd,
                    true},
        DecoderCase{TextEncoding::shift_jis, "\x85\x40", kFffd + "@", true}));

// The trail range reaches down into ASCII letters, so 81 41 is one syllable and not an error
// followed by A. C9 A1 is in range but unmapped, and its trail is not ASCII, so the pair costs one
// replacement. 80 and FF cannot start a pair and cost one each.
INSTANTIATE_TEST_SUITE_P(
    EucKr, DecoderRules,
    testing::Values(DecoderCase{TextEncoding::euc_kr,
                                "\xB0\xA1"
                                "a",
                                "\xEA\xB0\x80"
                                "a",
                                false},
                    DecoderCase{TextEncoding::euc_kr, "\x81\x41", "\xEA\xB0\x82", false},
                    DecoderCase{TextEncoding::euc_kr, "\xC9\xA1", kFffd, true},
                    DecoderCase{TextEncoding::euc_kr, "\x80\xFF", kFffd + kFffd, true},
                    DecoderCase{TextEncoding::euc_kr, "\xB0", kFffd, true},
                    DecoderCase{TextEncoding::euc_kr,
                                "\xB0"
                                "1",
                                kFffd + "1", true}));

// A four-byte sequence is a mixed-radix number with steps of 12600, 1260, 10 and 1 above 81 30 81
// 30. For 81 35 F4 37 that is 5 * 1260 + 115 * 10 + 7 = 7457. 84 31 A4 39 is 39419, the last
// before a gap, so A5 30 in its place fails; 90 30 81 30 is 189000, where U+10000 begins.
INSTANTIATE_TEST_SUITE_P(
    Gb18030, DecoderRules,
    testing::Values(
        DecoderCase{TextEncoding::gb18030, "\x80\x81\x40", "\xE2\x82\xAC\xE4\xB8\x82", false},
        DecoderCase{TextEncoding::gb18030, "\x81\x30\x81\x30", "\xC2\x80", false},
        DecoderCase{TextEncoding::gb18030, "\x84\x31\xA4\x39", "\xEF\xBF\xBF", false},
        DecoderCase{TextEncoding::gb18030, "\x90\x30\x81\x30", "\xF0\x90\x80\x80", false},
        DecoderCase{TextEncoding::gb18030, "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF", false},
        // The revision followed: A8 BC is U+1E3F and four-byte pointer 7457 is U+E7C7.
        DecoderCase{TextEncoding::gb18030, "\xA8\xBC", "\xE1\xB8\xBF", false},
        DecoderCase{TextEncoding::gb18030, "\x81\x35\xF4\x37", "\xEE\x9F\x87", false},
        DecoderCase{TextEncoding::gb18030, "\xE3\x32\x9A\x36", kFffd, true},
        DecoderCase{TextEncoding::gb18030, "\x84\x31\xA5\x30", kFffd, true},
        DecoderCase{TextEncoding::gb18030, "\xFF", kFffd, true},
        DecoderCase{TextEncoding::gb18030, "\x81", kFffd, true},
        DecoderCase{TextEncoding::gb18030, "\x81\x30", kFffd, true},
        DecoderCase{TextEncoding::gb18030, "\x81\x30\x81", kFffd, true},
        // After a bad third or fourth byte the bytes after the first are read again.
        DecoderCase{TextEncoding::gb18030,
                    "\x81\x30"
                    "A",
                    kFffd + "0A", true},
        DecoderCase{TextEncoding::gb18030,
                    "\x81\x30\x81"
                    "A",
                    kFffd + "0\xE4\xB8\x84", true},
        DecoderCase{TextEncoding::gb18030, "\x81\x7F", kFffd + "\x7F", true}));

// One byte is one character here, so nothing can be pending at the end of the input and no case
// expects an error.
INSTANTIATE_TEST_SUITE_P(
    Windows1251, DecoderRules,
    testing::Values(DecoderCase{TextEncoding::windows_1251, "\xCF\xF0\xE8\xE2\xE5\xF2 1",
                                "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 1", false},
                    DecoderCase{TextEncoding::windows_1251, "\x88\xA8\xB8\xB9",
                                "\xE2\x82\xAC\xD0\x81\xD1\x91\xE2\x84\x96", false},
                    // Undefined in the Windows code page; WHATWG passes it through.
                    DecoderCase{TextEncoding::windows_1251, "\x98", "\xC2\x98", false}));

// ---------------------------------------------------------------------------------------------
// Byte-order marks.

struct BomCase {
  std::string input;
  TextEncoding requested;
  std::string expected;
};

class BomDecode : public testing::TestWithParam<BomCase> {};

void PrintTo(const BomCase& c, std::ostream* os) {
  *os << name_of(c.requested) << " [" << hex_of(c.input) << "]";
}

TEST_P(BomDecode, MarkOverridesTheRequestedEncoding) {
  const DecodedText got = decode_text_with_bom(bytes_of(GetParam().input), GetParam().requested);
  EXPECT_EQ(hex_of(got.text), hex_of(GetParam().expected));
}

// In the marked cases the requested encoding differs from the one the mark names, so ignoring the
// mark would give other text. The half mark EF BB must instead come out as the two windows-1251
// characters for those bytes.
INSTANTIATE_TEST_SUITE_P(
    Marks, BomDecode,
    testing::Values(
        BomCase{"\xEF\xBB\xBF\xE3\x81\x82", TextEncoding::shift_jis, "\xE3\x81\x82"},
        BomCase{std::string("\xFF\xFE\x42\x30", 4), TextEncoding::gb18030, "\xE3\x81\x82"},
        BomCase{std::string("\xFE\xFF\x30\x42", 4), TextEncoding::euc_kr, "\xE3\x81\x82"},
        BomCase{"\xFF\xFE", TextEncoding::utf8, ""},
        // Only a whole mark counts.
        BomCase{"\xEF\xBB", TextEncoding::windows_1251, "\xD0\xBF\xC2\xBB"},
        BomCase{"\x82\xA0", TextEncoding::shift_jis, "\xE3\x81\x82"}));

// ---------------------------------------------------------------------------------------------
// UTF-8 check and lossy decode against a plain byte-at-a-time WHATWG UTF-8 decoder.

struct ReferenceUtf8 {
  std::string text;
  // Offset of the first byte of the first malformed sequence, not of the byte that revealed it;
  // equal to the input size when there is no error.
  std::size_t valid_prefix = 0;
};

// Keeps the number of continuation bytes needed and seen, and the range allowed for the next one.
// For ED A0 80 the lead lowers the upper bound to 9F, so A0 ends the sequence with an error at
// offset 0. A0 and 80 are then read as starts and fail too, which gives three replacements and a
// valid prefix of 0.
ReferenceUtf8 reference_utf8(const Bytes& in) {
  ReferenceUtf8 out;
  bool seen_error = false;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  std::size_t sequence_start = 0;
  auto emit_error = [&](std::size_t at) {
    out.text += kFffd;
    // Only the first error fixes the prefix length; later ones just add their replacement.
    if (!seen_error) {
      out.valid_prefix = at;
      seen_error = true;
    }
  };
  // Runs one step past the last byte so that a sequence still open at the end is reported, once,
  // at its start.
  for (std::size_t i = 0; i <= in.size(); ++i) {
    if (i == in.size()) {
      if (needed != 0) {
        emit_error(sequence_start);
      }
      break;
    }
    const unsigned b = in[i];
    if (needed == 0) {
      sequence_start = i;
      if (b < 0x80) {
        out.text += static_cast<char>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // After E0 a second byte below A0 would encode something under U+0800 that fits in two
        // bytes. After ED a second byte above 9F would reach the surrogates from U+D800 on.
        lower = b == 0xE0 ? 0xA0 : 0x80;
        upper = b == 0xED ? 0x9F : 0xBF;
        needed = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // F0 90 80 80 is U+10000, the smallest value that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the largest code point there is.
        lower = b == 0xF0 ? 0x90 : 0x80;
        upper = b == 0xF4 ? 0x8F : 0xBF;
        needed = 3;
      } else {
        emit_error(i);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The state goes back to its start values before the byte is read again, so that it is
      // judged as a first byte. E3 41 thus gives one replacement and then A.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      emit_error(sequence_start);
      --i;  // the byte is read again
      continue;
    }
    // Only the second byte of a sequence has a narrowed range, so any accepted continuation byte
    // restores the full 80 to BF.
    lower = 0x80;
    upper = 0xBF;
    if (++seen == needed) {
      // The output is UTF-8 as well, so a complete sequence is copied unchanged. Its bytes are
      // contiguous from sequence_start, because a bad byte would have ended it; needed leaves out
      // the lead, hence the extra one.
      out.text.append(reinterpret_cast<const char*>(in.data() + sequence_start),
                      static_cast<std::size_t>(needed) + 1);
      needed = seen = 0;
    }
  }
  if (!seen_error) {
    out.valid_prefix = in.size();
  }
  return out;
}

// The 40-byte ASCII runs put the interesting byte well inside the input: 40 + 2 + 40 = 82 for the
// valid text. In the last case the prefix ends after U+10FFFF at 4, because F4 90 starts nothing
// valid.
TEST(Utf8Check, ValidPrefixLengths) {
  const std::string ascii40(40, 'x');
  const struct {
    std::string input;
    std::size_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"ab\xFF", 2},
      {"\xFF", 0},
      {"\xE3\x81\x82\xE3\x81", 3},
      {ascii40 + "\xC3\xA9" + ascii40, 82},
      {ascii40.substr(0, 17) + "\x80" + ascii40, 17},
      {ascii40 + "\xED\xBF\xBF", 40},
      {"\xF4\x8F\xBF\xBF\xF4\x90", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8_prefix_length(bytes_of(c.input)), c.expected) << hex_of(c.input);
  }
}

TEST(Utf8Check, MatchesBytewiseDecoderOnRandomInput) {
  // The seed is fixed and numbers are reduced with %, not with a standard distribution, whose
  // results differ between libraries. A failing input therefore comes up again on every run.
  std::mt19937 rng(12345);
  // Bytes drawn mostly from the places where UTF-8 rules have edges.
  const std::uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                      0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                      0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 3000; ++round) {
    Bytes in(rng() % 48);
    for (auto& b : in) {
      const unsigned pick = rng() % 4;
      b = pick == 0 ? static_cast<std::uint8_t>('a' + rng() % 26)
                    : interesting[rng() % std::size(interesting)];
    }
    const ReferenceUtf8 want = reference_utf8(in);
    ASSERT_EQ(valid_utf8_prefix_length(in), want.valid_prefix)
        << hex_of({reinterpret_cast<const char*>(in.data()), in.size()});
    ASSERT_EQ(decode_utf8_lossy(in), want.text)
        << hex_of({reinterpret_cast<const char*>(in.data()), in.size()});
    const DecodedText via_decoder = decode_text(in, TextEncoding::utf8);
    ASSERT_EQ(via_decoder.text, want.text);
    // Ties the entry points together: the decoder must report errors exactly when the valid prefix
    // stops short of the whole input.
    ASSERT_EQ(via_decoder.had_errors, want.valid_prefix != in.size());
  }
}

// ---------------------------------------------------------------------------------------------
// The multi-byte decoders against byte-at-a-time state machines written as WHATWG states them
// (the index lookups go through decode_text of the one sequence), so the fast paths and the
// rereading of bytes after an error are checked on random input.

std::string encode_utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Three bytes are the most this helper writes, so it must not be given a code point above
    // U+FFFF. Its callers pass at most U+FF9F. For example U+FF71 becomes EF BD B1.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The decode of one complete sequence, or nothing when the index has no code point for it.
std::optional<std::string> lookup(TextEncoding encoding, Bytes sequence) {
  // The mapping comes from the decoder under test, so comparisons built on this check how bytes
  // are grouped and which are read again after an error. Whether a pair maps to the right
  // character is left to the reference files and the fixed cases.
  DecodedText d = decode_text(sequence, encoding);
  if (d.had_errors) {
    return std::nullopt;
  }
  return std::move(d.text);
}

// A nonzero lead means that half a pair is pending. For 82 41 the lookup finds nothing, the ASCII
// trail is put back, and the result is a replacement and then A. For 82 FD the trail is neither in
// range nor ASCII, so both bytes go into one replacement.
DecodedText reference_shift_jis(const Bytes& in) {
  DecodedText result;
  std::string& out = result.text;
  unsigned lead = 0;
  for (std::size_t i = 0;;) {
    if (i == in.size()) {
      if (lead != 0) {
        out += kFffd;
        result.had_errors = true;
      }
      return result;
    }
    const unsigned b = in[i++];
    if (lead != 0) {
      // Clears the pending lead before any way out of this branch; a trail that is put back must
      // be seen as the start of something new.
      const unsigned l = std::exchange(lead, 0);
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) {
        if (auto text = lookup(TextEncoding::shift_jis,
                               {static_cast<std::uint8_t>(l), static_cast<std::uint8_t>(b)})) {
          out += *text;
          continue;
        }
      }
      if (b < 0x80) {
        --i;
      }
      out += kFffd;
      result.had_errors = true;
    } else if (b <= 0x80) {
      // Byte 0x80 is included and becomes U+0080, which takes two bytes in UTF-8 (C2 80), so a
      // plain cast to char would not do.
      out += encode_utf8(b);
    } else if (b >= 0xA1 && b <= 0xDF) {
      // Half-width katakana lie in one run from A1 to U+FF61 onwards: B1 gives 0xFF61 + 0x10 =
      // U+FF71.
      out += encode_utf8(0xFF61 - 0xA1 + b);
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      lead = b;
    } else {
      out += kFffd;
      result.had_errors = true;
    }
  }
}

DecodedText reference_euc_kr(const Bytes& in) {
  DecodedText result;
  std::string& out = result.text;
  unsigned lead = 0;
  for (std::size_t i = 0;;) {
    if (i == in.size()) {
      if (lead != 0) {
        out += kFffd;
        result.had_errors = true;
      }
      return result;
    }
    const unsigned b = in[i++];
    if (lead != 0) {
      const unsigned l = std::exchange(lead, 0);
      // One unbroken range, unlike Shift_JIS with its hole at 7F. Trails inside it that have no
      // syllable are turned away by the lookup, and then take the same error path as trails
      // outside it.
      if (b >= 0x41 && b <= 0xFE) {
        if (auto text = lookup(TextEncoding::euc_kr,
                               {static_cast<std::uint8_t>(l), static_cast<std::uint8_t>(b)})) {
          out += *text;
          continue;
        }
      }
      if (b < 0x80) {
        --i;
      }
      out += kFffd;
      result.had_errors = true;
    } else if (b < 0x80) {
      // Unlike in the Shift_JIS machine, 0x80 is not accepted here and falls through to the error
      // branch, so a plain cast is enough.
      out += static_cast<char>(b);
    } else if (b >= 0x81 && b <= 0xFE) {
      lead = b;
    } else {
      out += kFffd;
      result.had_errors = true;
    }
  }
}

DecodedText reference_gb18030(const Bytes& in) {
  DecodedText result;
  std::string& out = result.text;
  unsigned first = 0;
  unsigned second = 0;
  unsigned third = 0;
  for (std::size_t i = 0;;) {
    if (i == in.size()) {
      // One, two or three pending bytes at the end of the input make a single replacement, so 81
      // 30 81 gives just one.
      if (first != 0 || second != 0 || third != 0) {
        out += kFffd;
        result.had_errors = true;
      }
      return result;
    }
    const unsigned b = in[i++];
    // The deepest state is tested first. A set third byte implies that first and second are set
    // too, so testing first any earlier would treat a fourth byte as a second one.
    if (third != 0) {
      if (b < 0x30 || b > 0x39) {
        // The index already points past the current byte, so stepping back three lands on the
        // second. 81 30 81 41 gives a replacement, then 0, then 81 41 as one character.
        i -= 3;  // second, third and this byte are read again
      } else if (auto text =
                     lookup(TextEncoding::gb18030,
                            {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second),
                             static_cast<std::uint8_t>(third), static_cast<std::uint8_t>(b)})) {
        out += *text;
        first = second = third = 0;
        continue;
      }
      // Also reached when the fourth byte is a digit but the sequence has no code point. The index
      // has not moved back in that case, so all four bytes are consumed by one replacement, as for
      // 84 31 A5 30.
      first = second = third = 0;
      out += kFffd;
      result.had_errors = true;
    } else if (second != 0) {
      if (b >= 0x81 && b <= 0xFE) {
        third = b;
        continue;
      }
      // Steps back to the second byte, a digit that now stands for itself: 81 30 41 gives a
      // replacement followed by 0A.
      i -= 2;
      first = second = 0;
      out += kFffd;
      result.had_errors = true;
    } else if (first != 0) {
      if (b >= 0x30 && b <= 0x39) {
        second = b;
        continue;
      }
      const unsigned lead = std::exchange(first, 0);
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
        if (auto text = lookup(TextEncoding::gb18030,
                               {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(b)})) {
          out += *text;
          continue;
        }
      }
      if (b < 0x80) {
        --i;
      }
      out += kFffd;
      result.had_errors = true;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
    } else if (b == 0x80) {
      out += "\xE2\x82\xAC";
    } else if (b != 0xFF) {
      // ASCII, 0x80 and 0xFF are ruled out by the neighbouring tests, which leaves exactly the
      // lead bytes 81 to FE.
      first = b;
    } else {
      out += kFffd;
      result.had_errors = true;
    }
  }
}

TEST(MultiByteDecoders, MatchByteAtATimeStateMachinesOnRandomInput) {
  std::mt19937 rng(777);
  const struct {
    TextEncoding encoding;
    DecodedText (*reference)(const Bytes&);
  } decoders[] = {{TextEncoding::shift_jis, reference_shift_jis},
                  {TextEncoding::euc_kr, reference_euc_kr},
                  {TextEncoding::gb18030, reference_gb18030}};
  // Leads, trails, digits, ASCII and the bytes that are never valid.
  const std::uint8_t interesting[] = {0x30, 0x31, 0x35, 0x39, 0x40, 0x41, 0x5C, 0x7E, 0x7F,
                                      0x80, 0x81, 0x82, 0x84, 0x88, 0x90, 0x9F, 0xA0, 0xA1,
                                      0xA8, 0xB0, 0xBC, 0xC8, 0xC9, 0xDF, 0xE0, 0xE3, 0xEF,
                                      0xF0, 0xF9, 0xFA, 0xFC, 0xFD, 0xFE, 0xFF, 0x0A, 0x20};
  for (const auto& d : decoders) {
    for (int round = 0; round < 2000; ++round) {
      Bytes in(rng() % 40);
      for (auto& b : in) {
        // About a third of the bytes are uniform, the cast keeping the low eight bits. The rest
        // come from the list, because uniform bytes alone would seldom line up into a four-byte
        // sequence or break one near its end.
        b = rng() % 3 == 0 ? static_cast<std::uint8_t>(rng())
                           : interesting[rng() % std::size(interesting)];
      }
      const DecodedText want = d.reference(in);
      const DecodedText got = decode_text(in, d.encoding);
      ASSERT_EQ(hex_of(got.text), hex_of(want.text))
          << name_of(d.encoding) << " input "
          << hex_of({reinterpret_cast<const char*>(in.data()), in.size()});
      ASSERT_EQ(got.had_errors, want.had_errors);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// decode_script_text.

struct ScriptCase {
  // Becomes the suffix of the test name, so it must be unique within the table and made of
  // letters, digits or underscores.
  const char* name;
  std::string input;
  std::string expected;
  TextEncoding encoding;
  // Compared as a whole: nullopt demands that no warning is given, and a string demands exactly
  // that wording.
  std::optional<std::string> warning;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ScriptDecode : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptDecode, ChoosesTheEncoding) {
  const ScriptCase& c = GetParam();
  const DecodedScript got = decode_script_text(bytes_of(c.input));
  EXPECT_EQ(hex_of(got.text), hex_of(c.expected));
  EXPECT_STREQ(name_of(got.encoding), name_of(c.encoding));
  EXPECT_EQ(got.warning, c.warning);
}

// Repeats the decoder's message word for word, so a change of wording has to be made in both
// places. The number is the offset of the first invalid byte.
std::string lossy_warning(std::size_t at) {
  return "Script contains invalid UTF-8 at byte " + std::to_string(at) + "; decoded lossily";
}

// Input that is valid UTF-8 stays UTF-8, and input that no test claims falls back to lossy UTF-8
// with a warning. In Utf16MarkWithBadTail the unit DC00 has no lead and the byte 42 has no
// partner, hence two replacements after A. In the last case none of the nine letters forms a UTF-8
// sequence with its neighbour, so each is replaced alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptDecode,
    testing::Values(
        ScriptCase{"Empty", "", "", TextEncoding::utf8, std::nullopt},
        ScriptCase{"Utf16LeMark", std::string("\xFF\xFE\x41\x00", 4), "A", TextEncoding::utf16le,
                   std::nullopt},
        ScriptCase{"Utf16BeMark", std::string("\xFE\xFF\x00\x41", 4), "A", TextEncoding::utf16be,
                   std::nullopt},
        // Every decode honours a mark, so one right after the UTF-16 mark is dropped as well.
        ScriptCase{"Utf16MarkTwice", std::string("\xFF\xFE\xFF\xFE\x41\x00", 6), "A",
                   TextEncoding::utf16le, std::nullopt},
        ScriptCase{"Utf16MarkThenUtf8Mark", "\xFF\xFE\xEF\xBB\xBF\x41", "A", TextEncoding::utf8,
                   std::nullopt},
        // After a UTF-8 mark the tests and the final decode honour a UTF-16 mark: test a sees
        // the kana of the UTF-16 text and accepts, and the mark decides the decoder.
        ScriptCase{"Utf8MarkThenUtf16Mark",
                   "\xEF\xBB\xBF\xFF\xFE\x53\x30\x93\x30\x6B\x30\x61\x30\x6F\x30",
                   "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF",
                   TextEncoding::utf16le, std::nullopt},
        ScriptCase{"Utf16MarkAlone", "\xFF\xFE", "", TextEncoding::utf16le, std::nullopt},
        // Replacements in UTF-16 are not reported.
        ScriptCase{"Utf16MarkWithBadTail", std::string("\xFF\xFE\x41\x00\x00\xDC\x42", 7),
                   "A" + kFffd + kFffd, TextEncoding::utf16le, std::nullopt},
        ScriptCase{"Utf8Mark", "\xEF\xBB\xBF\x41", "A", TextEncoding::utf8, std::nullopt},
        ScriptCase{"Utf8", "text \xE3\x81\x82\n", "text \xE3\x81\x82\n", TextEncoding::utf8,
                   std::nullopt},
        // UTF-16 without a mark holding only ASCII is valid UTF-8, zero bytes included.
        ScriptCase{"Utf16WithoutMark", std::string("g\0o\0", 4), std::string("g\0o\0", 4),
                   TextEncoding::utf8, std::nullopt},
        // The mark is removed before testing, so the placeholder does not count it.
        ScriptCase{"Utf8MarkThenInvalid", "\xEF\xBB\xBF\x41\x42\xFF", "AB" + kFffd,
                   TextEncoding::utf8, lossy_warning(2)},
        ScriptCase{"SingleFF", "\xFF", kFffd, TextEncoding::utf8, lossy_warning(0)},
        ScriptCase{"AsciiThenFF", "AB\xFF", "AB" + kFffd, TextEncoding::utf8, lossy_warning(2)},
        // Test a: こんにちは、世界
        ScriptCase{"ShiftJisKana",
                   "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x41\x90\xA2\x8A\x45",
                   "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x81"
                   "\xE4\xB8\x96\xE7\x95\x8C",
                   TextEncoding::shift_jis, std::nullopt},
        // Test b: 안녕하세요 (Y = 5, P = 5, F = 5, S = 0)
        ScriptCase{"EucKr", "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4",
                   "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94",
                   TextEncoding::euc_kr, std::nullopt},
        // Test c: Привет мир, как дела
        ScriptCase{
            "Windows1251",
            "\xCF\xF0\xE8\xE2\xE5\xF2\x20\xEC\xE8\xF0\x2C\x20\xEA\xE0\xEA\x20\xE4\xE5\xEB\xE0",
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, "
            "\xD0\xBA\xD0\xB0\xD0\xBA \xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0",
            TextEncoding::windows_1251, std::nullopt},
        // Three kanji in Shift_JIS lack kana for test a and are taken by test d as gb18030.
        ScriptCase{"KanjiGoToGb18030", "\x93\xFA\x96\x7B\x8C\xEA",
                   "\xE6\x93\x94\xE6\x9D\xAE\xE5\xB2\x85", TextEncoding::gb18030, std::nullopt},
        // Test e: two kanji that gb18030 reads as private-use characters.
        ScriptCase{"KanjiWithoutKana", "\xFA\xA1\xFA\xA2", "\xE5\xA5\x9B\xE5\xA5\x9D",
                   TextEncoding::shift_jis, std::nullopt},
        // Capital letters only fail test c (and every other test).
        ScriptCase{"CyrillicCapitalsOnly", "\xCF\xD0\xC8\xC2\xC5\xD2\x20\xCC\xC8\xD0",
                   kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + " " + kFffd + kFffd + kFffd,
                   TextEncoding::utf8, lossy_warning(0)}),
    [](const auto& info) { return std::string(info.param.name); });

// Shift_JIS lines long enough to reach past the sample.
std::string shift_jis_lines(std::size_t at_least) {
  // "say: こんにちは\n", 16 bytes, so the sample ends between characters.
  const std::string line = "say: \x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\n";
  std::string out;
  // Adds whole lines only, so the result may exceed the request by up to 15 bytes but never ends
  // inside a character.
  while (out.size() < at_least) {
    out += line;
  }
  return out;
}

TEST(ScriptDecodeSample, WholeInputIsDecodedWithTheEncodingTheSampleChose) {
  const std::string input = shift_jis_lines(100000);
  const DecodedScript got = decode_script_text(bytes_of(input));
  EXPECT_EQ(got.encoding, TextEncoding::shift_jis);
  EXPECT_FALSE(got.warning);
  EXPECT_TRUE(got.text == decode_text(bytes_of(input), TextEncoding::shift_jis).text);
  // The comparison above would also hold if both decodes were damaged in the same way; finding no
  // replacement character rules out that kind of damage.
  EXPECT_EQ(got.text.find(kFffd), std::string::npos);
}

TEST(ScriptDecodeSample, StatisticsLookOnlyAtTheFirst32768Bytes) {
  // The semicolons fill the sample exactly, so the kana behind them cannot sway the choice. The
  // UTF-8 check still covers the whole input and stops at the first kana byte, five characters
  // into the first line, at offset 32773.
  const std::string input = std::string(32768, ';') + shift_jis_lines(1000);
  const DecodedScript got = decode_script_text(bytes_of(input));
  EXPECT_EQ(got.encoding, TextEncoding::utf8);
  EXPECT_EQ(got.warning, lossy_warning(32768 + 5 /* "say: " */));
}

// A double-byte character cut by the sample limit is whole in the text, so it does not make the
// sample malformed; a character cut by the end of the input still does.
TEST(ScriptDecodeSample, CharacterCutBySampleLimitIsNotMalformed) {
  // Two-byte characters only (あ), so the character boundary is at even offsets.
  std::string kana;
  while (kana.size() < 40000) {
    kana += "\x82\xA0";
  }
  // The single x moves character n to bytes 2n - 1 and 2n, counted from zero. For n = 16384 the
  // lead is byte 32767, the last of the sample, and the trail is the first byte after it.
  const std::string cut = "x" + kana;  // the 16384th character straddles byte 32768
  const DecodedScript cut_result = decode_script_text(bytes_of(cut));
  EXPECT_EQ(cut_result.encoding, TextEncoding::shift_jis);
  EXPECT_FALSE(cut_result.warning);
  EXPECT_TRUE(cut_result.text == decode_text(bytes_of(cut), TextEncoding::shift_jis).text);

  // Its final lead byte really has no trail. The two inputs agree on every sampled byte, so the
  // decoder must take into account whether anything follows the sample.
  const std::string ends_cut = cut.substr(0, 32768);  // the same sample, nothing after it
  const DecodedScript ends_result = decode_script_text(bytes_of(ends_cut));
  EXPECT_NE(ends_result.encoding, TextEncoding::shift_jis);
  EXPECT_TRUE(ends_result.warning);

  // Counterpart without the x: the limit falls between two characters, so nothing is cut.
  const DecodedScript whole = decode_script_text(bytes_of(kana));
  EXPECT_EQ(whole.encoding, TextEncoding::shift_jis);
  EXPECT_FALSE(whole.warning);
}

// MIRN_FIXTURES has to be defined as a folder path when this is compiled.
std::string read_fixture(const char* name) {
  return read_file(std::filesystem::path(MIRN_FIXTURES) / name);
}

struct SceneCase {
  const char* name;
  const char* file;  // made by tools/make_script_fixtures.sh
  TextEncoding encoding;
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.file; }

class SampleLimitInScene : public testing::TestWithParam<SceneCase> {};

// A real scene repeated past the sample and shifted by blank lines: wherever the limit falls,
// between characters or inside a multi-byte one, the scene is read in its encoding.
TEST_P(SampleLimitInScene, EveryShiftIsReadInTheScenesEncoding) {
  const TextEncoding encoding = GetParam().encoding;
  const std::string scene = read_fixture(GetParam().file);
  ASSERT_FALSE(scene.empty());
  // The scene must decode without errors on its own. It then also ends on a character boundary, so
  // copies can be joined, and any error found in a sample below can only come from the cut.
  ASSERT_FALSE(decode_text(bytes_of(scene), encoding).had_errors);
  std::string repeated;
  while (repeated.size() < 40000) {
    repeated += scene;
  }
  int splits = 0;
  // Each added line feed is one byte and pushes the scene one byte further along, so the limit
  // falls at a different place in the text each time.
  for (std::size_t shift = 0; shift < 64; ++shift) {
    const Bytes input = bytes_of(std::string(shift, '\n') + repeated);
    // The repeated scene alone is at least 40000 bytes long, so this span stays within the input
    // and text always follows it.
    const std::span<const std::uint8_t> sample(input.data(), 32768);
    if (decode_text(sample, encoding).had_errors) {
      ++splits;  // byte 32767 is a lead byte, or (gb18030) inside a four-byte character
    }
    const DecodedScript got = decode_script_text(input);
    EXPECT_STREQ(name_of(got.encoding), name_of(encoding)) << "shift " << shift;
    EXPECT_FALSE(got.warning) << "shift " << shift;
    EXPECT_TRUE(got.text == decode_text(input, encoding).text) << "shift " << shift;
  }
  // Guards the test itself: if hardly any shift cut a character, the checks above would pass
  // without having tried the case they are meant for.
  EXPECT_GT(splits, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SampleLimitInScene,
    testing::Values(SceneCase{"ShiftJis", "scene_shift_jis.scr", TextEncoding::shift_jis},
                    SceneCase{"Gb18030", "scene_gb18030.scr", TextEncoding::gb18030}),
    [](const auto& info) { return std::string(info.param.name); });

// The two inputs differ only in the two spaces, so the changed result shows that the spaces decide
// it. In gb18030 the pair B4 DF reads as U+50AC and C7 D1 as U+8304, both ordinary hanzi, so the
// joined form decodes without an error there.
TEST(ScriptDecodeSample, KoreanTestAcceptsOneFrequentSyllableWhenSpacesFollowHangul) {
  // 닭닭 한 닭: four syllables, only 한 among the frequent ones, a space after a syllable.
  const std::string spaced = "\xB4\xDF\xB4\xDF \xC7\xD1 \xB4\xDF";
  EXPECT_EQ(decode_script_text(bytes_of(spaced)).encoding, TextEncoding::euc_kr);
  // Without the spaces test b fails and the same syllables read as hanzi in gb18030.
  const std::string joined = "\xB4\xDF\xB4\xDF\xC7\xD1\xB4\xDF";
  const DecodedScript got = decode_script_text(bytes_of(joined));
  EXPECT_EQ(got.encoding, TextEncoding::gb18030);
  EXPECT_EQ(got.text, "\xE5\x82\xAC\xE5\x82\xAC\xE8\x8C\x84\xE5\x82\xAC");
}

}  // namespace
}  // namespace mirn::script
