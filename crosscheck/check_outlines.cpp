// The outline rasterizer (lines, quadratic and cubic curves, several contours) over random
// outlines, scales and clips.
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "outline_raster.hpp"

namespace mirn::crosscheck {

// One seeded stream feeds all cases and one hash gathers them, so adding, dropping or reordering a
// single draw changes every later case and the printed value.
bool check_outlines() {
  using gfx::OutlineSegment;
  using gfx::OutlineVerb;
  Rng rng(0x4F55544Cu);
  Hash hash;
  constexpr std::uint32_t kCases = 1500;
  for (std::uint32_t i = 0; i < kCases; ++i) {
    std::vector<OutlineSegment> segments;
    const std::uint32_t contours = 1 + rng.below(3);
    for (std::uint32_t c = 0; c < contours; ++c) {
      OutlineSegment move;
      move.verb = OutlineVerb::MoveTo;
      move.x = rng.between(-200, 2200);
      move.y = rng.between(-600, 2000);
      segments.push_back(move);
      const std::uint32_t pieces = 1 + rng.below(8);
      for (std::uint32_t p = 0; p < pieces; ++p) {
        OutlineSegment s;
        const std::uint32_t kind = rng.below(3);
        s.verb = kind == 0 ? OutlineVerb::LineTo
                           : (kind == 1 ? OutlineVerb::QuadTo : OutlineVerb::CubicTo);
        // Both control points are drawn whatever the verb, so each piece takes seven draws and its
        // kind never shifts the stream.
        s.x1 = rng.between(-200, 2200);
        s.y1 = rng.between(-600, 2000);
        s.x2 = rng.between(-200, 2200);
        s.y2 = rng.between(-600, 2000);
        s.x = rng.between(-200, 2200);
        s.y = rng.between(-600, 2000);
        segments.push_back(s);
      }
      // About 30% of contours stay open, ended only by the next MoveTo or the end of the list.
      if (rng.chance(70)) segments.push_back(OutlineSegment{OutlineVerb::Close});
    }
    // Font units to pixels as a glyph of 8 to 72 pixels in a 2048-unit font.
    const float f = static_cast<float>(8 + rng.below(65)) / 2048.0f;
    // At 72 pixels, x spans about -7 to 77, so a window from -20 with width 1 misses the outline.
    const std::int32_t left = rng.between(-20, 10);
    const std::int32_t top = rng.between(-90, -10);
    const std::uint32_t width = 1 + rng.below(80);
    const std::uint32_t height = 1 + rng.below(80);
    const std::vector<std::uint8_t> coverage =
        gfx::detail::rasterize_outline(segments, f, left, top, width, height);
    // The length goes in first, so bytes cannot move between neighbouring cases without changing
    // the hash.
    hash.u32(static_cast<std::uint32_t>(coverage.size()));
    hash.bytes(coverage);
  }
  report("glyph.rasterize_outline", kCases, hash);
  return true;
}

}  // namespace mirn::crosscheck
