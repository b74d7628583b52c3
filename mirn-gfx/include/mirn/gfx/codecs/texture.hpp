// The handheld's raw texture data (.dta), 16-bit slot thumbnails and PNG output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {

// Texel kinds of raw texture data.
enum class DtaFormat : std::uint8_t {
  Bgr555 = 0,    // 2 bytes: little-endian, bits 0-4 red, 5-9 green, 10-14 blue, bit 15 opaque
  Indexed8 = 1,  // 1 byte: palette index
  A3I5 = 2,      // 1 byte: bits 0-4 index, bits 5-7 alpha
  A5I3 = 3,      // 1 byte: bits 0-2 index, bits 3-7 alpha
};

// Size in bytes of a slot thumbnail: 64 x 48 Bgr555 texels.
inline constexpr std::size_t kThumbnailBytes = 6144;

// Decodes headerless texels (rows top first); bytes beyond width x height texels are ignored.
// The palette is little-endian Bgr555 colours (bit 15 ignored, a final odd byte ignored).
[[nodiscard]] GfxResult<Surface> decode_dta(std::span<const std::uint8_t> data,
                                            std::optional<std::span<const std::uint8_t>> palette,
                                            std::uint32_t width, std::uint32_t height,
                                            DtaFormat kind);

// The 6144 thumbnail bytes; any size other than 64 x 48 is box-averaged down first.
[[nodiscard]] GfxResult<std::vector<std::uint8_t>> encode_thumbnail_bgr555(const Surface& surface);

// A PNG file (8-bit RGB, alpha dropped) holding only IHDR, IDAT and IEND.
[[nodiscard]] GfxResult<std::vector<std::uint8_t>> encode_png(const Surface& surface);

}  // namespace mirn::gfx
