// Row kernels shared by the pixel operations: several pixels per step, byte-identical to the
// per-pixel rules. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirn/base/saturating.hpp"

namespace mirn::gfx::detail {

// The blend rule for one pixel: the row loops' tails, and their plain reference.
std::uint32_t blend_pixel(std::uint32_t dst, std::uint32_t src);

// Blends n source pixels over n destination pixels with the blend rule; each source alpha is
// first scaled to (a * opacity + 127) / 255 unless opacity is 255. opacity 0 draws nothing.
void blend_row(std::uint32_t* dst, const std::uint32_t* src, std::size_t n, std::uint8_t opacity);

// `n` pixel words as bytes with every alpha byte 255.
void opaque_row(std::uint8_t* out, const std::uint32_t* src, std::size_t n);
// The same, and whether the bytes written equal the `n` * 4 bytes at `previous`.
bool opaque_row_compare(std::uint8_t* out, const std::uint32_t* src, std::size_t n,
                        const std::uint8_t* previous);

// out[i] = (from[i] * (255 - t) + to[i] * t + 127) / 255 per channel, alpha included.
void crossfade_row(std::uint32_t* out, const std::uint32_t* from, const std::uint32_t* to,
                   std::size_t n, std::uint8_t t);

// Per-axis clip results: the first source and destination index and the count.
struct AxisSpan {
  std::int64_t src0 = 0;
  std::int64_t dst0 = 0;
  std::int64_t count = 0;
};

// The offset clipping scheme of blit/copy_rect on one axis; false when nothing is drawn.
bool clip_offset_axis(std::int64_t x, std::int64_t w, std::int64_t dx, std::int64_t src_extent,
                      std::int64_t dst_extent, AxisSpan& out);

// Cuts [x, x + w) (far edge saturating at the signed 32-bit limit) to [0, extent).
bool clip_range(std::int64_t x, std::int64_t w, std::int64_t extent, std::int64_t& lo,
                std::int64_t& hi);

// The signed 32-bit saturating far edge x + w (both within 32 bits, so the sum fits).
inline std::int64_t far_edge(std::int64_t x, std::int64_t w) {
  return base::clamp_cast<std::int32_t>(x + w);
}

}  // namespace mirn::gfx::detail
