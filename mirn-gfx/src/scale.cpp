// blit_scaled: nearest and bilinear resampling. Built with -ffp-contract=off so the
// single-precision arithmetic gives the same bytes on every target.

#include <algorithm>
#include <cmath>
#include <vector>

#include "mirn/gfx/surface.hpp"
#include "pixel_rows.hpp"

namespace mirn::gfx {
namespace {

// Resamples a block of source pixels onto a destination rectangle one row at a time, blending each
// finished row into the destination. Both rectangles are clipped first, and destination offsets
// are then mapped to source samples. Nearest mode picks one sample by integer division, while
// smooth mode mixes four, using taps that hold two clamped indices and a weight per axis. Column
// mappings are computed once and reused by every row.
struct Tap {
  std::uint32_t i0 = 0;  // first sample index inside the block
  std::uint32_t i1 = 0;  // second sample index
  float w = 0;           // weight of the second sample
};

// floor(v) clamped to 0..hi, taken without converting an out-of-range float.
std::uint32_t clamp_index(float v, std::uint32_t hi) {
  // The negated test also sends NaN to 0.
  if (!(v > 0.0f)) return 0;
  // Compared as doubles because a float cannot hold every 32-bit hi exactly.
  if (static_cast<double>(v) >= static_cast<double>(hi)) return hi;
  return static_cast<std::uint32_t>(v);
}

// Bilinear taps for destination offsets 0..count-1 of a rect of extent dst_len that maps
// onto src_len samples. The fraction is taken before clamping the indices.
Tap smooth_tap(std::int64_t offset, std::uint32_t src_len, std::uint32_t dst_len) {
  // Pixel centres are mapped, hence the two halves. With src_len 2 and dst_len 4, offset 1 gives f
  // = 0.25: samples 0 and 1, weight 0.25. Offset 0 gives f = -0.25 and floor -1, so i0 clamps to 0
  // while the weight stays 0.75.
  const float f = (static_cast<float>(offset) + 0.5f) * static_cast<float>(src_len) /
                      static_cast<float>(dst_len) -
                  0.5f;
  const float fl = std::floor(f);
  Tap t;
  t.i0 = clamp_index(fl, src_len - 1);
  t.i1 = std::min(t.i0 + 1, src_len - 1);
  t.w = std::clamp(f - fl, 0.0f, 1.0f);
  return t;
}

// Halves round away from zero, so 2.5 becomes 3. The range is checked before the cast, since
// converting an out-of-range float is undefined.
std::uint32_t round_channel(float v) {
  const float r = std::round(v);
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255u : static_cast<std::uint32_t>(r);
}

std::uint32_t channel(std::uint32_t p, int sh) { return (p >> sh) & 0xff; }

// In p and w names the first digit is the column tap and the second the row tap, so p01 lies in
// the second row. The four weights sum to one, apart from rounding.
std::uint32_t bilinear(std::uint32_t p00, std::uint32_t p01, std::uint32_t p10,
                       std::uint32_t p11, float wx, float wy) {
  const float w00 = (1.0f - wx) * (1.0f - wy);
  const float w01 = (1.0f - wx) * wy;
  const float w10 = wx * (1.0f - wy);
  const float w11 = wx * wy;
  // The AND of the alphas is 0xff only if all four are 255; the colours then need no alpha
  // weighting or division.
  if ((p00 & p01 & p10 & p11) >> 24 == 0xff) {
    std::uint32_t out = 0xff000000u;
    for (int sh = 0; sh < 24; sh += 8) {
      const float v = w00 * static_cast<float>(channel(p00, sh)) +
                      w01 * static_cast<float>(channel(p01, sh)) +
                      w10 * static_cast<float>(channel(p10, sh)) +
                      w11 * static_cast<float>(channel(p11, sh));
      out |= round_channel(v) << sh;
    }
    return out;
  }
  // Premultiplied, so transparent neighbours do not darken the edge.
  const float a00 = w00 * static_cast<float>(p00 >> 24);
  const float a01 = w01 * static_cast<float>(p01 >> 24);
  const float a10 = w10 * static_cast<float>(p10 >> 24);
  const float a11 = w11 * static_cast<float>(p11 >> 24);
  const float A = a00 + a01 + a10 + a11;
  // Four fully transparent samples end here, before the division by A.
  if (A <= 0.0f) return 0;
  std::uint32_t out = round_channel(A) << 24;
  for (int sh = 0; sh < 24; sh += 8) {
    const float v = a00 * static_cast<float>(channel(p00, sh)) +
                    a01 * static_cast<float>(channel(p01, sh)) +
                    a10 * static_cast<float>(channel(p10, sh)) +
                    a11 * static_cast<float>(channel(p11, sh));
    // Divides by the unrounded A. An opaque 200 and a transparent pixel at half weight each give A
    // = 127.5 and v = 25500, so the channel stays 200 while alpha rounds to 128.
    out |= round_channel(v / A) << sh;
  }
  return out;
}

}  // namespace

void blit_scaled(Surface& dst, const Surface& src, Rect sr, Rect dr, bool smooth) {
  if (sr.w == 0 || sr.h == 0 || dr.w == 0 || dr.h == 0) return;
  std::int64_t sx0, sx1, sy0, sy1, X0, X1, Y0, Y1;
  if (!detail::clip_range(sr.x, sr.w, src.width, sx0, sx1) ||
      !detail::clip_range(sr.y, sr.h, src.height, sy0, sy1) ||
      !detail::clip_range(dr.x, dr.w, dst.width, X0, X1) ||
      !detail::clip_range(dr.y, dr.h, dst.height, Y0, Y1)) {
    return;
  }
  // The clipped source block is stretched over the whole of dr, whereas clipping the destination
  // only limits which pixels are computed.
  const auto sw = static_cast<std::uint32_t>(sx1 - sx0);
  const auto sh = static_cast<std::uint32_t>(sy1 - sy0);
  const std::size_t n = static_cast<std::size_t>(X1 - X0);
  std::vector<std::uint32_t> row(n);
  const std::uint32_t* base = src.pixels.data() + sy0 * src.width + sx0;

  if (!smooth) {
    std::vector<std::uint32_t> cols(n);
    for (std::size_t k = 0; k < n; ++k) {
      // Measured from dr.x, not from the clipped edge: with dr.x = -2, dr.w = 8 and sw = 4, the
      // first visible column has offset 2 and takes sample 2 * 4 / 8 = 1.
      const auto off = static_cast<std::uint64_t>(X0 + static_cast<std::int64_t>(k) - dr.x);
      cols[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(off * sw / dr.w, sw - 1));
    }
    for (std::int64_t Y = Y0; Y < Y1; ++Y) {
      const auto off = static_cast<std::uint64_t>(Y - dr.y);
      const std::uint64_t v = std::min<std::uint64_t>(off * sh / dr.h, sh - 1);
      const std::uint32_t* srow = base + v * src.width;
      for (std::size_t k = 0; k < n; ++k) row[k] = srow[cols[k]];
      detail::blend_row(dst.pixels.data() + Y * dst.width + X0, row.data(), n, 255);
    }
    return;
  }

  std::vector<Tap> cols(n);
  for (std::size_t k = 0; k < n; ++k) {
    cols[k] = smooth_tap(X0 + static_cast<std::int64_t>(k) - dr.x, sw, dr.w);
  }
  for (std::int64_t Y = Y0; Y < Y1; ++Y) {
    const Tap rt = smooth_tap(Y - dr.y, sh, dr.h);
    // On the block's last row i1 clamps to i0, so r0 and r1 can be the same row.
    const std::uint32_t* r0 = base + std::size_t{rt.i0} * src.width;
    const std::uint32_t* r1 = base + std::size_t{rt.i1} * src.width;
    for (std::size_t k = 0; k < n; ++k) {
      const Tap& c = cols[k];
      row[k] = bilinear(r0[c.i0], r1[c.i0], r0[c.i1], r1[c.i1], c.w, rt.w);
    }
    detail::blend_row(dst.pixels.data() + Y * dst.width + X0, row.data(), n, 255);
  }
}

}  // namespace mirn::gfx
