/*
 * Runs the list a novel is picked from, and the about page reached from it. The input functions
 * change the state and return an answer for the caller to act on; nothing is launched or opened
 * here. The draw functions paint from that same state and its button rectangles, so what is seen
 * and what a touch hits agree. draw_novel_select also writes to the state: it loads icons and
 * thumbnails when they are first needed and keeps them index for index beside the novels. Where a
 * skin texture is absent, plain fills and outlines stand in.
 */
#include "mirn/app/novel_select.hpp"

#include <algorithm>
#include <string>

#include "mirn/app/buttons.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/gfx/text/text.hpp"
#include "mirn/gfx/text/wrap.hpp"
#include "mirn/vfs/paths.hpp"
#include "screen_util.hpp"

namespace mirn::app {

namespace {

using detail::draw_first_line;
using detail::inside;
using detail::kLowerScreenRect;
using detail::kScreenRect;
using detail::kWhite;
using session::InputState;

// Used both to place the rows and to turn a touch's y back into a row, so the two stay in step.
constexpr std::int32_t kRowHeight = 32;
// The list takes x 0 to 239; the 16 pixels from 240 on belong to the scroll bar.
constexpr std::int32_t kListWidth = 240;

// Novel select colours (0xAABBGGRR).
constexpr std::uint32_t kTopFill = 0xff281a14;
constexpr std::uint32_t kTitleColour = 0xffffb982;
constexpr std::uint32_t kThumbFill = 0xff3c2a22;
constexpr std::uint32_t kThumbOutline = 0xffb4876e;
constexpr std::uint32_t kBottomFill = 0xff1e1410;
constexpr std::uint32_t kEmptyColour = 0xff4242ff;
constexpr std::uint32_t kSelectedRow = 0xff804a34;
constexpr std::uint32_t kEvenRow = 0xff2a1e1a;
constexpr std::uint32_t kOddRow = 0xff241a16;
constexpr std::uint32_t kIconFill = 0xff62483c;
constexpr std::uint32_t kIconOutline = 0xffbe9682;
constexpr std::uint32_t kScrollTrack = 0xff2e221e;
constexpr std::uint32_t kScrollThumb = 0xffc89682;
constexpr std::uint32_t kButtonBar = 0xff30221c;
// About colours.
constexpr std::uint32_t kAboutFill = 0xff201410;
constexpr std::uint32_t kVersionColour = 0xffff8442;

constexpr std::string_view kNoNovelsText = "no novels found in /mirn/novels";
constexpr std::string_view kOriginalCredit = "The MIRN engine team";
constexpr std::string_view kAdditionalCredit = "MIRN engine contributors";

std::uint8_t clamp_size(std::uint8_t size, std::uint8_t lo, std::uint8_t hi) {
  return std::clamp(size, lo, hi);
}

// Moves the scroll no further than needed to bring the selection into the window: one row past its
// lower edge scrolls by one. The final clamp keeps the last window full, and gives 0 when all the
// novels fit. Call it after any change of selection.
void keep_selection_visible(NovelSelectState& s) {
  if (s.selection < s.scroll) {
    s.scroll = s.selection;
  } else if (s.selection >= s.scroll + kVisibleNovelRows) {
    s.scroll = s.selection - (kVisibleNovelRows - 1);
  }
  const std::size_t n = s.novels.size();
  s.scroll = std::min(s.scroll, n > kVisibleNovelRows ? n - kVisibleNovelRows : 0);
}

// Wraps `text` to 224 pixels and draws every line from the cursor down.
void draw_about_text(gfx::Surface& surface, gfx::FontSet& fonts, std::string_view text,
                     std::uint8_t size, std::uint32_t colour, std::int32_t& cursor) {
  const std::uint32_t h = gfx::measure_line_height(fonts, size);
  for (const gfx::WrappedLine& line : gfx::wrap_text(text, 224, fonts, size, colour)) {
    gfx::draw_text_line(surface, {16, cursor, 224, h}, line, fonts, size, false, 0);
    // The sum is made in 64 bits and clamped, so very long text cannot overflow the cursor. The
    // caller's cursor is left below the last line, where the next block starts.
    cursor = base::clamp_cast<std::int32_t>(std::int64_t{cursor} + h);
  }
}

// Loads a list image once: a failure is remembered and never retried.
const gfx::Surface* ensure_loaded(ListImage& slot, const std::optional<NovelImage>& image,
                                  std::string_view name) {
  // A novel with no image path is neither loaded nor marked as failed; it just gives null, and the
  // caller draws a placeholder.
  if (!slot.surface && !slot.failed && image) {
    slot.surface = load_list_image(image->path, name);
    slot.failed = !slot.surface;
  }
  // The pointer leads into the slot itself, so it must not be kept across a resize of the vector
  // holding the slot.
  return slot.surface ? &*slot.surface : nullptr;
}

// The thumb follows the selection, not the scroll, so it moves even when the list fits in one
// window.
void draw_scroll_bar(gfx::Surface& bottom, const NovelSelectState& s, const Skin& skin) {
  const std::size_t n = s.novels.size();
  auto thumb_offset = [&](std::size_t factor) -> std::int32_t {
    // Also keeps the division below from having a zero divisor.
    if (n <= 1) return 0;
    // Spreads the selection over `factor` pixels: with 5 novels and selection 2, a factor of 112
    // gives 2 * 112 / 4 = 56. The last novel gives the whole factor.
    return static_cast<std::int32_t>(std::min(s.selection, n - 1) * factor / (n - 1));
  };
  if (skin.select_tex) {
    const gfx::Surface& tex = *skin.select_tex;
    for (std::int32_t y = 0; y <= 144; y += 16) gfx::blit(bottom, tex, {0, 32, 16, 16}, 240, y);
    // The end pieces go over the first and last track tiles, so they must be drawn after the loop.
    // The thumb then runs from y 16 to 128, between them.
    gfx::blit(bottom, tex, {0, 0, 16, 16}, 240, 0);
    gfx::blit(bottom, tex, {0, 16, 16, 16}, 240, 144);
    gfx::blit(bottom, tex, {16, 32, 16, 16}, 240, 16 + thumb_offset(112));
  } else {
    gfx::fill_rect(bottom, {240, 0, 16, 160}, kScrollTrack);
    // The thumb is 20 pixels high, so the largest offset of 140 ends it exactly at the track's
    // end, 160.
    gfx::fill_rect(bottom, {242, thumb_offset(140), 12, 20}, kScrollThumb);
  }
}

}  // namespace

NovelSelectState new_novel_select(std::vector<NovelEntry> novels) {
  NovelSelectState s;
  // The image slots are sized before the list is moved from, while novels.size() still holds the
  // count.
  s.icons.resize(novels.size());
  s.thumbnails.resize(novels.size());
  s.novels = std::move(novels);
  return s;
}

NovelSelectResult novel_select_input(NovelSelectState& s, const InputState& input) {
  using namespace session;
  const std::size_t n = s.novels.size();
  s.about_highlight = false;
  // Highlights follow held keys, while launching below needs a newly pressed one.
  s.play_highlight = (input.held & (kKeyA | kKeyStart)) != 0;

  if (n != 0) {
    const KeyMask active = active_keys(input);
    // One direction counts per call, Up before Down before Left before Right. Left and Right jump
    // by a window of rows; all four stop at the ends and do not wrap. The comparisons come before
    // the subtractions because the indices are unsigned.
    if (active & kKeyUp) {
      s.selection = s.selection >= 1 ? s.selection - 1 : 0;
    } else if (active & kKeyDown) {
      s.selection = std::min(s.selection + 1, n - 1);
    } else if (active & kKeyLeft) {
      s.selection = s.selection >= kVisibleNovelRows ? s.selection - kVisibleNovelRows : 0;
    } else if (active & kKeyRight) {
      s.selection = std::min(s.selection + kVisibleNovelRows, n - 1);
    }
    if (active & kDirectionKeys) keep_selection_visible(s);
  }

  if (has_valid_touch(input)) {
    const std::int32_t x = input.touch_x;
    const std::int32_t y = input.touch_y;
    // The buttons are tested before the rows, and answer only to a new touch. Sliding a held touch
    // onto one lights it without setting it off.
    if (inside(s.about_rect, x, y)) {
      s.about_highlight = true;
      if (has_new_touch(input)) return {NovelSelectAnswer::OpenAbout, 0};
    } else if (inside(s.play_rect, x, y)) {
      s.play_highlight = true;
      // Touching a row selects it for as long as the touch lasts, with no new touch needed, so a
      // drag moves the selection. It does not launch the novel.
      if (has_new_touch(input) && n != 0) return {NovelSelectAnswer::Launch, s.selection};
    } else if (n != 0 && x <= kListWidth - 1 && y <= 159) {
      const std::size_t row = s.scroll + static_cast<std::size_t>(y / kRowHeight);
      // A short list leaves blank space below its last row; a touch there changes nothing.
      if (row < n) {
        s.selection = row;
        keep_selection_visible(s);
      }
    }
  }

  // Comes after the moves above, so a direction or row touched in the same call decides which
  // novel is launched.
  if ((input.pressed & (kKeyA | kKeyStart)) && n != 0) {
    return {NovelSelectAnswer::Launch, s.selection};
  }
  return {};
}

bool about_input(AboutState& s, const InputState& input) {
  using namespace session;
  constexpr KeyMask kCloseKeys = kKeyA | kKeyB | kKeyStart;
  const bool touch_on_back =
      has_valid_touch(input) && inside(s.back_rect, input.touch_x, input.touch_y);
  // Any close key held lights the button, but leaving takes a fresh press or a new touch.
  s.back_highlight = (input.held & kCloseKeys) != 0 || touch_on_back;
  if (touch_on_back && has_new_touch(input)) return true;
  return (input.pressed & kCloseKeys) != 0;
}

void draw_novel_select(NovelSelectState& s, gfx::Surface& top, gfx::Surface& bottom, Skin& skin) {
  const std::size_t n = s.novels.size();
  // Makes the slots match the list before any pointer into them is taken below.
  if (s.icons.size() != n) s.icons.resize(n);
  if (s.thumbnails.size() != n) s.thumbnails.resize(n);
  // The skin's size is limited so that odd settings still give readable text in 32-pixel rows.
  const std::uint8_t size = clamp_size(skin.settings.select_font_size, 6, 24);
  const std::uint32_t h = gfx::measure_line_height(skin.fonts, size);

  // Top screen: background, then the selection's thumbnail.
  if (skin.select_bg) {
    gfx::copy_rect(top, *skin.select_bg, kScreenRect, 0, 0);
  } else {
    gfx::fill_rect(top, {0, 0, top.width, top.height}, kTopFill);
    const std::string title = "MIRN " + std::string(kEngineVersionText);
    draw_first_line(top, skin.fonts, title, 25, 20, 200, 20, 14, kTitleColour);
  }
  if (n != 0) {
    // Guards the index used below should the selection lie past the end of the list.
    const std::size_t sel = std::min(s.selection, n - 1);
    if (const gfx::Surface* thumb =
            ensure_loaded(s.thumbnails[sel], s.novels[sel].thumbnail, "thumbnail")) {
      gfx::copy_rect(top, *thumb, {0, 0, 100, 75}, 25, 57);
    } else {
      gfx::fill_rect(top, {25, 57, 100, 75}, kThumbFill);
      gfx::draw_rect_outline(top, {25, 57, 100, 75}, kThumbOutline);
    }
  }

  // Bottom screen background.
  if (skin.select_bg && skin.select_bg->height >= 2 * base::kScreenHeight) {
    gfx::copy_rect(bottom, *skin.select_bg, kLowerScreenRect, 0, 0);
  } else {
    gfx::fill_rect(bottom, {0, 0, bottom.width, bottom.height}, kBottomFill);
  }

  if (n == 0) {
    draw_first_line(bottom, skin.fonts, kNoNovelsText, 8, 8, 240, h, size, kEmptyColour);
  } else {
    const std::size_t end = std::min(s.scroll + kVisibleNovelRows, n);
    for (std::size_t i = s.scroll; i < end; ++i) {
      const auto y = static_cast<std::int32_t>(kRowHeight * (i - s.scroll));
      const bool selected = i == s.selection;
      if (skin.select_tex) {
        gfx::copy_rect(bottom, *skin.select_tex, {0, selected ? 192 : 224, 240, 32}, 0, y);
      } else {
        // The stripe goes by the novel's index, not its place on screen, so a row keeps its colour
        // while the list scrolls.
        const std::uint32_t fill = selected ? kSelectedRow : (i % 2 == 0 ? kEvenRow : kOddRow);
        gfx::fill_rect(bottom, {0, y, 240, 32}, fill);
      }
      if (const gfx::Surface* icon = ensure_loaded(s.icons[i], s.novels[i].icon, "icon")) {
        gfx::blit(bottom, *icon, {0, 0, 32, 32}, 0, y);
      } else {
        gfx::fill_rect(bottom, {2, y + 2, 28, 28}, kIconFill);
        gfx::draw_rect_outline(bottom, {2, y + 2, 28, 28}, kIconOutline);
      }
      // Centres the title in its row: a line height of 14 gives (32 - 14) / 2 = 9. The signed
      // 64-bit sum lets a line taller than the row come out negative and be raised to 0, where
      // unsigned arithmetic would wrap.
      const auto dy =
          static_cast<std::int32_t>(std::max<std::int64_t>(0, (32 - std::int64_t{h}) / 2));
      draw_first_line(bottom, skin.fonts, s.novels[i].title, 40, y + dy, 192, h, size, kWhite);
    }
    draw_scroll_bar(bottom, s, skin);
  }

  // Buttons.
  if (skin.select_tex) {
    const gfx::Surface& tex = *skin.select_tex;
    gfx::blit_scaled(bottom, tex, {0, 64, 8, 32}, {0, 160, base::kScreenWidth, 32}, false);
    // The lit form of a button lies 32 pixels below the plain one in the texture.
    gfx::blit(bottom, tex, {16, s.about_highlight ? 96 : 64, 96, 32}, s.about_rect.x,
              s.about_rect.y);
    gfx::blit(bottom, tex, {144, s.play_highlight ? 96 : 64, 96, 32}, s.play_rect.x, s.play_rect.y);
  } else {
    gfx::fill_rect(bottom, {0, 160, base::kScreenWidth, 32}, kButtonBar);
    draw_list_button(bottom, skin.fonts, s.about_rect, "About", s.about_highlight);
    draw_list_button(bottom, skin.fonts, s.play_rect, "Play", s.play_highlight);
  }
}

void draw_about_screen(const AboutState& s, gfx::Surface& bottom, Skin& skin) {
  if (skin.about_bg) {
    gfx::copy_rect(bottom, *skin.about_bg, {0, 0, skin.about_bg->width, skin.about_bg->height}, 0,
                   0);
  } else {
    gfx::fill_rect(bottom, {0, 0, bottom.width, bottom.height}, kAboutFill);
  }
  // The upper limit is 22 because headings are set 2 larger, which keeps them within 24.
  const std::uint8_t a = clamp_size(skin.settings.about_font_size, 6, 22);
  const auto b = static_cast<std::uint8_t>(a + 2);
  std::int32_t cursor = 48;
  draw_about_text(bottom, skin.fonts, kEngineVersionText, b, kVersionColour, cursor);
  cursor += 8;
  draw_about_text(bottom, skin.fonts, "Original program", b, kWhite, cursor);
  draw_about_text(bottom, skin.fonts, kOriginalCredit, a, kWhite, cursor);
  cursor += 8;
  draw_about_text(bottom, skin.fonts, "Additional programming", b, kWhite, cursor);
  draw_about_text(bottom, skin.fonts, kAdditionalCredit, a, kWhite, cursor);

  if (skin.select_tex) {
    gfx::blit(bottom, *skin.select_tex, {160, s.back_highlight ? 32 : 0, 96, 32}, s.back_rect.x,
              s.back_rect.y);
  } else {
    draw_list_button(bottom, skin.fonts, s.back_rect, "Back", s.back_highlight);
  }
}

std::optional<gfx::Surface> load_list_image(const std::filesystem::path& path,
                                            std::string_view name) {
  // The extension is matched without regard to ASCII case, so ".DTA" counts as well.
  const bool dta = vfs::equals_ignore_ascii_case(path.extension().native(), ".dta");
  return load_image_file(path, name, dta);
}

}  // namespace mirn::app
