// blit_scaled: nearest and bilinear resampling. Built with -ffp-contract=off so the
// single-precision arithmetic gives the same bytes on every target.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"
#include "pixel_rows.hpp"

namespace mirn::gfx {
namespace {

struct Tap {
  std::uint32_t i0 = 0;  // first sample index inside the block
  std::uint32_t i1 = 0;  // second sample index
  float w = 0;           // weight of the second sample
};

// floor(v) clamped to 0..hi, taken without converting an out-of-range float.
std::uint32_t clamp_index(float v, std::uint32_t hi) {
  if (!(v > 0.0f)) return 0;
  if (static_cast<double>(v) >= static_cast<double>(hi)) return hi;
  return static_cast<std::uint32_t>(v);
}

// Bilinear taps for destination offsets 0..count-1 of a rect of extent dst_len that maps
// onto src_len samples. The fraction is taken before clamping the indices.
Tap smooth_tap(std::int64_t offset, std::uint32_t src_len, std::uint32_t dst_len) {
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

// Rounds half away from zero and clamps to 0..255. Done by hand: without SSE4.1 std::round
// is a library call, three per pixel. Exact: v - trunc(v) has no rounding error.
std::uint32_t round_channel(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  const auto i = static_cast<std::int32_t>(v);
  return static_cast<std::uint32_t>(i) + (v - static_cast<float>(i) >= 0.5f ? 1u : 0u);
}

// A byte as a float (signed conversion: cheaper than unsigned on x86-64, same value).
float channel(std::uint32_t p, int sh) {
  return static_cast<float>(static_cast<std::int32_t>((p >> sh) & 0xff));
}

std::uint32_t bilinear(std::uint32_t p00, std::uint32_t p01, std::uint32_t p10, std::uint32_t p11,
                       float wx, float wy) {
  const float w00 = (1.0f - wx) * (1.0f - wy);
  const float w01 = (1.0f - wx) * wy;
  const float w10 = wx * (1.0f - wy);
  const float w11 = wx * wy;
  if ((p00 & p01 & p10 & p11) >> 24 == 0xff) {
    std::uint32_t out = 0xff000000u;
    for (int sh = 0; sh < 24; sh += 8) {
      const float v = w00 * (channel(p00, sh)) + w01 * (channel(p01, sh)) +
                      w10 * (channel(p10, sh)) + w11 * (channel(p11, sh));
      out |= round_channel(v) << sh;
    }
    return out;
  }
  // Premultiplied, so transparent neighbours do not darken the edge.
  const float a00 = w00 * channel(p00, 24);
  const float a01 = w01 * channel(p01, 24);
  const float a10 = w10 * channel(p10, 24);
  const float a11 = w11 * channel(p11, 24);
  const float A = a00 + a01 + a10 + a11;
  if (A <= 0.0f) return 0;
  std::uint32_t out = round_channel(A) << 24;
  for (int sh = 0; sh < 24; sh += 8) {
    const float v = a00 * (channel(p00, sh)) + a01 * (channel(p01, sh)) + a10 * (channel(p10, sh)) +
                    a11 * (channel(p11, sh));
    out |= round_channel(v / A) << sh;
  }
  return out;
}

typedef float f32x4 __attribute__((vector_size(16)));
typedef std::int32_t i32x4 __attribute__((vector_size(16)));
typedef std::uint32_t u32x4 __attribute__((vector_size(16)));

f32x4 fsplat(float v) { return f32x4{v, v, v, v}; }
u32x4 usplat(std::uint32_t v) { return u32x4{v, v, v, v}; }

f32x4 channel4(u32x4 p, int sh) {
  return __builtin_convertvector((i32x4)((p >> sh) & usplat(0xff)), f32x4);
}

// round_channel on four lanes.
u32x4 round4(f32x4 v) {
  const i32x4 i = __builtin_convertvector(v, i32x4);  // truncates
  const f32x4 frac = v - __builtin_convertvector(i, f32x4);
  u32x4 r = (u32x4)i + ((u32x4)(frac >= fsplat(0.5f)) & usplat(1));
  const u32x4 low = (u32x4)(v > fsplat(0.0f));
  const u32x4 high = (u32x4)(v >= fsplat(255.0f));
  r = (r & low) | (usplat(255) & high);
  return r & (~high | usplat(255));
}

// bilinear() for four opaque pixels at once, lane by lane in the same operation order.
u32x4 bilinear4_opaque(u32x4 p00, u32x4 p01, u32x4 p10, u32x4 p11, f32x4 wx, float wy_s) {
  const f32x4 one = fsplat(1.0f);
  const f32x4 wy = fsplat(wy_s);
  const f32x4 w00 = (one - wx) * (one - wy);
  const f32x4 w01 = (one - wx) * wy;
  const f32x4 w10 = wx * (one - wy);
  const f32x4 w11 = wx * wy;
  u32x4 out = usplat(0xff000000u);
  for (int sh = 0; sh < 24; sh += 8) {
    const f32x4 v = w00 * channel4(p00, sh) + w01 * channel4(p01, sh) + w10 * channel4(p10, sh) +
                    w11 * channel4(p11, sh);
    out |= round4(v) << sh;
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
  const auto sw = static_cast<std::uint32_t>(sx1 - sx0);
  const auto sh = static_cast<std::uint32_t>(sy1 - sy0);
  const std::size_t n = static_cast<std::size_t>(X1 - X0);
  std::vector<std::uint32_t> row(n);
  const std::uint32_t* base = src.pixels.data() + sy0 * src.width + sx0;

  if (!smooth) {
    std::vector<std::uint32_t> cols(n);
    for (std::size_t k = 0; k < n; ++k) {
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
    const std::uint32_t* r0 = base + std::size_t{rt.i0} * src.width;
    const std::uint32_t* r1 = base + std::size_t{rt.i1} * src.width;
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
      const Tap* c = &cols[k];
      const u32x4 p00{r0[c[0].i0], r0[c[1].i0], r0[c[2].i0], r0[c[3].i0]};
      const u32x4 p01{r1[c[0].i0], r1[c[1].i0], r1[c[2].i0], r1[c[3].i0]};
      const u32x4 p10{r0[c[0].i1], r0[c[1].i1], r0[c[2].i1], r0[c[3].i1]};
      const u32x4 p11{r1[c[0].i1], r1[c[1].i1], r1[c[2].i1], r1[c[3].i1]};
      const u32x4 all = p00 & p01 & p10 & p11;
      if ((all[0] & all[1] & all[2] & all[3]) >> 24 == 0xff) {
        const u32x4 v =
            bilinear4_opaque(p00, p01, p10, p11, f32x4{c[0].w, c[1].w, c[2].w, c[3].w}, rt.w);
        std::memcpy(&row[k], &v, sizeof v);
        continue;
      }
      for (std::size_t j = k; j < k + 4; ++j) {
        row[j] = bilinear(r0[cols[j].i0], r1[cols[j].i0], r0[cols[j].i1], r1[cols[j].i1], cols[j].w,
                          rt.w);
      }
    }
    for (; k < n; ++k) {
      const Tap& c = cols[k];
      row[k] = bilinear(r0[c.i0], r1[c.i0], r0[c.i1], r1[c.i1], c.w, rt.w);
    }
    detail::blend_row(dst.pixels.data() + Y * dst.width + X0, row.data(), n, 255);
  }
}

}  // namespace mirn::gfx
