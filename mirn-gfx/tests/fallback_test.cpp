/*
 * Checks how text is split into runs that each use one font, from the class of a character and the
 * candidate file names, through the font folders, down to the cache of loaded fonts. The fixture
 * fills a temporary folder with links to installed fonts and makes it the font root for the whole
 * process, so its tests share global state that is reset after each one. Tests of script classes
 * and glyph coverage need no root. The cache tests count entries and compare font pointers, so a
 * stray load before those checks would change their result.
 */
#include "mirn/gfx/text/fallback.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../src/memory_internal.hpp"
#include "../src/text/font_caches.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/memory.hpp"
#include "mirn/gfx/text/bidi.hpp"
#include "text_fonts.hpp"

namespace mirn::gfx {
namespace {

namespace fs = std::filesystem;

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

using testing::u8;

// A file that cannot be opened gives an empty vector and no error, so a caller must check for
// emptiness itself.
std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A device-like font root built from Debian's font files under their device names.
class FallbackFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    MIRN_REQUIRE(fs::exists(kCjk) && fs::exists(kDejaVu), "test fonts");
    // The process id keeps test processes that run side by side out of each other's folders.
    root_ = fs::temp_directory_path() / ("mirn-fonts-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id would make create_symlink fail on names
    // that already exist.
    fs::remove_all(root_);
    const fs::path sys = root_ / "system/fonts";
    fs::create_directories(sys);
    fs::create_directories(root_ / "product/fonts");
    const std::pair<const char*, const char*> links[] = {
        {"NotoNaskhArabic-Regular.ttf",
         "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf"},
        {"NotoSansHebrew-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf"},
        {"NotoSansDevanagari-Regular.ttf",
         "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
        {"NotoSansCJK-Regular.ttc", kCjk},
        {"Roboto-Regular.ttf",
         "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"},
        {"DroidSansFallback.ttf", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"},
    };
    // A link to a missing target could still be created, so the target is checked first. Tests
    // must not assume that every one of these fonts is present.
    for (const auto& [name, target] : links) {
      if (fs::exists(target)) fs::create_symlink(target, sys / name);
    }
    // A Thai font found only by its name in the folder listing.
    if (fs::exists("/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf")) {
      // The name matches neither Thai candidate, and its capitals and upper-case extension test
      // that the lookup by name ignores case.
      fs::create_symlink("/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
                         root_ / "product/fonts/MyTHAI-font.TTF");
    }
    // Two files the listing must leave out: one has another extension, the other is a bare ".ttf",
    // which std::filesystem treats as a name without an extension.
    std::ofstream(sys / "fonts.xml") << "<fonts/>";
    std::ofstream(sys / ".ttf") << "x";
    // The root is set once its folders are filled. A test that adds fonts for the listing to find
    // sets it again.
    detail::set_system_font_root(root_.string());
  }
  void TearDown() override {
    // Both settings belong to the process, so they would otherwise carry over into the next test.
    detail::set_low_memory_override(std::nullopt);
    detail::set_system_font_root("/");
    // The path stays empty until SetUp has named the folder, and then there is nothing to remove.
    if (!root_.empty()) fs::remove_all(root_);
  }
  fs::path root_;
};

TEST(FallbackScripts, ClassesAndCandidates) {
  using S = FallbackScript;
  // Besides plain letters this holds less obvious members: 0xFEFB is an Arabic presentation form,
  // 0x3131 a Hangul compatibility letter, and 0xFF21 a fullwidth Latin A that counts as Cjk while
  // 'a' is Default.
  const std::pair<char32_t, S> classes[] = {
      {0x0627, S::Arabic},  {0xFEFB, S::Arabic},  {0x05D0, S::Hebrew}, {0x0915, S::Devanagari},
      {0x0995, S::Bengali}, {0x0E01, S::Thai},    {0x0E81, S::Lao},    {0x0F40, S::Tibetan},
      {0x1000, S::Myanmar}, {0x1780, S::Khmer},   {0xAC00, S::Hangul}, {0x3131, S::Hangul},
      {0x6F22, S::Cjk},     {0x3042, S::Cjk},     {0xFF21, S::Cjk},    {'a', S::Default},
      {0x0D85, S::Sinhala}, {0x10000, S::Default}};
  for (const auto& [c, s] : classes)
    EXPECT_EQ(classify_fallback_script(c), s) << std::hex << static_cast<std::uint32_t>(c);

  using C = std::vector<FontCandidate>;
  // The locale picks the face within the one collection: 3 for zh-TW and zh_Hant, 2 for zh-cn, 0
  // for ja or no locale. Letter case and the choice of hyphen or underscore make no difference.
  EXPECT_EQ(list_fallback_candidates(S::Cjk, "zh-TW").front(),
            (FontCandidate{"NotoSansCJK-Regular.ttc", 3}));
  EXPECT_EQ(list_fallback_candidates(S::Cjk, "zh_Hant").front().face_index, 3u);
  EXPECT_EQ(list_fallback_candidates(S::Cjk, "ZH-cn").front().face_index, 2u);
  EXPECT_EQ(list_fallback_candidates(S::Cjk, "ja"),
            (C{{"NotoSansCJK-Regular.ttc", 0}, {"NotoSansCJKsc-Regular.otf", 0}}));
  EXPECT_EQ(list_fallback_candidates(S::Cjk, std::nullopt).front().face_index, 0u);
  // Hangul ignores the locale: zh-TW would give face 3 for Cjk, yet face 1 is expected here.
  EXPECT_EQ(list_fallback_candidates(S::Hangul, "zh-TW").front().face_index, 1u);
  // Comparing whole vectors fixes the order too, which is the order of preference.
  EXPECT_EQ(list_fallback_candidates(S::Thai, std::nullopt),
            (C{{"NotoSansThai-VF.ttf", 0}, {"NotoSansThai-Regular.ttf", 0}}));
  EXPECT_EQ(list_fallback_candidates(S::Default, std::nullopt).back().file_name,
            "DroidSansFallback.ttf");
  EXPECT_EQ(fallback_script_name(S::Hangul), "cjk");
}

TEST(FontCovers, GlyphZeroIsNeverCoverage) {
  const auto font = read_all(std::string(MIRN_FIXTURES) + "/fonts/glyph0.ttf");
  ASSERT_FALSE(font.empty());
  EXPECT_FALSE(font_covers(font, 0, 'A'));  // mapped to .notdef in both character maps
  EXPECT_TRUE(font_covers(font, 0, 'B'));
  EXPECT_FALSE(font_covers(font, 0, 'C'));
  EXPECT_FALSE(font_covers(font, 1, 'B'));  // no such face
  // These bytes start with a valid TrueType version, then claim 0x0909 tables and end, so the
  // refusal has to come from the length and not from the first four bytes.
  const std::uint8_t junk[] = {0, 1, 0, 0, 9, 9};
  EXPECT_FALSE(font_covers(junk, 0, 'B'));
}

TEST_F(FallbackFonts, SystemListIsFilteredAndSorted) {
  const auto& list = system_font_list();
  ASSERT_FALSE(list.empty());
  // Paths compare part by part, not as plain strings: "a/b" comes before "a-b" as a path, but
  // after it as a string because '-' sorts below '/'.
  EXPECT_TRUE(std::is_sorted(
      list.begin(), list.end(),
      [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); }));
  for (const std::string& p : list) {
    EXPECT_NE(fs::path(p).filename(), "fonts.xml");
    EXPECT_NE(fs::path(p).filename(), ".ttf");
  }
  if (fs::exists(root_ / "product/fonts/MyTHAI-font.TTF")) {
    EXPECT_NE(
        std::find(list.begin(), list.end(), (root_ / "product/fonts/MyTHAI-font.TTF").string()),
        list.end());
  }
}

TEST_F(FallbackFonts, RunsByScriptAndLocale) {
  FontFallbackConfig cfg;
  EXPECT_TRUE(split_font_runs("", cfg).empty());

  // The CJK face follows the locale; Hangul takes face 1.
  const std::pair<std::optional<std::string>, std::uint32_t> locales[] = {
      {"zh-TW", 3}, {"zh-CN", 2}, {"ja", 0}, {std::nullopt, 0}};
  // The same file serves each locale here, so only the face index shows that the locale was used.
  for (const auto& [locale, face] : locales) {
    cfg.locale = locale;
    const auto runs = split_font_runs(u8(U"\u6F22\u5B57"), cfg);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].font->face_index(), face) << locale.value_or("none");
    EXPECT_EQ(runs[0].text, u8(U"\u6F22\u5B57"));
  }
  cfg.locale = "zh-TW";
  const auto mixed = split_font_runs(u8(U"\u6F22\uD55C"), cfg);
  ASSERT_EQ(mixed.size(), 2u);  // same file, another face: a new run
  EXPECT_EQ(mixed[1].font->face_index(), 1u);

  // An Arabic word keeps a following space and ZWJ; a Latin word falls back to Roboto.
  cfg.locale.reset();
  // The space and the joiner belong to no script of their own; a split at either would give more
  // than two runs.
  const auto ar = split_font_runs(u8(U"\u0633\u0644\u0627\u0645 \u200Dabc"), cfg);
  ASSERT_EQ(ar.size(), 2u);
  EXPECT_EQ(ar[0].text, u8(U"\u0633\u0644\u0627\u0645 \u200D"));
  EXPECT_EQ(ar[1].text, "abc");

  // A Thai character is found through the folder listing by its file name.
  if (fs::exists(root_ / "product/fonts/MyTHAI-font.TTF")) {
    const auto th = split_font_runs(u8(U"\u0E01"), cfg);
    ASSERT_EQ(th.size(), 1u);
  }

  // Nothing covers a private-use character: dropped at the start, appended after a run.
  EXPECT_TRUE(split_font_runs(u8(U"\U000F0000"), cfg).empty());
  const auto tail = split_font_runs(u8(U"a\U000F0000"), cfg);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].text, u8(U"a\U000F0000"));
}

// The runs hold every character once, in order; a malformed sequence becomes U+FFFD.
TEST_F(FallbackFonts, RunsKeepEveryCharacter) {
  // In the second case the cut-off E3 81 becomes one U+FFFD and the lone FF another, while ED A0
  // 80, an encoded surrogate, becomes three because A0 may not follow ED.
  const std::pair<std::string, std::string> cases[] = {
      {u8(U"\u543E\u8F29\u306F\u732B abc, \u0633\u0644\u0627\u0645 e\u0301!"),
       u8(U"\u543E\u8F29\u306F\u732B abc, \u0633\u0644\u0627\u0645 e\u0301!")},
      {"a\xE3\x81 b\xFF c\xED\xA0\x80", u8(U"a\uFFFD b\uFFFD c\uFFFD\uFFFD\uFFFD")},
      {u8(U"\uD55C\uAE00 \u6F22\u5B57\u3002"), u8(U"\uD55C\uAE00 \u6F22\u5B57\u3002")},
  };
  for (const auto& [text, want] : cases) {
    std::string joined;
    // Joining the runs with nothing between them makes a lost, repeated or moved character show up
    // as a difference.
    for (const FontRun& run : split_font_runs(text, FontFallbackConfig{})) joined += run.text;
    EXPECT_EQ(joined, want) << text;
  }
}

TEST_F(FallbackFonts, ListedNamesMustBeValidUtf8) {
  const char* bengali = "/usr/share/fonts/truetype/noto/NotoSansBengali-Regular.ttf";
  MIRN_REQUIRE(fs::exists(bengali), "Bengali font");
  // The byte C0 never occurs in valid UTF-8. A lenient conversion would turn this name into that
  // of the second link, so the two must not be confused.
  const fs::path invalid = root_ / "product/fonts" /
                           "\xC0"
                           "bengali.ttf";  // sorts first
  const fs::path replacement = root_ / "product/fonts" /
                               "\xEF\xBF\xBD"
                               "bengali.ttf";  // U+FFFD
  fs::create_symlink(bengali, invalid);
  fs::create_symlink(bengali, replacement);
  // Setting the root again makes the two new links visible to the listing.
  detail::set_system_font_root(root_.string());
  const auto runs = split_font_runs(u8(U"\u0995"), FontFallbackConfig{});
  ASSERT_EQ(runs.size(), 1u);
  // Both links lead to the same font data, so only the shared object for a path and face tells
  // which one was chosen.
  EXPECT_EQ(runs[0].font, load_system_font(replacement.string(), 0));
}

TEST_F(FallbackFonts, CustomFontFirstAndMarksStay) {
  FontFallbackConfig cfg;
  cfg.custom_font = kDejaVu;
  // U+1AB0 is a combining mark, so it has to stay with the "w" before it instead of cutting the
  // word into several runs.
  const auto runs = split_font_runs(u8(U"Hello w\u1AB0orld"), cfg);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].font, load_system_font(kDejaVu, 0));  // one shared object per path and face
}

TEST_F(FallbackFonts, BrokenFileIsNotReadTwice) {
  const fs::path broken = root_ / "broken.ttf";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // load.
  std::ofstream(broken) << "not a font";
  FontFallbackConfig cfg;
  cfg.custom_font = broken.string();
  EXPECT_EQ(load_system_font(broken.string(), 0), nullptr);
  // A failed load takes up an entry as well, which is how the second attempt can be answered
  // without the file.
  EXPECT_EQ(detail::fallback_cache_stats()->entries, 1u);
  EXPECT_EQ(detail::fallback_cache_stats()->current_bytes, 0u);  // a failed load weighs nothing
  fs::copy_file(kDejaVu, broken, fs::copy_options::overwrite_existing);
  EXPECT_EQ(load_system_font(broken.string(), 0), nullptr);  // the failure is remembered
  // Clearing drops remembered failures along with fonts, so the next load reads the file that is
  // now valid.
  clear_fallback_font_cache();
  EXPECT_NE(load_system_font(broken.string(), 0), nullptr);
}

TEST_F(FallbackFonts, EvictionByCountAndBytes) {
  // Seventeen distinct paths: the least recently used goes.
  std::vector<std::string> paths;
  // This cache tells fonts apart by the path given: if links were resolved, all seventeen would
  // share one entry.
  for (int i = 0; i < 17; ++i) {
    paths.push_back((root_ / ("f" + std::to_string(i) + ".ttf")).string());
    fs::create_symlink(kDejaVu, paths.back());
  }
  // Holding the fonts keeps an evicted one alive, so its address cannot be reused and the pointer
  // comparison below stays meaningful.
  std::vector<LoadedFontRef> held;
  for (const auto& p : paths) {
    held.push_back(load_system_font(p, 0));
    ASSERT_NE(held.back(), nullptr);
  }
  EXPECT_EQ(detail::fallback_cache_stats()->entries, 16u);
  // Reloading the first path pushes out the second, not the last, so the order of these two checks
  // does no harm.
  EXPECT_NE(load_system_font(paths[0], 0), held[0]);    // evicted, loaded anew
  EXPECT_EQ(load_system_font(paths[16], 0), held[16]);  // still cached

  // With the low-memory budget of 16 MiB, a 10 MiB font then a 9 MiB one evicts the first.
  detail::set_system_font_root(root_.string());
  detail::set_low_memory_override(true);
  // Tables are found by offsets from the start of the file, so zeros added at the end change its
  // size but not the font.
  auto padded = [&](const char* name, std::uintmax_t size) {
    const fs::path p = root_ / name;
    fs::copy_file(kDejaVu, p);
    fs::resize_file(p, size);
    return p.string();
  };
  const std::string ten = padded("ten.ttf", 10u << 20);
  const std::string nine = padded("nine.ttf", 9u << 20);
  ASSERT_NE(load_system_font(ten, 0), nullptr);
  ASSERT_NE(load_system_font(nine, 0), nullptr);
  // 10 and 9 MiB make 19, over the budget of 16, so the older font goes. The padding counts
  // towards the weight.
  const auto stats = detail::fallback_cache_stats();
  EXPECT_EQ(stats->byte_budget, 0x1000000u);
  EXPECT_EQ(stats->entries, 1u);
  EXPECT_EQ(stats->current_bytes, 9u << 20);

  // A file above 64 MiB is never read.
  const fs::path huge = root_ / "huge.ttf";
  fs::copy_file(kDejaVu, huge);
  // One byte over the limit, to test the exact border.
  fs::resize_file(huge, (64u << 20) + 1);
  EXPECT_EQ(load_system_font(huge.string(), 0), nullptr);
}

}  // namespace
}  // namespace mirn::gfx
