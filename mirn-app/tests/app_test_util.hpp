// Test helpers of the application library: temporary folders, files, the committed fixtures,
// the Debian fonts some tests draw with, and PNG renders written to the build folder for people
// to look at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/test_support/require.hpp"
#include "mirn/test_support/temp_dir.hpp"

namespace mirn::app::testing {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// A sparse file of `size` bytes: nothing is written, so a huge one costs no disk.
inline void write_sparse_file(const fs::path& p, std::uintmax_t size) {
  write_file(p, "");
  fs::resize_file(p, size);
}

inline fs::path fixture(std::string_view rel) { return fs::path(MIRN_FIXTURES) / rel; }

// A copy of a fixture folder that a test may change.
inline fs::path copy_fixture(std::string_view rel, const fs::path& to) {
  fs::copy(fixture(rel), to, fs::copy_options::recursive);
  return to;
}

inline const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const std::string kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
inline const std::string kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline const std::string kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";

// Writes `surface` as a PNG under the build folder's renders/ and returns its path.
inline fs::path write_render(const gfx::Surface& surface, std::string_view name) {
  const fs::path dir = fs::path(MIRN_BUILD_DIR) / "renders";
  fs::create_directories(dir);
  const fs::path out = dir / (std::string(name) + ".png");
  auto png = gfx::encode_png(surface);
  if (png) {
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
  return out;
}

inline std::uint32_t pixel(const gfx::Surface& s, std::int32_t x, std::int32_t y) {
  return s.pixels[static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)];
}

// The built-in bitmap font's drawing of `text` at `size` (7 or more) with the pen at (x, y):
// each glyph is size * 6 / 8 columns by `size` rows, one column apart; a space advances by
// size * 5 / 8.
inline std::vector<std::pair<std::int32_t, std::int32_t>> bitmap_ink(std::string_view text,
                                                                     std::uint32_t size,
                                                                     std::int32_t x,
                                                                     std::int32_t y) {
  std::vector<std::pair<std::int32_t, std::int32_t>> ink;
  const std::uint32_t w = size * 6 / 8;
  for (char ch : text) {
    if (ch == ' ') {
      x += static_cast<std::int32_t>(size * 5 / 8);
      continue;
    }
    const std::uint8_t* rows = gfx::builtin_bitmap(static_cast<unsigned char>(ch));
    for (std::uint32_t i = 0; i < size; ++i) {
      for (std::uint32_t j = 0; j < w; ++j) {
        if (rows[std::min(i * 8 / size, 7u)] & (0x80 >> std::min(j * 8 / w, 7u))) {
          ink.emplace_back(x + static_cast<std::int32_t>(j), y + static_cast<std::int32_t>(i));
        }
      }
    }
    x += static_cast<std::int32_t>(w + 1);
  }
  return ink;
}

// Every pixel of `rect` in `s` is `fill` except the outline and the ink.
inline void expect_button(const gfx::Surface& s, gfx::Rect rect, std::uint32_t fill,
                          std::uint32_t outline, std::string_view label, std::uint32_t size) {
  std::int32_t text_w = 0;
  for (char ch : label)
    text_w += static_cast<std::int32_t>(ch == ' ' ? size * 5 / 8 : size * 6 / 8 + 1);
  const std::int32_t x0 = rect.x + (static_cast<std::int32_t>(rect.w) - text_w) / 2;
  const std::int32_t y0 =
      rect.y + (static_cast<std::int32_t>(rect.h) - static_cast<std::int32_t>(size + 2)) / 2;
  const auto ink = bitmap_ink(label, size, x0, y0);
  for (std::int32_t y = rect.y; y < rect.y + static_cast<std::int32_t>(rect.h); ++y) {
    for (std::int32_t x = rect.x; x < rect.x + static_cast<std::int32_t>(rect.w); ++x) {
      const bool edge = x == rect.x || y == rect.y ||
                        x == rect.x + static_cast<std::int32_t>(rect.w) - 1 ||
                        y == rect.y + static_cast<std::int32_t>(rect.h) - 1;
      const bool inked = std::find(ink.begin(), ink.end(), std::pair(x, y)) != ink.end();
      const std::uint32_t want = edge ? outline : inked ? 0xffffffff : fill;
      ASSERT_EQ(pixel(s, x, y), want) << label << " at " << x << "," << y;
    }
  }
}

}  // namespace mirn::app::testing
