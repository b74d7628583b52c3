// Draws a text pane and a choice list with real fonts (DejaVu Sans, then Noto Sans CJK for the
// Japanese) into a PNG in the build folder, for people to look at.
#include <gtest/gtest.h>

#include <fstream>

#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/session/choice.hpp"
#include "mirn/session/text_pane.hpp"
#include "session_test_util.hpp"

namespace mirn::session {
namespace {

using testing::kDejaVuSans;
using testing::kNotoCjk;

// Seven lines of Latin, Japanese and mixed text, one with escape codes for colour, go through the
// pane, and four options through the choice list. Each is drawn on its own 256x192 surface, and
// the pane's font size and text colour are reused for the options. The test then asks only that
// the rows hold some ink, so judging the glyphs is left to whoever opens the picture. That picture
// is written last, after the ink checks, which do not stop the test when they fail.
TEST(Render, PaneAndChoiceListWithDebianFontsToPng) {
  MIRN_REQUIRE_FILES(kDejaVuSans);
  MIRN_REQUIRE_FILES(kNotoCjk);
  gfx::FontSet fonts;
  fonts.add_font_file(kDejaVuSans);
  fonts.add_font_file(kNotoCjk);

  // Five bits per component, so each runs from 0 to 31.
  const std::uint32_t bg = colour_from_rgb5({2, 3, 6});
  const std::uint32_t text = colour_from_rgb5({31, 31, 31});
  const std::uint32_t active = colour_from_rgb5({17, 22, 31});
  TextPane pane = create_text_pane(fonts, 12, 2, bg, text, active);
  const char* lines[] = {
      "The rain had not stopped since morning.",
      "Aiko: 傘を持ってくるべきだったね。",
      "\x1b[33;1mKenji\x1b[0m: I told you so. The forecast said it would pour all day long, "
      "and you never listen.",
      "【先生】：静かに。授業を始めます。",
      "Mixed: 東京 Tower, ５時 at Shibuya 駅 — see you there!",
      "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"
      "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。",
      "Aiko: Then let's run for it!",
  };
  for (const char* line : lines) append_text(pane, line, fonts);
  for (int i = 0; i < 20; ++i) tick_typewriter(pane);
  // Guards the subtraction below: with a bottom under 2 the scroll position would fall below zero.
  ASSERT_GE(text_pane_bottom(pane), 2u);
  pane.scroll = text_pane_bottom(pane) - 2;  // scrolled back: the scrollbar shows

  gfx::Surface bottom = gfx::surface_new_filled(256, 192, 0xFF000000);
  draw_text_pane_plain(pane, bottom, fonts, nullptr);

  ChoiceList list = create_choice_list(fonts, 12);
  const std::vector<std::string> options = {
      "Run to the station", "駅まで走る",
      "Wait under the awning until the rain stops, however long it takes", "Call a taxi"};
  set_choice_options(list, options, fonts, pane.font_size, pane.text_colour);
  select_choice(list, 2);
  gfx::Surface second = gfx::surface_new_filled(256, 192, 0xFF000000);
  draw_choice_list_plain(list, second, fonts, bg, text, active, nullptr);

  // Every visible pane row and every choice line has ink.
  auto ink_in_rows = [&](const gfx::Surface& s, std::int64_t top, std::int64_t h) {
    // Ink is a pixel that differs from bg, counted in columns 20 to 239. The index takes a row to
    // be 256 pixels wide, so pixel (20, 1) is 276, and the band from top to top + h must lie
    // inside the surface.
    int n = 0;
    for (std::int64_t y = top; y < top + h; ++y) {
      for (std::uint32_t x = 20; x < 240; ++x) n += s.pixels[y * 256 + x] != bg;
    }
    return n;
  };
  // k counts rows on the screen, while the text shown there is line scroll + k. With fewer lines
  // than rows, the smaller count ends the loop.
  for (std::uint64_t k = 0; k < std::min<std::uint64_t>(pane.rows, pane.lines.size()); ++k) {
    // An empty line draws no glyphs, so it is not asked for ink.
    if (pane.lines[pane.scroll + k].char_count == 0) continue;
    EXPECT_GT(ink_in_rows(bottom, k * pane.line_height, pane.line_height), 0) << "pane row " << k;
  }
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    EXPECT_GT(ink_in_rows(second, i * list.line_height, list.line_height), 0)
        << "choice line " << i;
  }

  const gfx::Surface both = gfx::stack_surfaces_vertical(bottom, second);
  auto png = gfx::encode_png(both);
  // Fatal, because png is dereferenced below.
  ASSERT_TRUE(png);
  const std::string path = std::string(MIRN_BUILD_DIR) + "/session_pane_and_choices.png";
  // Binary mode keeps newline bytes in the PNG from being translated on platforms that do so.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // Also false when the file could not be opened.
  EXPECT_TRUE(out.good()) << path;
}

}  // namespace
}  // namespace mirn::session
