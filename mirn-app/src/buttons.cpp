/*
 * Draws buttons as a filled, outlined rectangle with one centred line of text, or as a piece of
 * the skin's texture. The named variants differ only in the style they pass to
 * draw_labelled_button, while the textured one builds its style from a fill colour when the skin
 * has no in-game texture.
 */
#include "mirn/app/buttons.hpp"

#include <algorithm>

#include "mirn/base/saturating.hpp"
#include "mirn/gfx/text/text.hpp"
#include "mirn/gfx/text/wrap.hpp"

namespace mirn::app {

namespace {

constexpr std::uint32_t kWhite = 0xffffffff;

}  // namespace

void draw_labelled_button(gfx::Surface& surface, gfx::FontSet& fonts, gfx::Rect rect,
                          std::string_view label, bool highlighted, const ButtonStyle& style) {
  gfx::fill_rect(surface, rect, highlighted ? style.highlighted_fill : style.fill);
  gfx::draw_rect_outline(surface, rect, style.outline);

  const auto line_height =
      static_cast<std::int64_t>(gfx::measure_line_height(fonts, style.label_size));
  const auto width = base::clamp_cast<std::int32_t>(rect.w);
  // The label is wrapped to the button's width and only its first line is drawn, so a longer label
  // loses the rest. front() relies on wrap_text giving at least one line, for an empty label too.
  const std::vector<gfx::WrappedLine> lines =
      gfx::wrap_text(label, width, fonts, style.label_size, kWhite);
  const gfx::WrappedLine& first = lines.front();
  // Centres the text: 40 pixels in a 100 pixel button start 30 in. The sums are signed and 64 bits
  // wide so that text larger than the button gives a negative difference, which max turns into a
  // start at the edge.
  const std::int64_t dx = std::max<std::int64_t>(0, (std::int64_t{rect.w} - first.width) / 2);
  const std::int64_t dy = std::max<std::int64_t>(0, (std::int64_t{rect.h} - line_height) / 2);
  const gfx::Rect clip{base::clamp_cast<std::int32_t>(rect.x + dx),
                       base::clamp_cast<std::int32_t>(rect.y + dy), rect.w,
                       base::clamp_cast<std::uint32_t>(line_height)};
  gfx::draw_text_line(surface, clip, first, fonts, style.label_size, false, 0);
}

void draw_settings_button(gfx::Surface& surface, gfx::FontSet& fonts, gfx::Rect rect,
                          std::string_view label, bool highlighted) {
  draw_labelled_button(surface, fonts, rect, label, highlighted, kSettingsButton);
}

void draw_settings_arrow(gfx::Surface& surface, gfx::FontSet& fonts, gfx::Rect rect,
                         std::string_view label, bool highlighted) {
  draw_labelled_button(surface, fonts, rect, label, highlighted, kSettingsArrow);
}

void draw_list_button(gfx::Surface& surface, gfx::FontSet& fonts, gfx::Rect rect,
                      std::string_view label, bool highlighted) {
  draw_labelled_button(surface, fonts, rect, label, highlighted, kListButton);
}

void draw_save_load_button(gfx::Surface& surface, gfx::FontSet& fonts, gfx::Rect rect,
                           std::string_view label, bool highlighted) {
  draw_labelled_button(surface, fonts, rect, label, highlighted, kSaveLoadButton);
}

std::uint32_t raise_button_colour(std::uint32_t colour) {
  std::uint32_t out = 0xff000000;
  // Raises each of the three colour bytes by 30 and stops at 255, so none carries into its
  // neighbour: 0x10 becomes 0x2e, and 0xf0 would be 270 but becomes 0xff. The top byte is set
  // opaque whatever the input held.
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t c = std::min<std::uint32_t>(((colour >> shift) & 0xff) + 30, 255);
    out |= c << shift;
  }
  return out;
}

void draw_textured_or_filled_button(gfx::Surface& surface, Skin& skin, gfx::Rect rect,
                                    std::string_view label, bool highlighted, std::uint32_t fill,
                                    gfx::Rect tex, gfx::Rect tex_highlighted) {
  // With a texture, the label and fill are not used, and rect gives only the position.
  if (skin.ingame_tex) {
    gfx::blit(surface, *skin.ingame_tex, highlighted ? tex_highlighted : tex, rect.x, rect.y);
    return;
  }
  const std::uint32_t opaque = fill | 0xff000000;
  const ButtonStyle style{opaque, raise_button_colour(opaque), kWhite, 12};
  draw_labelled_button(surface, skin.fonts, rect, label, highlighted, style);
}

}  // namespace mirn::app
