/*
 * Follows the translation overlay from text to pixels, for the dialogue pane and for the choice
 * list. Messages or options become overlay lines with text, colour, size and direction; these are
 * rendered, stacked so that their ink does not collide, and then drawn or exported as text blocks.
 * The early tests use an empty font set, whose built-in metrics make sizes and wrapping
 * predictable. The later ones need real fonts and compare the drawn pixels with the exported
 * boxes. Drawing and export take the same pane or list and the same translation record, so the two
 * results can be checked against each other.
 */
#include "mirn/session/overlay_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mirn/base/utf8.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "session_test_util.hpp"

namespace mirn::session {
namespace {

using testing::kDejaVuSans;
using testing::kNotoCjk;

// These paths serve both as members of the font set and as a translation record's custom font.
const std::string kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
const std::string kNotoNaskh = "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
const std::string kNotoDirs[] = {"/usr/share/fonts/truetype/noto",
                                 "/usr/share/fonts/opentype/noto"};

// Opaque colours with the alpha in the top byte. All three differ, so a test can tell from a
// line's colour whether it belongs to an older or the newest message, and any pixel other than kBg
// counts as ink.
constexpr std::uint32_t kBg = 0xFF402010;
constexpr std::uint32_t kText = 0xFFE0E0E0;
constexpr std::uint32_t kActive = 0xFF80FFFF;

// A pane over an empty font set: rows of the built-in metrics (line height size + 3).
TextPane pane_of(gfx::FontSet& fonts, std::uint8_t size, const std::vector<std::string>& texts) {
  // The pane keeps these colours, and the layout later takes them from it: kText for older
  // messages and kActive for the newest.
  TextPane pane = create_text_pane(fonts, size, 255, kBg, kText, kActive);
  for (const std::string& t : texts) append_text(pane, t, fonts);
  return pane;
}

// A record with the overlay shown and `dialogue` as its overlay file's dialogue section.
TranslationState overlay_state(const std::map<std::string, std::string>& dialogue,
                               TranslationMode mode = TranslationMode::Translated) {
  // Only the dialogue table is filled here. Speaker labels and choices are looked up in
  // strings_table, which tests fill themselves. A test that wants the overlay but no matching
  // translation passes an unrelated pair such as x and y.
  TranslationState s = new_translation_state();
  for (const auto& [k, v] : dialogue) s.dialogue_table.emplace(k, v);
  s.overlay_shown = true;
  s.mode = mode;
  return s;
}

std::vector<std::string> texts_of(const std::vector<OverlayLine>& lines) {
  std::vector<std::string> out;
  for (const OverlayLine& l : lines) out.push_back(l.text);
  return out;
}

// ---- building lines (no font needed: widths fall back to estimates) ----

TEST(OverlayLines, BlankMessagesInARowStopAtWhatThePaneCanShow) {
  gfx::FontSet fonts;  // built-in metrics: line height 12 + 3 = 15, so Q = 17 at size 14
  const TranslationState state = overlay_state({{"x", "y"}});
  struct Case {
    int blanks_before, blanks_after;
    std::size_t lines;
  } cases[] = {{10, 0, 10}, {11, 0, 11}, {12, 0, 11}, {12, 12, 11 + 1 + 11}};
  // Each run of blanks is capped on its own: eleven rows of 17 pixels make 187, more than the 170
  // a pane has to show. In the last case the text between the runs starts the count afresh, giving
  // 11 + 1 + 11 = 23.
  for (const Case& c : cases) {
    std::vector<std::string> texts(c.blanks_before, "");
    texts.push_back("Hi");
    texts.insert(texts.end(), c.blanks_after, "");
    // Without blanks after it, "Hi" is taken out again, so that the first three cases hold nothing
    // but blank messages.
    if (c.blanks_after == 0) texts.pop_back();
    TextPane pane = pane_of(fonts, 12, texts);
    ASSERT_EQ(pane.line_height, 15);
    // The arguments after the state are the overlay's font size, the width for wrapping and the
    // index of the newest message.
    const auto lines = build_pane_lines(pane, state, 14, 248, pane.messages.size() - 1);
    EXPECT_EQ(lines.size(), c.lines) << c.blanks_before << " " << c.blanks_after;
    for (const OverlayLine& l : lines) {
      if (l.text.empty()) {
        // A blank line is as high as a text line: the overlay size plus 3, which is 17 here and
        // more than the pane's own 15.
        EXPECT_EQ(l.line_height, 17);
      }
    }
  }
}

// The label is split from the message before the lookup, so "Hello" is found although the pane
// holds "Alice: Hello". The label then has a lookup of its own. The width of 2000 keeps every
// message on one line.
TEST(OverlayLines, SpeakerLabelIsTranslatedWhenKnownElseShownAsWritten) {
  gfx::FontSet fonts;
  TextPane pane = pane_of(fonts, 12, {"Alice: Hello", "Narration"});
  TranslationState state = overlay_state({{"Hello", "Bonjour"}});
  auto lines = build_pane_lines(pane, state, 12, 2000, 1);
  EXPECT_EQ(texts_of(lines), (std::vector<std::string>{"Alice: Bonjour", "Narration"}));
  EXPECT_TRUE(lines[0].translated);
  EXPECT_FALSE(lines[1].translated);
  EXPECT_EQ(lines[0].colour, kText);    // older message
  EXPECT_EQ(lines[1].colour, kActive);  // the newest
  EXPECT_TRUE(lines[1].newest);

  // Lines are built from the tables at each call, so a label added later takes effect without
  // touching the pane.
  state.strings_table.emplace("Alice", "Alicia");
  lines = build_pane_lines(pane, state, 12, 2000, 1);
  EXPECT_EQ(lines[0].text, "Alicia: Bonjour");
}

// In the pane a source line follows even when it equals its translation, as with "Hello". The
// choice list differs here and leaves such a repeat out.
TEST(OverlayLines, CompareShowsTheSourceUnderEveryTranslationInThePane) {
  gfx::FontSet fonts;
  TextPane pane = pane_of(fonts, 12, {"Hello", "Bob: Hi"});
  const TranslationState state =
      overlay_state({{"Hello", "Hello"}, {"Hi", "Salut"}}, TranslationMode::Compare);
  const auto lines = build_pane_lines(pane, state, 14, 2000, 1);
  ASSERT_EQ(texts_of(lines), (std::vector<std::string>{"Hello", "Hello", "Bob: Salut", "Bob: Hi"}));
  // The translation at the overlay size, the source one size smaller in the mixed colour.
  EXPECT_EQ(lines[0].font_size, 14);
  EXPECT_EQ(lines[0].line_height, 17);
  EXPECT_EQ(lines[1].font_size, 13);
  EXPECT_EQ(lines[1].line_height, 16);
  EXPECT_FALSE(lines[1].translated);
  // The source colour is mixed from the colour its message would have: kText for the older one and
  // kActive for the newest.
  EXPECT_EQ(lines[1].colour, mixed_source_colour(kBg, kText));
  EXPECT_EQ(lines[3].colour, mixed_source_colour(kBg, kActive));
  // Small sizes keep the source at 10 and the pane's row height as the least line height.
  const auto small = build_pane_lines(pane, state, 11, 2000, 1);
  // One size below 11 is 10, which is also the lower limit. Its height would be 10 + 3 = 13, so
  // the pane's row height of 15 takes over.
  EXPECT_EQ(small[1].font_size, 10);
  EXPECT_EQ(small[1].line_height, 15);
}

TEST(OverlayLines, MixedColourIsSevenTwoPercentTextOverBackground) {
  EXPECT_EQ(mixed_source_colour(0xFF000000, 0xFFFFFFFF), 0xFFB8B8B8u);  // (72 * 255 + 50) / 100
  EXPECT_EQ(mixed_source_colour(0x00FFFFFF, 0x00000000), 0xFF474747u);  // (28 * 255 + 50) / 100
  // Each channel is mixed by itself. For red, (72 * 64 + 28 * 16 + 50) / 100 = 51, which is 0x33.
  // The alpha of both inputs is ignored and the result is always opaque.
  EXPECT_EQ(mixed_source_colour(0x12102030, 0x34406080), 0xFF334e6au);
}

// The mixed text starts with Latin letters, so by itself it reads left to right. A right-to-left
// target language overrides that for translated lines only, and a region suffix as in he-IL must
// not hide the language.
TEST(OverlayLines, TargetLanguageTurnsMixedTranslationsRightToLeftOnly) {
  gfx::FontSet fonts;
  const std::string mixed = "OK \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";  // OK مرحبا
  TextPane pane = pane_of(fonts, 12, {"Hello", mixed});
  TranslationState state = overlay_state({{"Hello", mixed}});
  struct Case {
    const char* language;
    bool translated_rtl;
  } cases[] = {{"ar", true}, {"he-IL", true}, {"fr", false}, {nullptr, false}};
  for (const Case& c : cases) {
    state.target_language = c.language ? std::optional<std::string>(c.language) : std::nullopt;
    const auto lines = build_pane_lines(pane, state, 12, 2000, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rtl, c.translated_rtl) << (c.language ? c.language : "none");
    EXPECT_FALSE(lines[1].rtl);  // source text: its own paragraph direction only

    // The same rule has to hold for choices, which are laid out by a separate function: the
    // translated option turns and the untranslated one does not.
    ChoiceList list = create_choice_list(fonts, 12);
    set_choice_options(list, std::vector<std::string>{"Hello", mixed}, fonts, 12, kText);
    const auto options = layout_choice_overlay(list, {state, kBg, kText, kActive}, 12);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].rtl, c.translated_rtl);
    EXPECT_FALSE(options[1].rtl);
  }
}

TEST(OverlayLines, ChoiceCompareLeavesOutASourceEqualToItsTranslation) {
  gfx::FontSet fonts;
  ChoiceList list = create_choice_list(fonts, 12);
  // The spaces and line break around "No" must be gone before the lookup, or the entry "No" would
  // not be found.
  set_choice_options(list, std::vector<std::string>{"Yes", "  No\r\n", "Maybe"}, fonts, 12, kText);
  select_choice(list, 1);
  TranslationState state = overlay_state({}, TranslationMode::Compare);
  state.strings_table.emplace("Yes", "Yes");
  state.strings_table.emplace("No", "Non");
  const auto lines = layout_choice_overlay(list, {state, kBg, kText, kActive}, 12);
  // "Yes" gives one line because its source is the same text, "No" gives a translation and a
  // source, and "Maybe" has no translation: 1 + 2 + 1 = 4.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "Yes");
  EXPECT_TRUE(lines[0].translated);
  EXPECT_EQ(lines[1].text, "Non");
  EXPECT_EQ(lines[1].colour, kActive);
  EXPECT_EQ(lines[2].text, "No");  // the normalised source
  // first marks only the line that opens an option. The source line below it still carries the
  // option's index, which ties the two together.
  EXPECT_FALSE(lines[2].first);
  EXPECT_EQ(lines[2].option, 1u);
  EXPECT_EQ(lines[2].colour, mixed_source_colour(kBg, kActive));
  EXPECT_EQ(lines[2].font_size, 11);
  EXPECT_EQ(lines[3].text, "Maybe");
  EXPECT_TRUE(lines[3].first);
  EXPECT_FALSE(lines[3].translated);
  // Choice rows add 4 to the font size where pane rows add 3, and they too are never lower than
  // the list's own line height.
  EXPECT_EQ(lines[3].line_height, std::max(12 + 4, list.line_height));
}

// ---- stacking ----

RenderedLine rendered(std::int32_t line_height, std::optional<std::pair<int, int>> ink) {
  // Builds a line without any font. The pair holds the ink's offset from the pen and its height,
  // and without a pair the line is blank and has no bitmap.
  RenderedLine l;
  l.line.text = ink ? "x" : "";
  l.line.line_height = line_height;
  if (ink) {
    l.bitmap = gfx::ShapedBitmap{};
    l.bitmap->y_offset = ink->first;
    l.bitmap->height = static_cast<std::uint32_t>(ink->second);
  }
  return l;
}

TEST(OverlayStack, LinesStackBelowThePreviousInk) {
  const std::vector<RenderedLine> lines = {
      rendered(17, std::pair{-4, 10}),  // ink above the pen: pushed down to start at top + 2
      rendered(17, std::pair{2, 12}),   // plain line: pen = previous pen + 17
      rendered(17, std::pair{0, 25}),   // taller than its row
      rendered(17, std::nullopt),       // empty: no position, the pen moves on
      rendered(17, std::pair{-10, 12}),
  };
  // The stack starts at 100 with the first line. Blank lines keep their place in pen_y as an empty
  // optional, so its indexes still match the lines.
  const LineSpans spans = collect_line_spans(lines, 100, 0);
  // 1: pen 103, max(103, 101 + 1 + 4) = 106, ink bottom 106 - 4 + 10 = 112; next
  //    max(123, max(112, 121) + 1) = 123.
  // 2: max(123, 113 - 2) = 123, bottom 137; next max(140, 139) = 140.
  // 3: max(140, 138) = 140, bottom 165; next max(157, 166) = 166.
  // 4: pen 183, previous ink 182.
  // 5: max(183, 183 + 10) = 193, bottom 195.
  const std::vector<std::optional<std::int32_t>> want = {106, 123, 140, std::nullopt, 193};
  EXPECT_EQ(spans.pen_y, want);
  EXPECT_EQ(spans.max_ink_bottom, 195);

  // Starting at the third line begins again from the top, with no trace of the two lines skipped.
  // The result is indexed from the starting line and not from the whole list.
  const LineSpans from_third = collect_line_spans(lines, 100, 2);
  // 3: pen 103, bottom 128, next max(120, 129) = 129; 4: pen 146; 5: max(146, 156) = 156.
  EXPECT_EQ(from_third.pen_y, (std::vector<std::optional<std::int32_t>>{103, std::nullopt, 156}));
  EXPECT_EQ(from_third.max_ink_bottom, 158);
}

// ---- the pane's overlay layout ----

TEST(OverlayPane, TooTallNewestMessageShrinksToNineAndNoFurther) {
  // The newest message alone decides the font size. The layout starts from the pane's size,
  // limited to 11 to 20, and goes down only while that message is too tall.
  gfx::FontSet fonts;
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "word ";
  // The pair matches no message, so the overlay is in force while the text stays as written.
  const TranslationState state = overlay_state({{"unrelated", "x"}});
  TextPane pane = pane_of(fonts, 24, {"Older line", long_text});
  // Rows of 60 pixels: three lines of the newest message already pass the 170 available.
  pane.line_height = 60;
  EXPECT_EQ(layout_pane_overlay(pane, state).font_size, 9);
  const auto at_nine = build_pane_lines(pane, state, 9, 248, 1);
  // At size 9 the message still has more than three rows of 60 pixels, which exceeds the 170
  // available. The 9 is therefore a lower limit and not a size at which the text fits.
  EXPECT_GT(at_nine.size(), 3u);

  // A message that fits stays at the pane's size, clamped to 11..20.
  TextPane fits = pane_of(fonts, 24, {"A short line"});
  EXPECT_EQ(layout_pane_overlay(fits, state).font_size, 20);
  TextPane small = pane_of(fonts, 6, {"A short line"});
  EXPECT_EQ(layout_pane_overlay(small, state).font_size, 11);
}

// Without a record, or with one that is not in force, drawing and export must give the same result
// as the plain functions, pixel for pixel and block for block.
TEST(OverlayPane, NotInForceDrawsAndExportsThePlainPane) {
  gfx::FontSet fonts;
  TextPane pane = pane_of(fonts, 12, {"First line", "Second line"});
  TranslationState state = new_translation_state();
  state.overlay_shown = true;
  state.line_answers.emplace("First line", "Erste Zeile");  // answers alone: not in force
  ASSERT_FALSE(translation_overlay_in_force(&state));

  const TranslationState* records[] = {nullptr, &state};
  for (const TranslationState* s : records) {
    gfx::Surface a = gfx::surface_new_filled(256, 192, 0xFF000000);
    // The second surface is a copy made before any drawing, so a difference can only come from the
    // two draw calls.
    gfx::Surface b = a;
    draw_text_pane(pane, a, fonts, nullptr, s);
    draw_text_pane_plain(pane, b, fonts, nullptr);
    EXPECT_EQ(testing::first_difference(a, b), "");
    TextLayout la, lb;
    export_dialogue_layout(pane, fonts, s, la, 0, 192);
    export_dialogue_layout_plain(pane, fonts, lb, 0, 192);
    EXPECT_EQ(la.blocks, lb.blocks);
    // The plain export gives one block for each message. The overlay's export puts the whole pane
    // into a single block, so this count also shows which path ran.
    ASSERT_EQ(la.blocks.size(), 2u);
  }
}

TEST(OverlayPane, ScrolledBackTheWindowFollowsTheScrollAndTheScrollbarShows) {
  gfx::FontSet fonts;  // no font: nothing renders, the layout still places the window
  std::vector<std::string> texts;
  for (int i = 0; i < 30; ++i) texts.push_back("Line " + std::to_string(i));
  TextPane pane = pane_of(fonts, 12, texts);
  const TranslationState state = overlay_state({{"unrelated", "x"}});
  const std::uint64_t bottom = text_pane_bottom(pane);
  // The cases below use bottom / 2 and bottom - 1, which would fall together with 0 if the pane
  // could hardly scroll.
  ASSERT_GT(bottom, 1u);

  // 30 lines of 15 in 170 pixels: 11 fit; the window starts at round(19 x scroll / bottom).
  struct Case {
    std::uint64_t scroll;
    const char* first;
  } cases[] = {{0, "Line 0"}, {bottom / 2, "Line 9"}, {bottom - 1, "Line 18"}};
  for (const Case& c : cases) {
    pane.scroll = c.scroll;
    const PaneOverlayLayout layout = layout_pane_overlay(pane, state);
    EXPECT_TRUE(layout.scrolled);
    // While scrolled back, the text gives up 5 pixels on each side to the scrollbar, going from 4
    // to 9 on the left and from 252 to 247 on the right. The clip covers x 7 up to 249.
    EXPECT_EQ(layout.text_left, 9);
    EXPECT_EQ(layout.text_right, 247);
    EXPECT_EQ(layout.clip.x, 7);
    EXPECT_EQ(layout.clip.w, 242u);
    ASSERT_EQ(layout.window.size(), 11u);
    EXPECT_EQ(layout.window.front().line.text, c.first) << c.scroll;
  }
  pane.scroll = bottom;
  const PaneOverlayLayout at_bottom = layout_pane_overlay(pane, state);
  // At the bottom the pane counts as not scrolled, so the text gets its full width back and the
  // newest line is in the window.
  EXPECT_FALSE(at_bottom.scrolled);
  EXPECT_EQ(at_bottom.text_left, 4);
  EXPECT_EQ(at_bottom.window.back().line.text, "Line 29");

  // The scrollbar's bars on both edges, only while scrolled back.
  for (const std::uint64_t scroll : {std::uint64_t{0}, bottom}) {
    pane.scroll = scroll;
    gfx::Surface s = gfx::surface_new_filled(256, 192, 0xFF000000);
    draw_text_pane(pane, s, fonts, nullptr, &state);
    // Looks at row 100 in columns 1 and 254, just inside the two edges. At the bottom both must
    // show plain background.
    EXPECT_EQ(s.pixels[100 * 256 + 1] != kBg, scroll == 0);
    EXPECT_EQ(s.pixels[100 * 256 + 254] != kBg, scroll == 0);
  }
}

// ---- with real fonts ----

gfx::FontSet layout_fonts() {
  // Between them the three fonts cover the Latin, Japanese and Arabic text used below.
  gfx::FontSet fonts;
  fonts.add_font_file(kNotoSans);
  fonts.add_font_file(kNotoCjk);
  fonts.add_font_file(kNotoNaskh);
  return fonts;
}

// Takes the record by value and returns it, so that it can wrap overlay_state in one expression.
// The font directories are added on top of the custom font.
TranslationState font_state(TranslationState s, const std::string& custom_font) {
  s.fonts.custom_font = custom_font;
  for (const std::string& d : kNotoDirs) push_translation_font_dir(s, d);
  return s;
}

// The last line has no semicolon because the place of use supplies it. DejaVu is only used by the
// PNG test, but each test that uses this macro asks for it.
#define REQUIRE_LAYOUT_FONTS()    \
  MIRN_REQUIRE_FILES(kNotoSans);  \
  MIRN_REQUIRE_FILES(kNotoCjk);   \
  MIRN_REQUIRE_FILES(kNotoNaskh); \
  MIRN_REQUIRE_FILES(kDejaVuSans)

// Holds edges and not a width and height, so that a box can grow by taking the smaller left edge
// and the larger right edge.
struct Box {
  float x0, y0, x1, y1;
};

// The box around each run of clusters with one y (one drawn line), in order.
std::vector<Box> line_boxes(const TextBlock& block) {
  std::vector<Box> out;
  for (const Cluster& c : block.clusters) {
    // Comparing floats exactly works because the clusters of one drawn line are expected to carry
    // the same y. Any difference starts a new box.
    if (out.empty() || out.back().y0 != c.y) {
      out.push_back({c.x, c.y, c.x + c.w, c.y + c.h});
    } else {
      // Both edges are updated because clusters follow the text's order, which in a right-to-left
      // line moves to the left. The height is that of the line's first cluster.
      out.back().x0 = std::min(out.back().x0, c.x);
      out.back().x1 = std::max(out.back().x1, c.x + c.w);
    }
  }
  return out;
}

// Every ink pixel of the area lies in one of the boxes (widened by `slack`), and every box holds
// ink.
void expect_ink_inside_boxes(const gfx::Surface& s, gfx::Rect area, std::uint32_t background,
                             const std::vector<Box>& boxes, float y_offset, float slack) {
  std::vector<int> ink_per_box(boxes.size(), 0);
  int stray = 0;
  for (std::int64_t y = area.y; y < area.y + static_cast<std::int64_t>(area.h); ++y) {
    for (std::int64_t x = area.x; x < area.x + static_cast<std::int64_t>(area.w); ++x) {
      // Whatever is not exactly the background colour counts as ink, including the faint pixels at
      // the edges of glyphs.
      if (s.pixels[static_cast<std::size_t>(y * s.width + x)] == background) continue;
      // Tests the pixel's centre, moved by y_offset from the surface's coordinates to those of the
      // export. With an export at y 192, the pixel in row 10 is looked up at 202.5.
      const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + y_offset + 0.5f;
      bool inside = false;
      for (std::size_t k = 0; k < boxes.size(); ++k) {
        const Box& b = boxes[k];
        if (fx >= b.x0 - slack && fx <= b.x1 + slack && fy >= b.y0 - slack && fy <= b.y1 + slack) {
          ++ink_per_box[k];
          inside = true;
          // A pixel counts for the first box that holds it. Where widened boxes overlap, the
          // earlier line gets it.
          break;
        }
      }
      // Only the first five stray pixels are reported, since a misplaced line would otherwise give
      // hundreds of messages. One is enough to fail the test.
      if (!inside && ++stray <= 5) ADD_FAILURE() << "ink outside every box at " << x << "," << y;
    }
  }
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    // Asking for more than 20 pixels and not just one keeps a few pixels of a neighbouring line
    // from passing as this line's own ink.
    EXPECT_GT(ink_per_box[k], 20) << "box " << k << " at y " << boxes[k].y0;
  }
}

TEST(OverlayFonts, PaneBoxesFollowTheDrawnInk) {
  REQUIRE_LAYOUT_FONTS();
  gfx::FontSet fonts = layout_fonts();
  TextPane pane = pane_of(fonts, 13,
                          {"Kenji: Did you bring an umbrella?", "No. I thought it would clear up.",
                           "Kenji: Then we run."});
  const std::string arabic =
      "\xD9\x84\xD8\xA7. \xD8\xB8\xD9\x86\xD9\x86\xD8\xAA \xD8\xA3\xD9\x86\xD9\x87\xD8\xA7 "
      "\xD8\xB3\xD8\xAA\xD8\xB5\xD8\xAD\xD9\x88.";  // لا. ظننت أنها ستصحو.
  TranslationState state =
      font_state(overlay_state({{"Did you bring an umbrella?", "傘は持ってきた？"},
                                {"No. I thought it would clear up.", arabic},
                                {"Then we run.", "じゃあ、走ろう。"}},
                               TranslationMode::Compare),
                 kNotoSans);
  // The speaker's label goes into strings_table, while the sentences after it are in the dialogue
  // table.
  state.strings_table.emplace("Kenji", "健二");

  gfx::Surface surface = gfx::surface_new_filled(256, 192, 0xFF000000);
  draw_text_pane(pane, surface, fonts, nullptr, &state);
  TextLayout layout;
  export_dialogue_layout(pane, fonts, &state, layout, 0, 192);
  ASSERT_EQ(layout.blocks.size(), 1u);
  const TextBlock& block = layout.blocks[0];
  EXPECT_EQ(block.id, "dialogue-0");
  // One right-to-left line is enough to mark the whole block, although the lines around it run
  // left to right.
  EXPECT_EQ(block.writing_mode, WritingMode::Rtl);  // the Arabic line

  const PaneOverlayLayout overlay = layout_pane_overlay(pane, state);
  std::string joined;
  for (const DrawnOverlayLine& d : overlay.drawn) {
    // drawn lists only the lines that have a position, and its index points into window. The
    // exported text must be exactly these lines, with a line break between them.
    joined += (joined.empty() ? "" : "\n") + overlay.window[d.index].line.text;
  }
  EXPECT_EQ(block.text, joined);
  EXPECT_NE(block.text.find("健二: じゃあ、走ろう。"), std::string::npos);
  EXPECT_NE(block.text.find("Kenji: Then we run."), std::string::npos);

  const std::vector<Box> boxes = line_boxes(block);
  // One box for each drawn line lets the loop below pair them by index.
  ASSERT_EQ(boxes.size(), overlay.drawn.size());
  // The 192 repeats the vertical offset given to the export above. The two must agree, or all ink
  // would appear to lie outside the boxes.
  expect_ink_inside_boxes(surface, pane.rect, kBg, boxes, 192, 3);
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const RenderedLine& l = overlay.window[overlay.drawn[k].index];
    // Lines keep their order, never overlap, and right-to-left lines end at the text right.
    if (k > 0) {
      EXPECT_GE(boxes[k].y0, boxes[k - 1].y0 + 1);
    }
    // Left-to-right lines start at 4 and right-to-left lines end at 252, the text edges of a pane
    // that is not scrolled back.
    EXPECT_NEAR(l.line.rtl ? boxes[k].x1 : boxes[k].x0, l.line.rtl ? 252.0f : 4.0f, 0.01f)
        << l.line.text;
  }
  // Every cluster names one character of the text.
  for (const Cluster& c : block.clusters) {
    // start and end are byte positions. The range must be as long as the character decoded at
    // start, so no cluster splits or joins characters.
    const auto [ch, len] = base::decode_utf8(std::string_view(block.text).substr(c.start));
    EXPECT_EQ(c.end - c.start, len);
  }
}

TEST(OverlayFonts, InkTallerThanItsRowsPushesOlderLinesOutAtTheBottom) {
  REQUIRE_LAYOUT_FONTS();
  gfx::FontSet fonts = layout_fonts();
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back("\xC3\x89\xC3\x85 gjpq " + std::to_string(i));
  TextPane pane = pane_of(fonts, 11, texts);
  // Rows of 14 pixels (11 + 3): 12 lines sum to 168 and fit the 170 available, but the ink of
  // accented capitals and descenders is taller than a row.
  pane.line_height = 1;
  // With the pane's row height at 1, the size plus 3 alone sets the rows.
  const TranslationState state = font_state(overlay_state({{"unrelated", "x"}}), kNotoSans);
  const PaneOverlayLayout layout = layout_pane_overlay(pane, state);
  // The font size is chosen by the newest message, which fits easily. The overflow must therefore
  // be solved by dropping older lines and not by shrinking the text.
  ASSERT_EQ(layout.font_size, 11);
  ASSERT_FALSE(layout.window.empty());
  EXPECT_NE(layout.window.front().line.text, texts.front());  // older lines gave way
  EXPECT_EQ(layout.window.back().line.text, texts.back());
  ASSERT_EQ(layout.drawn.size(), layout.window.size());
  std::int64_t previous_bottom = 1;  // the first ink starts at 2 or lower
  for (const DrawnOverlayLine& d : layout.drawn) {
    const gfx::ShapedBitmap& b = *layout.window[d.index].bitmap;
    // The ink's top is the pen plus the bitmap's offset, and it must lie below the bottom of the
    // line before. Checking pens alone would miss tall glyphs that reach into their neighbours.
    EXPECT_GT(std::int64_t{d.pen_y} + b.y_offset, previous_bottom);
    previous_bottom = std::int64_t{d.pen_y} + b.y_offset + b.height;
  }
  EXPECT_LE(previous_bottom, 175);
}

TEST(OverlayFonts, ChoiceBoxesFollowTheDrawnInk) {
  REQUIRE_LAYOUT_FONTS();
  gfx::FontSet fonts = layout_fonts();
  ChoiceList list = create_choice_list(fonts, 12);
  set_choice_options(list,
                     std::vector<std::string>{"Run to the station",
                                              "Wait under the awning until the rain stops, "
                                              "however long it takes",
                                              "Call a taxi"},
                     fonts, 12, kText);
  // Selects the long option, which has no translation, so the active line is also the one that
  // wraps.
  select_choice(list, 1);
  TranslationState state = font_state(overlay_state({{"x", "y"}}), kNotoSans);
  state.strings_table.emplace("Run to the station", "駅まで走る");
  state.strings_table.emplace("Call a taxi",
                              "\xD8\xA7\xD8\xB7\xD9\x84\xD8\xA8 \xD8\xB3\xD9\x8A\xD8\xA7\xD8\xB1"
                              "\xD8\xA9 \xD8\xA3\xD8\xAC\xD8\xB1\xD8\xA9");  // اطلب سيارة أجرة

  gfx::Surface surface = gfx::surface_new_filled(256, 192, 0xFF000000);
  draw_choice_list(list, surface, fonts, kBg, kText, kActive, nullptr, &state);
  TextLayout layout;
  // Both offsets are 0, so the exported boxes and the pixels of the surface share one coordinate
  // system.
  export_choice_layout(list, fonts, &state, layout, 0, 0);
  ASSERT_EQ(layout.blocks.size(), 3u);
  EXPECT_EQ(layout.blocks[0].id, "choice-0");
  EXPECT_EQ(layout.blocks[0].text, "駅まで走る");
  EXPECT_EQ(layout.blocks[2].writing_mode, WritingMode::Rtl);
  // The second option wraps; its lines are joined with a space.
  EXPECT_EQ(line_boxes(layout.blocks[1]).size(), 2u);
  EXPECT_NE(layout.blocks[1].text.find("awning "), std::string::npos);

  // Drawn at the same size from the first option, the drawing's ink lies in the exported boxes
  // (further lines of an option are indented by 16 when drawn: widen by that).
  const ChoiceOverlayDrawing drawing =
      layout_choice_overlay_drawing(list, {state, kBg, kText, kActive});
  // These two are conditions for the comparison below. The export begins at the first option, so
  // its boxes match the drawing only while that has neither scrolled nor shrunk.
  ASSERT_EQ(drawing.start, 0u);
  ASSERT_EQ(drawing.font_size, 12);
  std::vector<Box> boxes;
  for (const TextBlock& b : layout.blocks) {
    for (Box box : line_boxes(b)) {
      box.x1 += 16;
      boxes.push_back(box);
    }
  }
  ASSERT_EQ(boxes.size(), drawing.drawn.size());
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    // An exported cluster's y is the line's pen position and not the top of its ink, so the two
    // can be compared directly.
    EXPECT_FLOAT_EQ(boxes[k].y0, static_cast<float>(drawing.drawn[k].pen_y));
  }
  // The cursor (left of x 20) is no text: look right of it.
  expect_ink_inside_boxes(surface, {18, 0, 238, 176}, kBg, boxes, 0, 3);
}

TEST(OverlayChoice, ExportStartsAtTheFirstOptionWhileTheDrawingScrolls) {
  gfx::FontSet fonts;
  ChoiceList list = create_choice_list(fonts, 24);
  std::vector<std::string> options;
  for (int i = 0; i < 20; ++i) options.push_back("Option number " + std::to_string(i));
  set_choice_options(list, options, fonts, 24, kText);
  // The last of twenty options is selected and has to be visible, which forces the drawing to
  // start further down the list.
  select_choice(list, 19);
  const TranslationState state = overlay_state({{"x", "y"}});

  const ChoiceOverlayDrawing drawing =
      layout_choice_overlay_drawing(list, {state, kBg, kText, kActive});
  // The drawing shrinks its text to make room, while the export keeps the size at 20, as the row
  // height of 20 + 4 below shows.
  EXPECT_LE(drawing.font_size, 18);
  EXPECT_GT(drawing.start, 0u);

  TextLayout layout;
  export_choice_layout(list, fonts, &state, layout, 256, 0);
  ASSERT_FALSE(layout.blocks.empty());
  EXPECT_EQ(layout.blocks[0].id, "choice-0");
  const float l = static_cast<float>(std::max(20 + 4, list.line_height));
  EXPECT_FLOAT_EQ(layout.blocks[0].clusters[0].y, 3.0f);
  // 256 is the horizontal offset given to the export, and 20 is where the option text starts,
  // right of the cursor.
  EXPECT_FLOAT_EQ(layout.blocks[0].clusters[0].x, 256.0f + 20.0f);
  EXPECT_FLOAT_EQ(layout.blocks[0].clusters[0].h, l);
  // Options stop once the pen passes the list: 176 - 6 + 3 = 173.
  const Cluster& last = layout.blocks.back().clusters.front();
  // The last exported option starts above the limit, and the next one would start at or below it.
  // Together the two checks pin the exact place where the export stops.
  EXPECT_LT(last.y, 173.0f);
  EXPECT_GE(last.y + l, 173.0f);
}

// ---- renders for people to look at ----

void write_png(const gfx::Surface& s, const std::string& name) {
  // A failed ASSERT leaves only this helper, so the calling test goes on to its next case.
  auto png = gfx::encode_png(s);
  ASSERT_TRUE(png);
  const std::string path = std::string(MIRN_BUILD_DIR) + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  EXPECT_TRUE(out.good()) << path;
}

// One picture: the pane with its lines and dialogue table on top, and the choice list with its
// options below. strings holds translations for options and speaker labels.
struct RenderCase {
  const char* file;
  std::string custom_font;
  std::optional<std::string> language;
  TranslationMode mode;
  std::vector<std::string> lines;
  std::map<std::string, std::string> dialogue;
  std::vector<std::string> options;
  std::map<std::string, std::string> strings;
};

TEST(OverlayFonts, PaneAndChoicesWithTranslationsToPng) {
  REQUIRE_LAYOUT_FONTS();
  // The Japanese and Arabic cases name a custom font that lacks the target script, so those glyphs
  // have to come from another font. The Latin and Arabic cases leave one option untranslated, to
  // show it next to translated ones.
  const RenderCase cases[] = {
      {"overlay_latin.png",
       kNotoCjk,
       "en",
       TranslationMode::Compare,
       {"雨は朝から止まなかった。", "愛子: 傘を持ってくるべきだったね。",
        "健二: だから言ったじゃない。"},
       {{"雨は朝から止まなかった。", "The rain had not stopped since morning."},
        {"傘を持ってくるべきだったね。", "We should have brought an umbrella."},
        {"だから言ったじゃない。", "I told you so."},
        {"愛子", "Aiko"}},
       {"駅まで走る", "雨が止むまで待つ", "タクシーを呼ぶ"},
       {{"駅まで走る", "Run to the station"},
        {"雨が止むまで待つ", "Wait until the rain stops"},
        {"健二", "Kenji"}}},
      {"overlay_japanese.png",
       kDejaVuSans,
       "ja",
       TranslationMode::Translated,
       {"The rain had not stopped since morning.", "Aiko: We should have brought an umbrella.",
        "Kenji: I told you so. The forecast said it would pour all day long."},
       {{"The rain had not stopped since morning.", "雨は朝から止まなかった。"},
        {"We should have brought an umbrella.", "傘を持ってくるべきだったね。"},
        {"I told you so. The forecast said it would pour all day long.",
         "だから言ったじゃない。予報では一日中土砂降りだって言ってたよ。"}},
       {"Run to the station", "Wait until the rain stops", "Call a taxi"},
       {{"Aiko", "愛子"},
        {"Kenji", "健二"},
        {"Run to the station", "駅まで走る"},
        {"Wait until the rain stops", "雨が止むまで待つ"},
        {"Call a taxi", "タクシーを呼ぶ"}}},
      {"overlay_arabic.png",
       kNotoSans,
       "ar",
       TranslationMode::Compare,
       {"The rain had not stopped since morning.", "Aiko: We should have brought an umbrella.",
        "Kenji: I told you so."},
       {{"The rain had not stopped since morning.",
         "\xD9\x84\xD9\x85 \xD9\x8A\xD8\xAA\xD9\x88\xD9\x82\xD9\x81 \xD8\xA7\xD9\x84\xD9\x85"
         "\xD8\xB7\xD8\xB1 \xD9\x85\xD9\x86\xD8\xB0 \xD8\xA7\xD9\x84\xD8\xB5\xD8\xA8\xD8\xA7"
         "\xD8\xAD."},
        {"We should have brought an umbrella.",
         "\xD9\x83\xD8\xA7\xD9\x86 \xD8\xB9\xD9\x84\xD9\x8A\xD9\x86\xD8\xA7 \xD8\xA3\xD9\x86 "
         "\xD9\x86\xD8\xAD\xD8\xB6\xD8\xB1 \xD9\x85\xD8\xB8\xD9\x84\xD8\xA9."},
        {"I told you so.", "\xD9\x82\xD9\x84\xD8\xAA \xD9\x84\xD9\x83 \xD8\xB0\xD9\x84\xD9\x83."}},
       {"Run to the station", "Wait until the rain stops", "Call a taxi"},
       {{"Aiko", "\xD8\xA2\xD9\x8A\xD9\x83\xD9\x88"},
        {"Kenji", "\xD9\x83\xD9\x86\xD8\xAC\xD9\x8A"},
        {"Run to the station",
         "\xD8\xA7\xD8\xB1\xD9\x83\xD8\xB6 \xD8\xA5\xD9\x84\xD9\x89 \xD8\xA7\xD9\x84\xD9\x85"
         "\xD8\xAD\xD8\xB7\xD8\xA9"},
        {"Call a taxi",
         "\xD8\xA7\xD8\xB7\xD9\x84\xD8\xA8 \xD8\xB3\xD9\x8A\xD8\xA7\xD8\xB1\xD8\xA9 \xD8\xA3"
         "\xD8\xAC\xD8\xB1\xD8\xA9"}}},
  };
  gfx::FontSet fonts = layout_fonts();
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.file);
    TextPane pane = pane_of(fonts, 12, c.lines);
    TranslationState state = font_state(overlay_state(c.dialogue, c.mode), c.custom_font);
    for (const auto& [k, v] : c.strings) state.strings_table.emplace(k, v);
    state.target_language = c.language;
    // The language is set twice because the two fields are separate: target_language decides the
    // direction of translated lines, and the locale belongs to the font settings.
    state.fonts.locale = c.language;

    gfx::Surface top = gfx::surface_new_filled(256, 192, 0xFF000000);
    draw_text_pane(pane, top, fonts, nullptr, &state);
    ChoiceList list = create_choice_list(fonts, 12);
    set_choice_options(list, c.options, fonts, 12, kText);
    select_choice(list, 1);
    gfx::Surface bottom = gfx::surface_new_filled(256, 192, 0xFF000000);
    draw_choice_list(list, bottom, fonts, kBg, kText, kActive, nullptr, &state);

    // Every drawn line has ink where the layout put it.
    const PaneOverlayLayout overlay = layout_pane_overlay(pane, state);
    // There can be more drawn lines than messages, since Compare adds source lines and long text
    // wraps. Fewer would mean that a message was pushed out.
    EXPECT_GE(overlay.drawn.size(), c.lines.size());
    TextLayout layout;
    export_dialogue_layout(pane, fonts, &state, layout, 0, 0);
    ASSERT_EQ(layout.blocks.size(), 1u);
    // The export above used offsets of 0, so no shift is needed here.
    expect_ink_inside_boxes(top, pane.rect, kBg, line_boxes(layout.blocks[0]), 0, 3);

    write_png(gfx::stack_surfaces_vertical(top, bottom), c.file);
  }
}

}  // namespace
}  // namespace mirn::session
