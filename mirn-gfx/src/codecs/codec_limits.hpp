// Size checks shared by the image decoders, run on the sizes a file declares before anything
// is allocated from them.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx::detail {

// The decoder-level limits: a side above 8192, or an output buffer of `bytes_per_pixel` per
// pixel above 64 MiB, is the format's own decode error. After them, an empty side or more than
// 16,777,216 pixels is InvalidDimensions.
std::optional<GfxError> check_decoded_size(GfxErrorKind kind, std::uint32_t width,
                                           std::uint32_t height, unsigned bytes_per_pixel);

// The checks every decoded image passes last: sides 1..8192 and at most 16,777,216 pixels.
std::optional<GfxError> check_surface_size(std::uint32_t width, std::uint32_t height);

// An all-transparent surface whose pixels a decoder writes as bytes R, G, B, A.
Surface make_transparent_surface(std::uint32_t width, std::uint32_t height);

// The pixel memory of a surface as bytes R, G, B, A.
inline std::uint8_t* surface_bytes(Surface& s) {
  static_assert(std::endian::native == std::endian::little,
                "decoders write pixels as bytes R, G, B, A");
  return reinterpret_cast<std::uint8_t*>(s.pixels.data());
}

}  // namespace mirn::gfx::detail
