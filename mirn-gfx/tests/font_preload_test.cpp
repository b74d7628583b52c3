// Fonts read ahead on a thread of their own draw exactly what fonts loaded on first use draw,
// and drawing a line typed out character by character asks the file system about font files
// once per file, not once per character.
#include "mirn/gfx/text/font_preload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/text/font_caches.hpp"
#include "mirn/gfx/text/font.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/gfx/text/text.hpp"
#include "text_fonts.hpp"

namespace mirn::gfx {
namespace {

using testing::FontRoot;
using testing::kNotoArabic;
using testing::kNotoCjk;
using testing::u8;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::string kArabic =
    u8(U"\u0627\u0644\u0639\u0631\u0628\u064A\u0629: \u0647\u0630\u0647 "
       U"\u0631\u0648\u0627\u064A\u0629 \u062A\u062C\u0631\u064A\u0628"
       U"\u064A\u0629 \u0642\u0635\u064A\u0631\u0629.");
const std::string kJapanese =
    u8(U"\u65E5\u672C\u8A9E\uFF1A\u3053\u308C\u306F\u30A8\u30F3\u30B8"
       U"\u30F3\u306E\u898B\u672C\u3067\u3059\u3002");

std::uint64_t chars(std::string_view text) {
  std::uint64_t n = 0;
  for (const char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

bool fonts_present() { return FontRoot::fonts_present() && std::filesystem::exists(kDejaVu); }

// A novel's chain: its own font as bytes, then the host's fallback files.
FontSet novel_chain() {
  FontSet set;
  EXPECT_TRUE(add_font_bytes(set, testing::read_file(kDejaVu)));
  for (const std::string* file : {&kDejaVu, &kNotoArabic, &kNotoCjk}) set.add_font_file(*file);
  return set;
}

// Nothing loaded: the next use of a font reads its file.
void forget_fonts() {
  clear_font_registry();
  clear_fallback_font_cache();
}

// Each line typed out character by character, every partial line drawn and laid out as a step
// would; the surface afterwards.
Surface type_out(FontSet& fonts, const std::vector<std::string>& lines) {
  Surface s = surface_new_filled(256, 40 * static_cast<std::uint32_t>(lines.size()), 0xFF000000);
  std::int32_t y = 2;
  for (const std::string& text : lines) {
    WrappedLine line;
    line.text = text;
    line.colour = 0xFFF0F0F0;
    const Rect clip{2, y, 250, 30};
    const std::uint64_t n = chars(text);
    for (std::uint64_t limit = 1; limit <= n; ++limit) {
      draw_text_line(s, clip, line, fonts, 12, true, limit);
      (void)layout_line_boxes(clip, line, fonts, 12, true, limit);
    }
    y += 40;
  }
  return s;
}

TEST(FontProbes, TypingOutAnArabicLineAsksOncePerFile) {
  MIRN_REQUIRE(fonts_present(), "Noto and DejaVu fonts");
  // Without system fonts the line cannot be shaped and is drawn glyph by glyph; with them it is
  // shaped with the device's Arabic font.
  for (const bool system_fonts : {false, true}) {
    FontRoot root(system_fonts);
    forget_fonts();
    FontSet fonts = novel_chain();
    WrappedLine line;
    line.text = kArabic;
    line.colour = 0xFFF0F0F0;
    Surface s = surface_new_filled(256, 40, 0xFF000000);
    const Rect clip{2, 2, 250, 30};
    const std::uint64_t before = detail::font_file_probes();
    draw_text_line(s, clip, line, fonts, 12, true, 1);
    const std::uint64_t first = detail::font_file_probes() - before;
    // At most each fallback candidate path and each file of the chain once.
    EXPECT_LE(first, 40u) << system_fonts;
    const std::uint64_t n = chars(kArabic);
    for (std::uint64_t limit = 2; limit <= n; ++limit) {
      draw_text_line(s, clip, line, fonts, 12, true, limit);
      (void)layout_line_boxes(clip, line, fonts, 12, true, limit);
    }
    EXPECT_EQ(detail::font_file_probes() - before, first) << system_fonts;
  }
}

TEST(FontProbes, RebuildingTheChainAsksAgain) {
  MIRN_REQUIRE(fonts_present(), "Noto and DejaVu fonts");
  FontRoot root(false);
  FontSet fonts = novel_chain();
  WrappedLine line;
  line.text = kArabic;
  Surface s = surface_new_filled(256, 40, 0xFF000000);
  draw_text_line(s, {2, 2, 250, 30}, line, fonts, 12, false, 0);
  std::uint64_t before = detail::font_file_probes();
  draw_text_line(s, {2, 2, 250, 30}, line, fonts, 12, false, 0);
  EXPECT_EQ(detail::font_file_probes(), before);
  // A file that appeared since is seen once the chain is built again.
  fonts.reset_lazy_entries();
  before = detail::font_file_probes();
  draw_text_line(s, {2, 2, 250, 30}, line, fonts, 12, false, 0);
  EXPECT_GT(detail::font_file_probes(), before);
}

TEST(FontPreload, DrawsWhatFontsLoadedOnFirstUseDraw) {
  MIRN_REQUIRE(fonts_present(), "Noto and DejaVu fonts");
  const std::vector<std::string> lines = {"Latin: The quick brown fox.", kJapanese, kArabic};
  for (const bool system_fonts : {false, true}) {
    FontRoot root(system_fonts);
    forget_fonts();
    FontSet lazy_fonts = novel_chain();
    const Surface lazy = type_out(lazy_fonts, lines);

    // Read ahead to the end before the first draw.
    forget_fonts();
    FontSet ahead_fonts = novel_chain();
    {
      const FontSet* sets[] = {&ahead_fonts};
      FontPreload preload(sets);
      preload.wait();
      const auto stats = detail::font_registry_stats();
      ASSERT_TRUE(stats);
      // The CJK collection was read ahead: asking for it finds it in the registry.
      ASSERT_TRUE(load_font_file(kNotoCjk));
      EXPECT_EQ(detail::font_registry_stats()->entries, stats->entries);
      const Surface ahead = type_out(ahead_fonts, lines);
      EXPECT_EQ(ahead.pixels, lazy.pixels) << system_fonts;
      // Nothing more was read: the fonts drawn with are the ones read ahead.
      EXPECT_EQ(detail::font_registry_stats()->entries, stats->entries);
    }

    // The first draw while the thread is reading: the step waits for the read it needs.
    forget_fonts();
    FontSet racing_fonts = novel_chain();
    const FontSet* sets[] = {&racing_fonts};
    FontPreload preload(sets);
    const Surface racing = type_out(racing_fonts, lines);
    EXPECT_EQ(racing.pixels, lazy.pixels) << system_fonts;
  }
}

TEST(FontPreload, EntriesLoadedAheadOnTheCallingThreadDrawTheSame) {
  MIRN_REQUIRE(fonts_present(), "Noto and DejaVu fonts");
  const std::vector<std::string> lines = {"Latin: The quick brown fox.", kJapanese, kArabic};
  for (const bool system_fonts : {false, true}) {
    FontRoot root(system_fonts);
    forget_fonts();
    FontSet lazy_fonts = novel_chain();
    const Surface lazy = type_out(lazy_fonts, lines);

    forget_fonts();
    FontSet ahead_fonts = novel_chain();
    load_entries_ahead(ahead_fonts);
    ready_glyph_index(ahead_fonts);
    EXPECT_EQ(ahead_fonts.glyph_cache_size(), 0u);
    // Every file of the chain is loaded: the CJK collection is found in the registry.
    const auto stats = detail::font_registry_stats();
    ASSERT_TRUE(stats);
    ASSERT_TRUE(load_font_file(kNotoCjk));
    EXPECT_EQ(detail::font_registry_stats()->entries, stats->entries);
    const Surface ahead = type_out(ahead_fonts, lines);
    EXPECT_EQ(ahead.pixels, lazy.pixels) << system_fonts;
    // A second call changes nothing.
    load_entries_ahead(ahead_fonts);
    ready_glyph_index(ahead_fonts);
    EXPECT_EQ(type_out(ahead_fonts, lines).pixels, lazy.pixels) << system_fonts;
  }
}

TEST(FontPreload, StopsWhenDestroyedDuringARead) {
  MIRN_REQUIRE(fonts_present(), "Noto and DejaVu fonts");
  FontRoot root(true);
  for (int round = 0; round < 8; ++round) {
    forget_fonts();
    FontSet fonts = novel_chain();
    const FontSet* sets[] = {&fonts, &fonts};
    auto preload = std::make_unique<FontPreload>(sets);
    if (round % 2 == 1) {
      // The set goes first: the thread works on what it copied.
      fonts = FontSet();
    }
    preload.reset();
  }
  // The caches are whole afterwards: a font is read and drawn as usual.
  FontSet fonts = novel_chain();
  EXPECT_TRUE(fonts.entry_font(3));
}

}  // namespace
}  // namespace mirn::gfx
