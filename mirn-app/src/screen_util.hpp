// Small pieces the screens share: hit tests and drawing the first wrapped line of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mirn/base/screen_geometry.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/gfx/text/wrap.hpp"
#include "mirn/session/input.hpp"

namespace mirn::app::detail {

inline constexpr std::uint32_t kWhite = 0xffffffff;

// The menus' bottom-screen background where the skin has no picture, and the keys that close a
// menu.
inline constexpr std::uint32_t kMenuBackground = 0xff221612;
inline constexpr session::KeyMask kMenuCloseKeys =
    session::kKeyB | session::kKeyStart | session::kKeyX;

// One screen, where a skin's screen-sized image is drawn from; a two-screen image holds the
// bottom screen's picture below it.
inline constexpr gfx::Rect kScreenRect{0, 0, base::kScreenWidth, base::kScreenHeight};
inline constexpr gfx::Rect kLowerScreenRect{0, static_cast<std::int32_t>(base::kScreenHeight),
                                            base::kScreenWidth, base::kScreenHeight};

// Whether (x, y) lies inside `r` (its right and bottom edges excluded).
inline bool inside(const gfx::Rect& r, std::int32_t x, std::int32_t y) {
  return x >= r.x && std::int64_t{x} < std::int64_t{r.x} + r.w && y >= r.y &&
         std::int64_t{y} < std::int64_t{r.y} + r.h;
}

// The date and the minute as the screens show them, e.g. "2024-05-01 13:07".
std::string date_minute_text(const session::LocalDateTime& t);

// The first line of `text` wrapped to `wrap_width`.
gfx::WrappedLine first_line(std::string_view text, std::int32_t wrap_width, gfx::FontSet& fonts,
                            std::uint8_t size, std::uint32_t colour);

// Draws `line` into the clip rectangle (x, y, w, h).
void draw_line(gfx::Surface& surface, const gfx::WrappedLine& line, gfx::FontSet& fonts,
               std::uint8_t size, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);

// Wraps `text` to `wrap_width` and draws its first line into (x, y, wrap_width, h).
void draw_first_line(gfx::Surface& surface, gfx::FontSet& fonts, std::string_view text,
                     std::int32_t x, std::int32_t y, std::int32_t wrap_width, std::uint32_t h,
                     std::uint8_t size, std::uint32_t colour);

}  // namespace mirn::app::detail
