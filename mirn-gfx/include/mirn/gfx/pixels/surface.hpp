// 32-bit software surfaces, rectangles and the pixel operations on them.
// A pixel is 0xAABBGGRR: in memory the bytes are R, G, B, A.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mirn/base/screen_geometry.hpp"
#include "mirn/gfx/error.hpp"

namespace mirn::gfx {

struct Surface {
  std::vector<std::uint32_t> pixels;  // row-major, top row first; size == width * height
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

// A new surface with every pixel set to `colour`.
Surface surface_new_filled(std::uint32_t width, std::uint32_t height, std::uint32_t colour);

// Makes `dst` a copy of `src`, size and pixels, reusing dst's pixel storage when it is large
// enough (the working surfaces of scenes and screens are copied every step).
void copy_surface(Surface& dst, const Surface& src);

// The rows of `src` that differ from those of `dst` copied into it; the span from the first to
// the last differing row (empty when none differ). Nothing, and `dst` left alone, when the two
// differ in size or either is malformed.
std::optional<base::RowSpan> copy_differing_rows(Surface& dst, const Surface& src);

// The rectangle covering all of `s`.
constexpr Rect whole_rect(const Surface& s) { return {0, 0, s.width, s.height}; }

// A surface over RGBA bytes as stored; fails on a size that does not fit or a length mismatch.
[[nodiscard]] GfxResult<Surface> surface_from_pixels(std::uint32_t width, std::uint32_t height,
                                                     std::span<const std::uint8_t> bytes);

// ---- Pixel operations -------------------------------------------------------------------
// Pure functions over caller-owned surfaces. None fails: out-of-range rects, empty surfaces
// and zero extents draw nothing. Every blending operation uses the blend rule:
//   source alpha a < 8: unchanged; a >= 248 or destination alpha 0: the source RGB at alpha
//   255 when a >= 128, else unchanged; otherwise each channel d + (((s - d) * a + 128) >> 8)
//   at alpha 255. So a blended pixel is always opaque.

// Draws `src_rect` of `src` with its top-left at (dx, dy).
void blit(Surface& dst, const Surface& src, Rect src_rect, std::int32_t dx, std::int32_t dy);

// As `blit`, each source alpha scaled to (a * opacity + 127) / 255 first.
void blit_with_opacity(Surface& dst, const Surface& src, Rect src_rect, std::int32_t dx,
                       std::int32_t dy, std::uint8_t opacity);

// As `blit` with the block mirrored; the rect is cut to the source and the block placed at
// (dx, dy) unshifted.
void blit_flipped(Surface& dst, const Surface& src, Rect src_rect, std::int32_t dx, std::int32_t dy,
                  bool flip_h, bool flip_v);

// Resamples `src_rect` (cut to the source) onto `dst_rect` (nearest or bilinear) and blends.
void blit_scaled(Surface& dst, const Surface& src, Rect src_rect, Rect dst_rect, bool smooth);

// Copies pixels unchanged, alpha included.
void copy_rect(Surface& dst, const Surface& src, Rect src_rect, std::int32_t dx, std::int32_t dy);

// Colour alpha 255 stores, 0 does nothing, anything else blends.
void fill_rect(Surface& dst, Rect rect, std::uint32_t colour);

// One-pixel border of plain stores (the colour's alpha is stored as it is).
void draw_rect_outline(Surface& dst, Rect rect, std::uint32_t colour);

// Vertical gradient of plain stores, every channel (alpha too) interpolated per row.
void fill_gradient_v(Surface& dst, Rect rect, std::uint32_t top, std::uint32_t bottom);

// out = from * (255 - t) + to * t per channel (rounded), over the common top-left area.
void crossfade_surfaces(Surface& out, const Surface& from, const Surface& to, std::uint8_t t);

// The first over the second (or left of it) on opaque black; plain copies.
Surface stack_surfaces_vertical(const Surface& first, const Surface& second);

// Writes `count` pixels as RGBA bytes with every alpha byte 255 (what a host's frame shows).
void write_opaque_bytes(std::uint8_t* out, const std::uint32_t* pixels, std::size_t count);
// The same, and whether the bytes written equal the `count` * 4 bytes at `previous` (found in
// the same pass, for a frame compared with the one shown before).
bool write_opaque_bytes_compare(std::uint8_t* out, const std::uint32_t* pixels, std::size_t count,
                                const std::uint8_t* previous);
Surface stack_surfaces_horizontal(const Surface& first, const Surface& second);

// A 64x48 opaque box-average of the source (source alpha ignored).
Surface downscale_thumbnail(const Surface& src);

}  // namespace mirn::gfx
