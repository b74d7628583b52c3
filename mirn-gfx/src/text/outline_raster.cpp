#include "outline_raster.hpp"

#include <algorithm>
#include <cmath>

namespace mirn::gfx::detail {

namespace {

// Accumulates the signed area each line covers per pixel; a running sum along each row then
// gives the coverage. The buffer has one spare cell per row edge so contributions at x = width
// land in the next row's sum-neutral start (every closed contour sums to zero per row).
class Accumulator {
 public:
  Accumulator(std::uint32_t w, std::uint32_t h) : w_(w), h_(h), a_(std::size_t{w} * h + 2, 0.0f) {}

  void line(float x0, float y0, float x1, float y1) {
    const float fh = static_cast<float>(h_);
    // The line keeps its true slope; every cell right of the clip folds into the row's spare
    // cell (see add), so the pixels left of the clip stay exact.
    x0 = std::clamp(x0, 0.0f, kFarX);
    x1 = std::clamp(x1, 0.0f, kFarX);
    if (std::isnan(y0) || std::isnan(y1) || y0 == y1) return;
    float dir = 1.0f;
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      dir = -1.0f;
    }
    const float dxdy = (x1 - x0) / (y1 - y0);
    float x = x0;
    if (y0 < 0.0f) x -= y0 * dxdy;
    const auto ystart = static_cast<std::uint32_t>(std::max(0.0f, y0));
    const auto yend = static_cast<std::uint32_t>(std::clamp(std::ceil(y1), 0.0f, fh));
    for (std::uint32_t y = ystart; y < yend; ++y) {
      const std::size_t row = std::size_t{y} * w_;
      const float dy =
          std::min(static_cast<float>(y + 1), y1) - std::max(static_cast<float>(y), y0);
      const float xnext = std::clamp(x + dxdy * dy, 0.0f, kFarX);
      const float d = dy * dir;
      const float xa = std::min(x, xnext), xb = std::max(x, xnext);
      const float xa_floor = std::floor(xa);
      const auto xai = static_cast<std::size_t>(xa_floor);
      const float xb_ceil = std::ceil(xb);
      const auto xbi = static_cast<std::size_t>(xb_ceil);
      if (xbi <= xai + 1) {
        const float xmf = 0.5f * (x + xnext) - xa_floor;
        add(row, xai, d - d * xmf);
        add(row, xai + 1, d * xmf);
      } else {
        const float s = 1.0f / (xb - xa);
        const float xaf = xa - xa_floor;
        const float a0 = 0.5f * s * (1.0f - xaf) * (1.0f - xaf);
        const float xbf = xb - xb_ceil + 1.0f;
        const float am = 0.5f * s * xbf * xbf;
        add(row, xai, d * a0);
        if (xbi == xai + 2) {
          add(row, xai + 1, d * (1.0f - a0 - am));
        } else {
          const float a1 = s * (1.5f - xaf);
          add(row, xai + 1, d * (a1 - a0));
          // The full cells in [xai + 2, xbi - 1); those past the clip in one step.
          const std::size_t first = xai + 2, end = xbi - 1, w = w_;
          for (std::size_t xi = first; xi < std::min(end, w); ++xi) add(row, xi, d * s);
          if (end > std::max(first, w))
            add(row, w, d * s * static_cast<float>(end - std::max(first, w)));
          const float a2 = a1 + static_cast<float>(xbi - xai - 3) * s;
          add(row, xbi - 1, d * (1.0f - a2 - am));
        }
        add(row, xbi, d * am);
      }
      x = xnext;
    }
  }

  std::vector<std::uint8_t> coverage() const {
    std::vector<std::uint8_t> out(std::size_t{w_} * h_);
    float acc = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i) {
      acc += a_[i];
      const float c = std::min(std::fabs(acc) * 255.0f, 255.0f);
      out[i] = static_cast<std::uint8_t>(c);
    }
    return out;
  }

 private:
  // Far beyond any glyph box, yet safe to convert to a cell index.
  static constexpr float kFarX = 1.0e9f;

  // Adds to cell `xi` of the row starting at `row`; cells at or right of the clip all land in
  // the spare cell at x = width (the next row's start, which the running sum carries over).
  void add(std::size_t row, std::size_t xi, float v) {
    const std::size_t i = row + std::min(xi, std::size_t{w_});
    if (i < a_.size()) a_[i] += v;
  }
  std::uint32_t w_, h_;
  std::vector<float> a_;
};

}  // namespace

std::vector<std::uint8_t> rasterize_outline(const std::vector<OutlineSegment>& segments, float f,
                                            std::int32_t left, std::int32_t top,
                                            std::uint32_t width, std::uint32_t height) {
  Accumulator acc(width, height);
  auto px = [&](std::int32_t x) { return static_cast<float>(x) * f - static_cast<float>(left); };
  auto py = [&](std::int32_t y) { return -static_cast<float>(y) * f - static_cast<float>(top); };
  float sx = 0, sy = 0, cx = 0, cy = 0;  // contour start and current point
  bool open = false;
  auto line_to = [&](float x, float y) {
    acc.line(cx, cy, x, y);
    cx = x;
    cy = y;
  };
  // Curves become lines; the count grows with the control points' distance from the chord.
  auto pieces = [](float dev) {
    const float n = 1.0f + std::floor(std::sqrt(std::sqrt(3.0f * dev)));
    return static_cast<int>(std::clamp(n, 1.0f, 64.0f));
  };
  for (const OutlineSegment& s : segments) {
    switch (s.verb) {
      case OutlineVerb::MoveTo:
        if (open) line_to(sx, sy);
        sx = cx = px(s.x);
        sy = cy = py(s.y);
        open = true;
        break;
      case OutlineVerb::LineTo:
        line_to(px(s.x), py(s.y));
        break;
      case OutlineVerb::QuadTo: {
        const float x0 = cx, y0 = cy, x1 = px(s.x1), y1 = py(s.y1), x2 = px(s.x), y2 = py(s.y);
        const float ddx = x0 - 2 * x1 + x2, ddy = y0 - 2 * y1 + y2;
        const int n = pieces(ddx * ddx + ddy * ddy);
        for (int i = 1; i <= n; ++i) {
          const float t = static_cast<float>(i) / n, mt = 1 - t;
          line_to(mt * mt * x0 + 2 * mt * t * x1 + t * t * x2,
                  mt * mt * y0 + 2 * mt * t * y1 + t * t * y2);
        }
        break;
      }
      case OutlineVerb::CubicTo: {
        const float x0 = cx, y0 = cy, x1 = px(s.x1), y1 = py(s.y1), x2 = px(s.x2), y2 = py(s.y2),
                    x3 = px(s.x), y3 = py(s.y);
        const float ax = x0 - 2 * x1 + x2, ay = y0 - 2 * y1 + y2;
        const float bx = x1 - 2 * x2 + x3, by = y1 - 2 * y2 + y3;
        const int n = pieces(std::max(ax * ax + ay * ay, bx * bx + by * by) * 2.0f);
        for (int i = 1; i <= n; ++i) {
          const float t = static_cast<float>(i) / n, mt = 1 - t;
          const float a = mt * mt * mt, b = 3 * mt * mt * t, c = 3 * mt * t * t, d = t * t * t;
          line_to(a * x0 + b * x1 + c * x2 + d * x3, a * y0 + b * y1 + c * y2 + d * y3);
        }
        break;
      }
      case OutlineVerb::Close:
        if (open) line_to(sx, sy);
        open = false;
        break;
    }
  }
  if (open) line_to(sx, sy);
  return acc.coverage();
}

}  // namespace mirn::gfx::detail
