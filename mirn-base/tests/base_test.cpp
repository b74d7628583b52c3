/*
 * Checks small text, byte, integer and screen helpers against fixed inputs, then compares a row
 * set with a plain array of flags filled from the same generated spans. The UTF-8 and UTF-16 cases
 * share one rule: what cannot be decoded or encoded becomes U+FFFD, while trimming leaves broken
 * bytes as they are. The number cases share another: a result outside the target type lands on the
 * nearest limit instead of wrapping. No test leaves state for another, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mirn/base/bytes.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf16.hpp"
#include "mirn/base/utf8.hpp"

namespace mirn::base {
namespace {

std::vector<char32_t> forward(std::string_view s) {
  std::vector<char32_t> out;
  decode_utf8_all(s, out);
  return out;
}

TEST(Utf8, DecodesMaximalInvalidSubpartsAsOneReplacementEach) {
  struct Case {
    std::string in;
    std::vector<char32_t> want;
  };
  const Case cases[] = {
      {"", {}},
      {"a\xC3\xA9", {U'a', U'\u00E9'}},
      {"\xE3\x81\x82", {U'\u3042'}},
      {"\xF0\x9F\x98\x80", {U'\U0001F600'}},
      {"\xE3\x81"
       "A",
       {0xFFFD, U'A'}},                            // cut three-byte sequence: one U+FFFD
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},              // overlong lead bytes are never leads
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // surrogate: second byte out of range
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xF0\x9F\x98", {0xFFFD}},
      {"\x80", {0xFFFD}},
  };
  // PrintToString escapes the input, so a failing row shows its raw bytes even where they are not
  // valid UTF-8.
  for (const auto& c : cases) EXPECT_EQ(forward(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(Utf8, EncodesAndStepsBackwards) {
  std::string s;
  // The last two values have no UTF-8 form: a lone surrogate, and one past U+10FFFF. Each must
  // come out as EF BF BD, so the string stays valid.
  for (char32_t c :
       {U'a', U'\u00E9', U'\u3042', U'\U0001F600', char32_t{0xD800}, char32_t{0x110000}})
    append_utf8(s, c);
  EXPECT_EQ(s, "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(decode_utf8_back("ab\xE3\x81\x82"), (std::pair<char32_t, std::size_t>{U'\u3042', 3}));
  EXPECT_EQ(decode_utf8_back("a\x81"), (std::pair<char32_t, std::size_t>{0xFFFD, 1}));
  // The final 82 is a stray continuation byte after a complete character. Stepping back must take
  // just that byte, not the four together, or the valid U+3042 before it would be lost.
  EXPECT_EQ(decode_utf8_back("\xE3\x81\x82\x82"), (std::pair<char32_t, std::size_t>{0xFFFD, 1}));
  // Length 0 marks the empty input; a broken byte still gives length 1, so a loop stepping
  // backwards moves on.
  EXPECT_EQ(decode_utf8_back(""), (std::pair<char32_t, std::size_t>{0, 0}));
}

TEST(Utf8, ValidationAndCuts) {
  // EF BF BD is a genuine U+FFFD in the input, so validity cannot be judged by looking for U+FFFD
  // in decoded text.
  EXPECT_TRUE(is_valid_utf8("plain \xEF\xBF\xBD \xE3\x81\x82"));
  EXPECT_FALSE(is_valid_utf8("a\xE3\x81"));
  EXPECT_EQ(valid_utf8_prefix("ab\xFF"
                              "c"),
            2u);
  EXPECT_EQ(to_valid_utf8("a\xFF\xE3\x81"
                          "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  // Five bytes: 'a' at 0, U+3042 at 1 to 3, 'z' at 4. Limits 2 and 3 fall inside the character and
  // go back to 1, limit 4 is already a boundary, and 10 is held to the size.
  const std::string s = "a\xE3\x81\x82z";
  EXPECT_EQ(utf8_cut(s, 10), s.size());
  EXPECT_EQ(utf8_cut(s, 1), 1u);
  EXPECT_EQ(utf8_cut(s, 2), 1u);
  EXPECT_EQ(utf8_cut(s, 3), 1u);
  EXPECT_EQ(utf8_cut(s, 4), 4u);
}

TEST(UnicodeSpace, TheWhiteSpaceCharactersAndTrimming) {
  for (char32_t c :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
        U'\u2005', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  // U+200B, U+180E and U+FEFF show as nothing, yet lack the Unicode White_Space property, so
  // trimming must keep them.
  for (char32_t c : {U'\u200B', U'\u180E', U'\uFEFF', U'a', U'\u0008', U'\u001F', U'\u00AD'}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(trim_unicode_white_space("\u3000\u00A0 a  b \u2028\u205F\t"), "a  b");
  EXPECT_EQ(trim_unicode_white_space("\u200B x \u200B"), "\u200B x \u200B");
  // A lone byte 85 is not U+0085, whose UTF-8 form is C2 85, so trimming has to decode and not
  // compare single bytes.
  EXPECT_EQ(trim_unicode_white_space(" \x85x\xff "), "\x85x\xff");  // broken bytes stay
  EXPECT_EQ(trim_unicode_white_space(" \r\n "), "");
  EXPECT_EQ(trim_unicode_white_space(""), "");
}

TEST(UnicodeSpace, TrimsEachEndAlone) {
  EXPECT_EQ(trim_unicode_white_space_front("\u3000 a \u00A0"), "a \u00A0");
  EXPECT_EQ(trim_unicode_white_space_back("\u3000 a \u00A0"), "\u3000 a");
  // A broken sequence stops either end, however many bytes it has.
  EXPECT_EQ(trim_unicode_white_space_front(" \xE3\x80 x"), "\xE3\x80 x");
  EXPECT_EQ(trim_unicode_white_space_back("x \x80\x80\x80 "), "x \x80\x80\x80");
  // E2 80 80 is U+2000 and is trimmed; the F0 before it is a lead without its continuation bytes,
  // so it stops the trimming.
  EXPECT_EQ(trim_unicode_white_space_back("\xF0\xE2\x80\x80"), "\xF0");
}

TEST(Utf16, PairsSurrogatesAndTreatsAnOddByteAsAsked) {
  // The units are 0041, D83D, DE00, DC00, 0042 and a spare byte. D83D with DE00 gives 10000 + (3D
  // << 10) + 200 = 1F600 in hex; DC00 then has no high surrogate left to pair with and is
  // replaced.
  const std::uint8_t le[] = {'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 'B', 0, 'x'};
  std::string drop, repl;
  EXPECT_FALSE(append_utf16_as_utf8(drop, le, ByteOrder::Little, OddTrailingByte::Drop));
  EXPECT_EQ(drop,
            "A\xF0\x9F\x98\x80\xEF\xBF\xBD"
            "B");
  append_utf16_as_utf8(repl, le, ByteOrder::Little, OddTrailingByte::Replace);
  EXPECT_EQ(repl, drop + "\xEF\xBF\xBD");
  const std::uint8_t be[] = {0xD8, 0x3D, 0, 'A'};  // an unpaired high surrogate, then 'A' afresh
  std::string b;
  append_utf16_as_utf8(b, be, ByteOrder::Big, OddTrailingByte::Drop);
  EXPECT_EQ(b,
            "\xEF\xBF\xBD"
            "A");
}

TEST(Bytes, BoundedReadsInBothOrders) {
  const std::uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(read_le16(b, 0), 0x0201u);
  EXPECT_EQ(read_le32(b, 4), 0x08070605u);
  EXPECT_EQ(read_le64(b, 0), 0x0807060504030201ull);
  EXPECT_EQ(read_be16(b, 6), 0x0708u);
  EXPECT_EQ(read_be32(b, 0), 0x01020304u);
  EXPECT_FALSE(read_le32(b, 5).has_value());
  // SIZE_MAX + 2 wraps to 1, so a bounds check that adds the width to the offset would accept this
  // read.
  EXPECT_FALSE(read_le16(b, SIZE_MAX).has_value());
  EXPECT_FALSE(read_le64(b, 1).has_value());
}

TEST(Saturating, ClampsAtBothEnds) {
  EXPECT_EQ(sat_add<std::uint32_t>(UINT32_MAX - 1, 5), UINT32_MAX);
  EXPECT_EQ(sat_sub<std::uint64_t>(3, 5), 0u);
  EXPECT_EQ(sat_mul<std::uint64_t>(UINT64_MAX / 2, 3), UINT64_MAX);
  EXPECT_EQ(sat_add<std::int32_t>(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(sat_add<std::int32_t>(INT32_MAX, 1), INT32_MAX);
  std::uint8_t c = 254;
  sat_inc(c);
  sat_inc(c);
  EXPECT_EQ(c, 255);
  // The low 32 bits of 2^40 are zero, so a plain narrowing cast would give 0 here.
  EXPECT_EQ(clamp_cast<std::int32_t>(std::uint64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(clamp_cast<std::uint16_t>(-7), 0);
}

TEST(Saturating, FloatsConvertTowardZeroWithinTheRange) {
  struct Case {
    float in;
    std::int32_t out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // INT32_MAX has no exact float and rounds up to 2^31, so 2147483648.0f must already clamp. The
  // largest float below it, 2^31 - 128 = 2147483520, must pass unchanged.
  for (const Case& c : std::initializer_list<Case>{{2.9f, 2},
                                                   {-2.9f, -2},
                                                   {nan, 0},
                                                   {2147483648.0f, INT32_MAX},
                                                   {2147483520.0f, 2147483520},
                                                   {-2147483648.0f, INT32_MIN},
                                                   {inf, INT32_MAX},
                                                   {-inf, INT32_MIN}}) {
    EXPECT_EQ(clamp_i32(c.in), c.out) << c.in;
    // Every float converts to double exactly, so both calls must agree.
    EXPECT_EQ(clamp_cast<std::int32_t>(static_cast<double>(c.in)), c.out) << c.in;
  }
  EXPECT_EQ(clamp_cast<std::uint32_t>(-0.5), 0u);
  EXPECT_EQ(clamp_cast<std::uint32_t>(5e9), UINT32_MAX);
  EXPECT_EQ(clamp_i32(std::int64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(clamp_i32(-(std::int64_t{1} << 40)), INT32_MIN);
  EXPECT_EQ(clamp_i32(std::int64_t{-5}), -5);
}

TEST(ScreenGeometry, LayoutsJoinTheTwoScreens) {
  struct Case {
    std::int64_t word;
    LayoutMode layout;
    std::string_view name;
    FrameSize frame;
    std::optional<ScreenOrigin> bottom;
  };
  // 4294967297 is 2^32 + 1: cut to 32 bits it would read as 1 and select SideBySide, so the whole
  // word has to be compared before falling back to Stacked.
  const Case cases[] = {
      {0, LayoutMode::Stacked, "stacked", {256, 384}, ScreenOrigin{0, 192}},
      {1, LayoutMode::SideBySide, "side_by_side", {512, 192}, ScreenOrigin{256, 0}},
      {2, LayoutMode::TopOnly, "top_only", {256, 192}, std::nullopt},
      {-1, LayoutMode::Stacked, "stacked", {256, 384}, ScreenOrigin{0, 192}},
      {4294967297, LayoutMode::Stacked, "stacked", {256, 384}, ScreenOrigin{0, 192}},
  };
  for (const Case& c : cases) {
    const LayoutMode layout = layout_from_word(c.word);
    EXPECT_EQ(layout, c.layout) << c.word;
    EXPECT_EQ(layout_name(layout), c.name) << c.word;
    EXPECT_EQ(layout_frame_size(layout), c.frame) << c.word;
    EXPECT_EQ(bottom_screen_origin(layout), c.bottom) << c.word;
    // Unknown words do not round-trip: -1 becomes Stacked, whose word is 0.
    if (c.word >= 0 && c.word <= 2) {
      EXPECT_EQ(layout_word(layout), c.word);
    }
  }
  EXPECT_EQ(kToolbarFirstRow, 176);
  EXPECT_EQ(kTextAreaLastRow, 175);
  EXPECT_EQ(kTextAreaHeight + kToolbarHeight, kScreenHeight);
}

}  // namespace
}  // namespace mirn::base

namespace mirn::base {
namespace {

// Spans added in any order are all held; while they never made more runs than the set keeps,
// exactly those rows are held.
TEST(RowSet, HoldsEveryRowAddedAndOnlyThoseWhileTheSpansFit) {
  // The fixed seed makes each run draw the same spans, so a reported round and row can be
  // reproduced.
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // remainder is taken.
    return (seed >> 8) % below;
  };
  const auto runs_of = [](const std::array<bool, 400>& rows) {
    std::size_t runs = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // A run is counted at its first row, so touching spans such as [3, 5) and [5, 8) count as
      // one.
      if (rows[r] && (r == 0 || !rows[r - 1])) ++runs;
    }
    return runs;
  };
  for (int round = 0; round < 300; ++round) {
    RowSet set;
    std::array<bool, 400> added{};
    bool merged = false;
    const int adds = 1 + static_cast<int>(next(8));
    for (int i = 0; i < adds; ++i) {
      const std::uint32_t first = next(384);
      const RowSpan span{first, first + next(20)};
      set.add(span);
      for (std::uint32_t r = span.first; r < span.last; ++r) added[r] = true;
      // Checked after each add and never cleared: a later span may fill a gap and lower the count,
      // but rows the set took in when it joined spans may remain.
      merged = merged || runs_of(added) > RowSet::kSpans;
    }
    for (std::uint32_t r = 0; r < added.size(); ++r) {
      if (added[r] || !merged) {
        ASSERT_EQ(set.holds(r), added[r]) << "round " << round << " row " << r;
      }
    }
    // Compared with the set itself and not with the added rows, so the check also holds for rounds
    // in which spans were joined.
    const RowSet moved = set.shifted(10);
    for (std::uint32_t r = 0; r < added.size(); ++r) ASSERT_EQ(moved.holds(r + 10), set.holds(r));
  }
}

}  // namespace
}  // namespace mirn::base
