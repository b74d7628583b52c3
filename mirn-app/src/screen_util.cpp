/*
 * Formats dates and draws single-line text for the screens. Text is wrapped to the width first and
 * just the first resulting line is drawn, so a long text loses its tail instead of running on.
 */
#include "screen_util.hpp"

#include <fmt/format.h>

#include "mirn/gfx/text/text.hpp"

namespace mirn::app::detail {

std::string date_minute_text(const session::LocalDateTime& t) {
  // Zero padding keeps the text 16 characters long for four-digit years; seconds are dropped.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);
}

gfx::WrappedLine first_line(std::string_view text, std::int32_t wrap_width, gfx::FontSet& fonts,
                            std::uint8_t size, std::uint32_t colour) {
  // Taking front() relies on wrap_text giving at least one line, for empty text too.
  return gfx::wrap_text(text, wrap_width, fonts, size, colour).front();
}

void draw_line(gfx::Surface& surface, const gfx::WrappedLine& line, gfx::FontSet& fonts,
               std::uint8_t size, std::int32_t x, std::int32_t y, std::uint32_t w,
               std::uint32_t h) {
  gfx::draw_text_line(surface, {x, y, w, h}, line, fonts, size, false, 0);
}

void draw_first_line(gfx::Surface& surface, gfx::FontSet& fonts, std::string_view text,
                     std::int32_t x, std::int32_t y, std::int32_t wrap_width, std::uint32_t h,
                     std::uint8_t size, std::uint32_t colour) {
  // The wrap width doubles as the clip width, so it must not be negative: the cast would make it
  // huge.
  draw_line(surface, first_line(text, wrap_width, fonts, size, colour), fonts, size, x, y,
            static_cast<std::uint32_t>(wrap_width), h);
}

}  // namespace mirn::app::detail
