// Blits, fills, outline, gradient, crossfade, stacking and the thumbnail filter.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "mirn/base/saturating.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "pixel_rows.hpp"

namespace mirn::gfx {

namespace detail {
namespace {

// Generic 128-bit vectors (SSE2 on x86-64, NEON on arm64): four pixels per step.
typedef std::uint32_t u32x4 __attribute__((vector_size(16)));
// Comparing vectors gives signed lanes, all ones for true and zero for false; this names that
// type.
typedef std::int32_t i32x4 __attribute__((vector_size(16)));
typedef std::uint16_t u16x8 __attribute__((vector_size(16)));

inline u32x4 splat(std::uint32_t v) { return u32x4{v, v, v, v}; }
inline u16x8 splat16(std::uint16_t v) { return u16x8{v, v, v, v, v, v, v, v}; }

// A copy instead of a pointer cast, so the address need not be a multiple of 16.
inline u32x4 load4(const std::uint32_t* p) {
  u32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(std::uint32_t* p, u32x4 v) { std::memcpy(p, &v, sizeof v); }

// x / 255 for 0 <= x <= 65534, exact.
inline u16x8 div255(u16x8 x) { return (x + splat16(1) + (x >> 8)) >> 8; }
// Used for scaled alphas. The largest input there, 255 * 255 + 127 = 65152, gives (65152 + 1 +
// 254) >> 8 = 255.
inline u32x4 div255_32(u32x4 x) { return (x + splat(1) + (x >> 8)) >> 8; }

// Four pixels seen as eight 16-bit lanes: the even bytes (R, B) are the low halves, the odd
// bytes (G, A) the high halves, so channels widen with a mask and a shift, no shuffles.
inline u16x8 even_bytes(u32x4 v) { return (u16x8)v & splat16(0x00ff); }
inline u16x8 odd_bytes(u32x4 v) { return (u16x8)v >> 8; }
// Both inputs must hold values up to 255, or the even half would spill into the odd bytes.
inline u32x4 join_bytes(u16x8 even, u16x8 odd) { return (u32x4)(even | (odd << 8)); }

// d + (((s - d) * a + 128) >> 8) rewritten as (d * (256 - a) + s * a + 128) >> 8: the same
// floor, and every term stays below 65536, so 16-bit lanes suffice. Alpha comes out 255.
inline u32x4 mix4(u32x4 d, u32x4 s, u32x4 a) {
  // Puts the alpha, at most 255, into both 16-bit halves, so both channels held in one pixel's
  // lanes get the same weight.
  const u16x8 a16 = (u16x8)(a | (a << 16));
  const u16x8 inv = splat16(256) - a16;
  const u16x8 r = splat16(128);
  // For d = 100, s = 200 and a = 128 the sum is 12800 + 25600 + 128 = 38528, and the shift gives
  // 150. The largest possible sum is 255 * 256 + 128 = 65408.
  const u16x8 even = (even_bytes(d) * inv + even_bytes(s) * a16 + r) >> 8;
  const u16x8 odd = (odd_bytes(d) * inv + odd_bytes(s) * a16 + r) >> 8;
  return join_bytes(even, odd & splat16(0x00ff)) | splat(0xff000000u);
}

inline u32x4 select(u32x4 mask, u32x4 a, u32x4 b) { return (mask & a) | (~mask & b); }

// The blend rule on four pixels with the (already scaled) alphas a.
inline u32x4 blend4(u32x4 d, u32x4 s, u32x4 a) {
  const u32x4 skip = (u32x4)(i32x4)(a < splat(8));
  // Nothing is mixed when the source is nearly opaque or the destination fully transparent: an
  // alpha of 128 or more then writes the source as opaque, a lower one keeps the destination.
  const u32x4 strong = (u32x4)((i32x4)(a >= splat(248)) | (i32x4)((d >> 24) == splat(0)));
  const u32x4 take = (u32x4)(i32x4)(a >= splat(128));
  const u32x4 opaque = (s & splat(0x00ffffffu)) | splat(0xff000000u);
  u32x4 r = select(strong, select(take, opaque, d), mix4(d, s, a));
  // Applied last, so an alpha below 8 keeps the destination whatever the other masks say.
  return select(skip, d, r);
}

inline std::uint32_t scale_alpha(std::uint32_t s, std::uint32_t opacity) {
  // Rounded to nearest, like the vector form in `blend_row`: alpha 200 at opacity 128 becomes
  // (25600 + 127) / 255 = 100.
  const std::uint32_t a = ((s >> 24) * opacity + 127) / 255;
  return (s & 0x00ffffffu) | a << 24;
}

}  // namespace

// Works in groups of four and finishes the last one to three pixels with `blend_pixel`. Both
// follow the same rule, so a result does not depend on where a pixel falls in the row.
void blend_row(std::uint32_t* dst, const std::uint32_t* src, std::size_t n, std::uint8_t opacity) {
  if (opacity == 0) return;
  std::size_t i = 0;
  if (opacity == 255) {
    for (; i + 4 <= n; i += 4) {
      const std::uint32_t s0 = src[i], s1 = src[i + 1], s2 = src[i + 2], s3 = src[i + 3];
      // Whole groups that are invisible or opaque are the common case of sprites.
      if ((s0 | s1 | s2 | s3) < 0x08000000u) continue;
      // 0xf8 has the top five bits set, so the AND reaches it exactly when all four alphas are at
      // least 248. The OR test above is the reverse: below 0x08, none of the four alphas has any
      // of those bits.
      if ((s0 & s1 & s2 & s3) >= 0xf8000000u) {
        store4(dst + i, load4(src + i) | splat(0xff000000u));
        continue;
      }
      const u32x4 s = load4(src + i);
      store4(dst + i, blend4(load4(dst + i), s, s >> 24));
    }
  } else {
    const u32x4 op = splat(opacity);
    for (; i + 4 <= n; i += 4) {
      const std::uint32_t s0 = src[i], s1 = src[i + 1], s2 = src[i + 2], s3 = src[i + 3];
      if ((s0 | s1 | s2 | s3) < 0x08000000u) continue;  // scaling only lowers alpha
      const u32x4 s = load4(src + i);
      const u32x4 a = div255_32((s >> 24) * op + splat(127));
      store4(dst + i, blend4(load4(dst + i), s, a));
    }
  }
  for (; i < n; ++i) {
    dst[i] = blend_pixel(dst[i], opacity == 255 ? src[i] : scale_alpha(src[i], opacity));
  }
}

#if defined(__x86_64__)
namespace {

// Eight pixels per step where the processor has AVX2, with the arithmetic of the generic rows
// below, so the bytes are the same. The 32-byte vectors stay inside this one function: passed
// across a call their convention would differ from code built without AVX. Returns the pixels
// it did.
__attribute__((target("avx2"))) std::size_t crossfade_row_avx2(std::uint32_t* out,
                                                               const std::uint32_t* from,
                                                               const std::uint32_t* to,
                                                               std::size_t n, std::uint8_t t) {
  typedef std::uint32_t u32x8 __attribute__((vector_size(32)));
  typedef std::uint16_t u16x16 __attribute__((vector_size(32)));
  const u16x16 zero = {};
  const u16x16 wt = zero + static_cast<std::uint16_t>(t);
  const u16x16 wf = zero + static_cast<std::uint16_t>(255 - t);
  const u16x16 r = zero + static_cast<std::uint16_t>(127);
  const u16x16 one = zero + static_cast<std::uint16_t>(1);
  const u16x16 low = zero + static_cast<std::uint16_t>(0x00ff);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    u32x8 f, g;
    std::memcpy(&f, from + i, sizeof f);
    std::memcpy(&g, to + i, sizeof g);
    // The two weights add up to 255, so the sum is at most 255 * 255 + 127 = 65152 and cannot wrap
    // in a 16-bit lane.
    u16x16 even = ((u16x16)f & low) * wf + ((u16x16)g & low) * wt + r;
    u16x16 odd = ((u16x16)f >> 8) * wf + ((u16x16)g >> 8) * wt + r;
    // The division by 255 is written out, since `div255` takes 16-byte vectors. Bytes 10 and 250
    // at t = 64 give 1910 + 16000 + 127 = 18037, which comes out as 70.
    even = (even + one + (even >> 8)) >> 8;
    odd = (odd + one + (odd >> 8)) >> 8;
    const u32x8 v = (u32x8)(even | (odd << 8));
    std::memcpy(out + i, &v, sizeof v);
  }
  return i;
}

// Eight pixels per step: the bytes of pixel words with alpha forced to 255.
__attribute__((target("avx2"))) std::size_t opaque_row_avx2(std::uint8_t* out,
                                                            const std::uint32_t* src, std::size_t n,
                                                            std::uint32_t alpha) {
  typedef std::uint32_t u32x8 __attribute__((vector_size(32)));
  const u32x8 a = u32x8{} + alpha;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    u32x8 v;
    std::memcpy(&v, src + i, sizeof v);
    v |= a;
    std::memcpy(out + i * 4, &v, sizeof v);
  }
  return i;
}

// The same, also telling whether the bytes written equal `previous`'s.
__attribute__((target("avx2"))) std::size_t opaque_row_compare_avx2(
    std::uint8_t* out, const std::uint32_t* src, std::size_t n, std::uint32_t alpha,
    const std::uint8_t* previous, bool& differs) {
  typedef std::uint32_t u32x8 __attribute__((vector_size(32)));
  const u32x8 a = u32x8{} + alpha;
  // Differences are gathered over the row and tested once after the loop, as the bytes have to be
  // written in any case.
  u32x8 diff = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    u32x8 v, p;
    std::memcpy(&v, src + i, sizeof v);
    // Read before the store below, so `previous` may be the same buffer as `out`.
    std::memcpy(&p, previous + i * 4, sizeof p);
    v |= a;
    diff |= v ^ p;
    std::memcpy(out + i * 4, &v, sizeof v);
  }
  std::uint32_t any = 0;
  for (int k = 0; k < 8; ++k) any |= diff[k];
  // Sets the caller's flag but does not clear it, so it has to start out false.
  differs = differs || any != 0;
  return i;
}

bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

}  // namespace
#endif

void opaque_row(std::uint8_t* out, const std::uint32_t* src, std::size_t n) {
  // Built from bytes in memory order, so the fourth byte of a pixel becomes 255 whatever the
  // machine's byte order.
  constexpr auto kAlpha = std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{0, 0, 0, 255});
  std::size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) i = opaque_row_avx2(out, src, n, kAlpha);
#endif
  for (; i < n; ++i) {
    const std::uint32_t px = src[i] | kAlpha;
    std::memcpy(out + i * 4, &px, 4);
  }
}

// Returns true when the bytes written match `previous`, also for an empty row. Alpha is forced
// before the comparison, so a change in the source's alpha alone does not count.
bool opaque_row_compare(std::uint8_t* out, const std::uint32_t* src, std::size_t n,
                        const std::uint8_t* previous) {
  constexpr auto kAlpha = std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{0, 0, 0, 255});
  bool differs = false;
  std::size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) i = opaque_row_compare_avx2(out, src, n, kAlpha, previous, differs);
#endif
  std::uint32_t diff = 0;
  for (; i < n; ++i) {
    const std::uint32_t px = src[i] | kAlpha;
    std::uint32_t was = 0;
    std::memcpy(&was, previous + i * 4, 4);
    diff |= px ^ was;
    std::memcpy(out + i * 4, &px, 4);
  }
  return !differs && diff == 0;
}

// Mixes all four bytes of a pixel, alpha included, as (a * (255 - t) + b * t + 127) / 255. The
// loops pass `i` on, from eight pixels a step to four to one, and agree byte for byte.
void crossfade_row(std::uint32_t* out, const std::uint32_t* from, const std::uint32_t* to,
                   std::size_t n, std::uint8_t t) {
  const u16x8 wt = splat16(t);
  const u16x8 wf = splat16(static_cast<std::uint16_t>(255 - t));
  const u16x8 r = splat16(127);
  std::size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) i = crossfade_row_avx2(out, from, to, n, t);
#endif
  for (; i + 4 <= n; i += 4) {
    const u32x4 f = load4(from + i);
    const u32x4 g = load4(to + i);
    const u16x8 even = div255(even_bytes(f) * wf + even_bytes(g) * wt + r);
    const u16x8 odd = div255(odd_bytes(f) * wf + odd_bytes(g) * wt + r);
    store4(out + i, join_bytes(even, odd));
  }
  for (; i < n; ++i) {
    std::uint32_t v = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      const std::uint32_t a = (from[i] >> sh) & 0xff, b = (to[i] >> sh) & 0xff;
      v |= ((a * (255u - t) + b * t + 127) / 255) << sh;
    }
    out[i] = v;
  }
}

// Maps w source positions from x onto the destination at dx and cuts both to their extents; a cut
// at one start moves the other by the same amount. With x = -2, w = 10, dx = -3, a source of 20
// and a destination of 5: n = -2, p = -1 and m = -1, so src0 = 1, dst0 = 0 and count = min(19, 7,
// 5) = 5. On false, `out` is not to be used.
bool clip_offset_axis(std::int64_t x, std::int64_t w, std::int64_t dx, std::int64_t src_extent,
                      std::int64_t dst_extent, AxisSpan& out) {
  const std::int64_t n = std::min<std::int64_t>(x, 0);
  const std::int64_t p = dx - n;
  const std::int64_t m = std::min<std::int64_t>(p, 0);
  out.src0 = std::max<std::int64_t>(x, 0) - m;
  out.dst0 = std::max<std::int64_t>(p, 0);
  out.count = std::min({src_extent - out.src0, w + n + m, dst_extent - out.dst0});
  return out.count >= 1;
}

// The range is half-open, with `hi` one past the last position. A false result leaves it empty or
// reversed, so callers return before using it.
bool clip_range(std::int64_t x, std::int64_t w, std::int64_t extent, std::int64_t& lo,
                std::int64_t& hi) {
  lo = std::max<std::int64_t>(x, 0);
  hi = std::min(extent, far_edge(x, w));
  return lo < hi;
}

// The one-pixel form of `blend4`; the two must keep the same thresholds and rounding. With d =
// 100, s = 0 and a = 128 the sum is -12672, the shift gives -50 and the channel ends at 50.
std::uint32_t blend_pixel(std::uint32_t d, std::uint32_t s) {
  const std::uint32_t a = s >> 24;
  if (a < 8) return d;
  if (a >= 248 || (d >> 24) == 0) return a >= 128 ? (s | 0xff000000u) : d;
  std::uint32_t out = 0xff000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    const std::int32_t sc = static_cast<std::int32_t>((s >> sh) & 0xff);
    const std::int32_t dc = static_cast<std::int32_t>((d >> sh) & 0xff);
    // Arithmetic shift: a negative sum rounds towards minus infinity.
    const std::int32_t v = dc + (((sc - dc) * static_cast<std::int32_t>(a) + 128) >> 8);
    out |= static_cast<std::uint32_t>(std::clamp(v, 0, 255)) << sh;
  }
  return out;
}

}  // namespace detail

using detail::AxisSpan;

namespace {

bool clip_offset(const Surface& dst, const Surface& src, Rect r, std::int32_t dx, std::int32_t dy,
                 AxisSpan& sx, AxisSpan& sy) {
  if (r.w == 0 || r.h == 0 || src.width == 0 || src.height == 0 || dst.width == 0 ||
      dst.height == 0) {
    return false;
  }
  return detail::clip_offset_axis(r.x, r.w, dx, src.width, dst.width, sx) &&
         detail::clip_offset_axis(r.y, r.h, dy, src.height, dst.height, sy);
}

void blit_rows(Surface& dst, const Surface& src, Rect r, std::int32_t dx, std::int32_t dy,
               std::uint8_t opacity) {
  AxisSpan sx, sy;
  if (opacity == 0 || !clip_offset(dst, src, r, dx, dy, sx, sy)) return;
  for (std::int64_t i = 0; i < sy.count; ++i) {
    std::uint32_t* d = dst.pixels.data() + (sy.dst0 + i) * dst.width + sx.dst0;
    const std::uint32_t* s = src.pixels.data() + (sy.src0 + i) * src.width + sx.src0;
    detail::blend_row(d, s, static_cast<std::size_t>(sx.count), opacity);
  }
}

}  // namespace

void blit(Surface& dst, const Surface& src, Rect r, std::int32_t dx, std::int32_t dy) {
  blit_rows(dst, src, r, dx, dy, 255);
}

void blit_with_opacity(Surface& dst, const Surface& src, Rect r, std::int32_t dx, std::int32_t dy,
                       std::uint8_t opacity) {
  blit_rows(dst, src, r, dx, dy, opacity);
}

void copy_rect(Surface& dst, const Surface& src, Rect r, std::int32_t dx, std::int32_t dy) {
  AxisSpan sx, sy;
  if (!clip_offset(dst, src, r, dx, dy, sx, sy)) return;
  for (std::int64_t i = 0; i < sy.count; ++i) {
    // Copies whole pixels, alpha included, with no blending. `memmove` lets source and destination
    // overlap within a row.
    std::memmove(dst.pixels.data() + (sy.dst0 + i) * dst.width + sx.dst0,
                 src.pixels.data() + (sy.src0 + i) * src.width + sx.src0,
                 static_cast<std::size_t>(sx.count) * 4);
  }
}

// The rectangle is clipped to the source first, and what is left is mirrored and placed at dx, dy.
// With r.x = -2 and no flip, source column 0 lands at dx, where `blit` would put it at dx + 2.
void blit_flipped(Surface& dst, const Surface& src, Rect r, std::int32_t dx, std::int32_t dy,
                  bool flip_h, bool flip_v) {
  if (r.w == 0 || r.h == 0) return;
  std::int64_t x0, x1, y0, y1;
  if (!detail::clip_range(r.x, r.w, src.width, x0, x1) ||
      !detail::clip_range(r.y, r.h, src.height, y0, y1)) {
    return;
  }
  // Block column j lands at dx + j; keep the j that fall inside the destination.
  const std::int64_t bw = x1 - x0, bh = y1 - y0;
  // With dx = -3, a block of 10 columns and a destination 5 wide, j runs from 3 up to min(10, 8) =
  // 8, which is five columns.
  const std::int64_t j0 = std::max<std::int64_t>(0, -std::int64_t{dx});
  const std::int64_t j1 = std::min<std::int64_t>(bw, std::int64_t{dst.width} - dx);
  const std::int64_t i0 = std::max<std::int64_t>(0, -std::int64_t{dy});
  const std::int64_t i1 = std::min<std::int64_t>(bh, std::int64_t{dst.height} - dy);
  if (j0 >= j1 || i0 >= i1) return;
  const std::size_t n = static_cast<std::size_t>(j1 - j0);
  // Used for a horizontal flip: `blend_row` reads its source from left to right, so the row is
  // reversed into this buffer first.
  std::vector<std::uint32_t> row(flip_h ? n : 0);
  for (std::int64_t i = i0; i < i1; ++i) {
    const std::int64_t sy = flip_v ? y1 - 1 - i : y0 + i;
    const std::uint32_t* srow = src.pixels.data() + sy * src.width;
    std::uint32_t* d = dst.pixels.data() + (dy + i) * dst.width + dx + j0;
    if (flip_h) {
      for (std::size_t k = 0; k < n; ++k)
        row[k] = srow[x1 - 1 - (j0 + static_cast<std::int64_t>(k))];
      detail::blend_row(d, row.data(), n, 255);
    } else {
      detail::blend_row(d, srow + x0 + j0, n, 255);
    }
  }
}

void fill_rect(Surface& dst, Rect r, std::uint32_t colour) {
  const std::uint32_t a = colour >> 24;
  if (a == 0 || r.w == 0 || r.h == 0) return;
  std::int64_t x0, x1, y0, y1;
  if (!detail::clip_range(r.x, r.w, dst.width, x0, x1) ||
      !detail::clip_range(r.y, r.h, dst.height, y0, y1)) {
    return;
  }
  const std::size_t n = static_cast<std::size_t>(x1 - x0);
  // Lets `blend_row` blend a plain colour piece by piece without a buffer as wide as the
  // rectangle; n = 150 takes 64, 64 and 22.
  std::array<std::uint32_t, 64> run;
  run.fill(colour);
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint32_t* d = dst.pixels.data() + y * dst.width + x0;
    if (a == 255) {
      std::fill_n(d, n, colour);
      continue;
    }
    for (std::size_t k = 0; k < n; k += run.size()) {
      detail::blend_row(d + k, run.data(), std::min(run.size(), n - k), 255);
    }
  }
}

// Writes the colour unblended, so its alpha lands in the surface as given. An edge outside the
// surface is left out, not moved to the border.
void draw_rect_outline(Surface& dst, Rect r, std::uint32_t colour) {
  if (r.w == 0 || r.h == 0) return;
  const std::int64_t x = r.x, y = r.y;
  const std::int64_t x2 = detail::far_edge(x, r.w) - 1, y2 = detail::far_edge(y, r.h) - 1;
  const std::int64_t W = dst.width, H = dst.height;
  auto put = [&](std::int64_t px, std::int64_t py) {
    if (px >= 0 && px < W && py >= 0 && py < H) dst.pixels[py * W + px] = colour;
  };
  // The walk is limited to the surface, so a huge rectangle costs no extra steps; `put` then
  // checks the rows y and y2.
  for (std::int64_t px = std::max<std::int64_t>(x, 0); px <= std::min(x2, W - 1); ++px) {
    put(px, y);
    put(px, y2);
  }
  for (std::int64_t py = std::max<std::int64_t>(y, 0); py <= std::min(y2, H - 1); ++py) {
    put(x, py);
    put(x2, py);
  }
}

void fill_gradient_v(Surface& dst, Rect r, std::uint32_t top, std::uint32_t bottom) {
  if (r.w == 0 || r.h == 0) return;
  std::int64_t x0, x1, y0, y1;
  if (!detail::clip_range(r.x, r.w, dst.width, x0, x1) ||
      !detail::clip_range(r.y, r.h, dst.height, y0, y1)) {
    return;
  }
  // 64-bit: n and k reach 2^32 for extreme rects.
  const std::uint64_t n = std::uint64_t{r.h} - 1;
  for (std::int64_t row = y0; row < y1; ++row) {
    std::uint32_t c = top;
    // A rectangle one row high has n = 0; it takes the top colour and skips the division.
    if (n != 0) {
      // Counted from the unclipped top, so a partly hidden rectangle keeps its colours in place.
      // With h = 5, top 0 and bottom 255, the second row is (0 * 3 + 255 * 1 + 2) / 4 = 64.
      const std::uint64_t k = static_cast<std::uint64_t>(row - r.y);
      c = 0;
      for (int sh = 0; sh < 32; sh += 8) {
        const std::uint64_t t = (top >> sh) & 0xff, b = (bottom >> sh) & 0xff;
        c |= static_cast<std::uint32_t>((t * (n - k) + b * k + n / 2) / n) << sh;
      }
    }
    std::fill_n(dst.pixels.data() + row * dst.width + x0, x1 - x0, c);
  }
}

// Covers only the area common to all three surfaces, from the top-left corner; the rest of `out`
// stays as it was.
void crossfade_surfaces(Surface& out, const Surface& from, const Surface& to, std::uint8_t t) {
  const std::size_t cols = std::min({out.width, from.width, to.width});
  const std::size_t rows = std::min({out.height, from.height, to.height});
  if (cols == 0 || rows == 0) return;
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint32_t* o = out.pixels.data() + y * out.width;
    const std::uint32_t* f = from.pixels.data() + y * from.width;
    const std::uint32_t* g = to.pixels.data() + y * to.width;
    if (t == 0) {
      std::memmove(o, f, cols * 4);
    } else if (t == 255) {
      std::memmove(o, g, cols * 4);
    } else {
      detail::crossfade_row(o, f, g, cols, t);
    }
  }
}

// The new surface starts opaque black, which stays visible beside the narrower of the two.
Surface stack_surfaces_vertical(const Surface& first, const Surface& second) {
  Surface out = surface_new_filled(std::max(first.width, second.width),
                                   base::sat_add(first.height, second.height), 0xff000000u);
  copy_rect(out, first, whole_rect(first), 0, 0);
  copy_rect(out, second, whole_rect(second), 0, base::clamp_cast<std::int32_t>(first.height));
  return out;
}

Surface stack_surfaces_horizontal(const Surface& first, const Surface& second) {
  Surface out = surface_new_filled(base::sat_add(first.width, second.width),
                                   std::max(first.height, second.height), 0xff000000u);
  copy_rect(out, first, whole_rect(first), 0, 0);
  copy_rect(out, second, whole_rect(second), base::clamp_cast<std::int32_t>(first.width), 0);
  return out;
}

// Averages a box of source pixels for each pixel of a 64 by 48 result. The source is stretched to
// that shape whatever its proportions, its alpha is ignored, and an empty source gives plain
// black.
Surface downscale_thumbnail(const Surface& src) {
  Surface out = surface_new_filled(64, 48, 0xff000000u);
  const std::uint64_t W = src.width, H = src.height;
  if (W == 0 || H == 0) return out;
  // 64-bit: i * H leaves 32 bits for very tall sources.
  for (std::uint64_t i = 0; i < 48; ++i) {
    const std::uint64_t y0 = i * H / 48;
    // The box has at least one row, which keeps `count` above zero. For H = 100, i = 1 covers rows
    // 2 and 3. For H = 10, i = 7 starts at 70 / 48 = 1 and would also end at 1, so it is widened
    // to row 1 alone; small sources repeat rows this way.
    const std::uint64_t y1 = std::min(H, std::max((i + 1) * H / 48, y0 + 1));
    for (std::uint64_t j = 0; j < 64; ++j) {
      const std::uint64_t x0 = j * W / 64;
      const std::uint64_t x1 = std::min(W, std::max((j + 1) * W / 64, x0 + 1));
      std::uint64_t r = 0, g = 0, b = 0;
      for (std::uint64_t y = y0; y < y1; ++y) {
        const std::uint32_t* row = src.pixels.data() + y * W;
        for (std::uint64_t x = x0; x < x1; ++x) {
          r += row[x] & 0xff;
          g += (row[x] >> 8) & 0xff;
          b += (row[x] >> 16) & 0xff;
        }
      }
      const std::uint64_t count = (y1 - y0) * (x1 - x0);
      out.pixels[i * 64 + j] = 0xff000000u | static_cast<std::uint32_t>(r / count) |
                               static_cast<std::uint32_t>(g / count) << 8 |
                               static_cast<std::uint32_t>(b / count) << 16;
    }
  }
  return out;
}

void write_opaque_bytes(std::uint8_t* out, const std::uint32_t* pixels, std::size_t count) {
  detail::opaque_row(out, pixels, count);
}

// `out` is written in full either way; a true result tells the caller that it equals `previous`.
bool write_opaque_bytes_compare(std::uint8_t* out, const std::uint32_t* pixels, std::size_t count,
                                const std::uint8_t* previous) {
  return detail::opaque_row_compare(out, pixels, count, previous);
}

}  // namespace mirn::gfx
