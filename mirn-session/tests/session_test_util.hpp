// Test helpers of the session library: a temporary folder removed at the end, whole-file
// access, and the Debian fonts some tests draw with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/session/input.hpp"
#include "mirn/session/log.hpp"
#include "mirn/test_support/require.hpp"
#include "mirn/test_support/temp_dir.hpp"

namespace mirn::session {

inline void PrintTo(const LogRecord& r, std::ostream* os) {
  *os << "{" << r.target << ", \"" << r.message << "\", " << static_cast<int>(r.level) << "}";
}

}  // namespace mirn::session

namespace mirn::session::testing {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

inline const std::string kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Paints ASCII text the way the built-in 8x8 font draws at `size` (>= 7) in an opaque colour:
// each glyph is the bitmap scaled to (size * 6 / 8) x size standing at the clip's top, every set
// pixel stored in the colour; glyphs advance by their width + 1 and a space by size * 5 / 8.
// Pixels outside the clip and the surface are skipped. At most `limit` characters are painted.
inline void paint_builtin_text(gfx::Surface& s, gfx::Rect clip, std::string_view text,
                               std::uint32_t colour, std::uint32_t size,
                               std::size_t limit = std::string_view::npos) {
  const std::uint32_t d = size, w = (d * 6) >> 3;
  std::int64_t pen = clip.x;
  std::size_t count = 0;
  for (char ch : text) {
    if (count++ == limit) break;
    if (ch == ' ') {
      pen += (d * 5) >> 3;
      continue;
    }
    const std::uint8_t* rows = gfx::builtin_bitmap(static_cast<unsigned char>(ch));
    for (std::uint32_t i = 0; i < d; ++i) {
      for (std::uint32_t j = 0; j < w; ++j) {
        const std::uint8_t row = rows[std::min<std::uint32_t>(i * 8 / d, 7)];
        if (!(row & (0x80 >> std::min<std::uint32_t>(j * 8 / w, 7)))) continue;
        const std::int64_t x = pen + j, y = std::int64_t{clip.y} + i;
        if (x < clip.x || x >= std::int64_t{clip.x} + clip.w || y < clip.y ||
            y >= std::int64_t{clip.y} + clip.h || x < 0 || y < 0 || x >= s.width || y >= s.height) {
          continue;
        }
        s.pixels[static_cast<std::size_t>(y * s.width + x)] = colour | 0xFF000000u;
      }
    }
    pen += w + 1;
  }
}

// The first differing pixel of two surfaces of one size, as "x,y: got != want", or "".
inline std::string first_difference(const gfx::Surface& got, const gfx::Surface& want) {
  if (got.width != want.width || got.height != want.height) return "sizes differ";
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] != want.pixels[i]) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%zu,%zu: %08x != %08x", i % got.width, i / got.width,
                    got.pixels[i], want.pixels[i]);
      return buf;
    }
  }
  return "";
}

// Input of one step.
inline InputState keys_pressed(KeyMask keys) { return InputState{false, 0, 0, keys, keys, 0}; }
inline InputState touch_at(std::int32_t x, std::int32_t y, bool new_touch) {
  return InputState{true, x, y, new_touch ? kKeyTouch : KeyMask{0}, kKeyTouch, 0};
}

}  // namespace mirn::session::testing
