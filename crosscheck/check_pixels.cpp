// Pixel operations and the scaler over random surfaces, rectangles and alphas.
#include <cstdint>

#include "check.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::crosscheck {
namespace {

using gfx::Rect;
using gfx::Surface;

// Alphas near the blend rule's thresholds are common, so every branch of it is taken.
std::uint32_t random_alpha(Rng& rng, bool opaque) {
  // Returns without a draw, so opaque pixels use one draw fewer than the others.
  if (opaque) return 255;
  switch (rng.below(6)) {
    case 0:
      return 0;
    case 1:
      return 255;
    case 2:
      return rng.below(8);
    case 3:
      return 248 + rng.below(8);
    case 4:
      return 120 + rng.below(16);
    default:
      return rng.below(256);
  }
}

// The colour is drawn apart from the alpha, so it may exceed it, and fully transparent pixels
// still carry colour. Alpha 0x80 over 0x123456 gives 0x80123456.
std::uint32_t random_pixel(Rng& rng, bool opaque) {
  const std::uint32_t rgb = rng.u32() & 0x00ffffffu;
  const std::uint32_t a = random_alpha(rng, opaque);
  return rgb | (a << 24);
}

Surface random_surface(Rng& rng, std::uint32_t max_side) {
  const std::uint32_t w = 1 + rng.below(max_side);
  const std::uint32_t h = 1 + rng.below(max_side);
  // Decided once per surface: about 40% have alpha 255 throughout, the others mix alphas pixel by
  // pixel.
  const bool opaque = rng.chance(40);
  Surface s = gfx::surface_new_filled(w, h, 0);
  for (std::uint32_t& p : s.pixels) p = random_pixel(rng, opaque);
  return s;
}

// A rectangle around a surface of the given size, sometimes hanging over its edges.
Rect random_rect(Rng& rng, std::uint32_t width, std::uint32_t height) {
  Rect r;
  // The cast comes before the minus, since negating the unsigned width would wrap. For width 48, x
  // runs from -24 to 48, where 48 lies just past the right edge, and w from 0 to 73, so empty
  // rectangles occur too.
  r.x = rng.between(-static_cast<std::int32_t>(width) / 2, static_cast<std::int32_t>(width));
  r.y = rng.between(-static_cast<std::int32_t>(height) / 2, static_cast<std::int32_t>(height));
  r.w = rng.below(width + width / 2 + 2);
  r.h = rng.below(height + height / 2 + 2);
  return r;
}

// The size is hashed before the pixels, so equal pixels in a 2x3 and a 3x2 surface give different
// values.
void hash_surface(Hash& h, const Surface& s) {
  h.u32(s.width);
  h.u32(s.height);
  h.pixels(s.pixels);
}

}  // namespace

bool check_pixels() {
  Rng rng(0x5049584Cu);
  // Each report line has its own hash, which narrows a mismatch to one group, but all groups share
  // the generator: a changed draw in the first alters the inputs of all later ones.
  Hash blits, scaled_nearest, scaled_smooth, fills, crossfades, thumbnails;
  constexpr std::uint32_t kCases = 600;
  for (std::uint32_t i = 0; i < kCases; ++i) {
    const Surface src = random_surface(rng, 48);
    Surface dst = random_surface(rng, 48);
    const Rect sr = random_rect(rng, src.width, src.height);
    const std::int32_t dx = rng.between(-8, static_cast<std::int32_t>(dst.width));
    const std::int32_t dy = rng.between(-8, static_cast<std::int32_t>(dst.height));
    const std::uint32_t op = rng.below(4);
    if (op == 0) {
      gfx::blit(dst, src, sr, dx, dy);
    } else if (op == 1) {
      const auto opacity = static_cast<std::uint8_t>(rng.below(256));
      gfx::blit_with_opacity(dst, src, sr, dx, dy, opacity);
    } else if (op == 2) {
      const bool flip_h = rng.chance(50);
      const bool flip_v = rng.chance(50);
      gfx::blit_flipped(dst, src, sr, dx, dy, flip_h, flip_v);
    } else {
      gfx::copy_rect(dst, src, sr, dx, dy);
    }
    // The whole destination is hashed, so a stray write outside the target area shows as well.
    hash_surface(blits, dst);
  }
  report("pixels.blit", kCases, blits);

  for (std::uint32_t i = 0; i < kCases; ++i) {
    const Surface src = random_surface(rng, 40);
    Surface near = random_surface(rng, 96);
    // Copied before the first blit, so both scaling modes start from the same destination pixels.
    Surface smooth = near;
    const Rect sr = random_rect(rng, src.width, src.height);
    const Rect dr = random_rect(rng, near.width, near.height);
    gfx::blit_scaled(near, src, sr, dr, false);
    gfx::blit_scaled(smooth, src, sr, dr, true);
    hash_surface(scaled_nearest, near);
    hash_surface(scaled_smooth, smooth);
  }
  report("pixels.scale_nearest", kCases, scaled_nearest);
  report("pixels.scale_smooth", kCases, scaled_smooth);

  for (std::uint32_t i = 0; i < kCases; ++i) {
    Surface dst = random_surface(rng, 48);
    const Rect r = random_rect(rng, dst.width, dst.height);
    const std::uint32_t a = random_pixel(rng, false);
    // Drawn even when only the gradient uses it, so the choice of operation leaves the stream
    // unshifted.
    const std::uint32_t b = random_pixel(rng, false);
    switch (rng.below(3)) {
      case 0:
        gfx::fill_rect(dst, r, a);
        break;
      case 1:
        gfx::draw_rect_outline(dst, r, a);
        break;
      default:
        gfx::fill_gradient_v(dst, r, a, b);
        break;
    }
    hash_surface(fills, dst);
  }
  report("pixels.fill", kCases, fills);

  for (std::uint32_t i = 0; i < kCases; ++i) {
    const Surface from = random_surface(rng, 40);
    const Surface to = random_surface(rng, 40);
    // Its size and pixels are random too, so anything the crossfade leaves of them reaches the
    // hash.
    Surface out = random_surface(rng, 40);
    const auto t = static_cast<std::uint8_t>(rng.below(256));
    gfx::crossfade_surfaces(out, from, to, t);
    hash_surface(crossfades, out);
    // The two inputs are sized independently, so stacking usually meets unequal sides.
    hash_surface(crossfades, gfx::stack_surfaces_vertical(from, to));
    hash_surface(crossfades, gfx::stack_surfaces_horizontal(from, to));
  }
  report("pixels.crossfade", kCases, crossfades);

  // A 300x300 source has 90000 pixels against 2304 for 48x48. The count 60 is repeated in the
  // report call and must change with it.
  for (std::uint32_t i = 0; i < 60; ++i) {
    const Surface src = random_surface(rng, 300);
    hash_surface(thumbnails, gfx::downscale_thumbnail(src));
  }
  report("pixels.thumbnail", 60, thumbnails);
  return true;
}

}  // namespace mirn::crosscheck
